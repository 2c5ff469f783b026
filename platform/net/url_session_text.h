// Text and address helpers of the URL session: header names and values, and the parts of an address the
// session needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/url_session.h"

namespace platform::net::detail {

bool hasControl(std::string_view s, bool allowTab);
bool isToken(std::string_view s);
std::optional<std::string> joinedValue(const HeaderList& headers, std::string_view field);

// What an address is made of, as far as the session needs it.
struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // without IPv6 brackets
  int port = 0;
};

// Nothing on success; else the URL error code (-1000 bad URL, -1002 unsupported scheme).
std::int64_t parseURL(const std::string& url, ParsedURL& out);

bool isRedirectStatus(long status);

// Authorization, Cookie and Proxy-Authorization: headers a redirect to another origin must not carry.
bool isCredentialHeader(std::string_view name);

}  // namespace platform::net::detail
