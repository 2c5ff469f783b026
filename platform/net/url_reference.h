// Addresses that come from outside (a Location value, a redirect's address, a host's setting) for the
// transports that speak HTTP by hand over a socket: only http and https with a host are taken, ports
// 1-65535, no white space or control character anywhere; IPv6 hosts in brackets. A relative reference
// is resolved against the current address as RFC 3986 says.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/url.h"

namespace platform::net {

// An absolute http(s) address that a transport may connect to; nothing otherwise.
std::optional<URL> httpAddress(std::string_view text);

// A Location value (spaces and tabs at either end ignored) resolved against `current`: an absolute
// http(s) address, or a relative reference ("/path?q", "path", "?q", "//host/path") taken against the
// current address; nothing for any other scheme, a control character, or an address httpAddress refuses.
std::optional<URL> resolveLocation(const URL& current, std::string_view location);

}  // namespace platform::net
