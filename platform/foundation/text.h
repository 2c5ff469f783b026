// Small text helpers shared by the platform layer and the peers: ASCII case-blind comparison, trimming, and
// host names with or without IPv6 brackets.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Equal when each ASCII letter is compared without its case (other bytes as they are).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// ASCII letters lower-cased, other bytes as they are.
std::string lowercased(std::string_view s);
// Without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimmed(std::string_view s);

// "[::1]" -> "::1": the host of an address without its IPv6 brackets (other hosts as they are).
std::string_view withoutBrackets(std::string_view host);
// "::1" -> "[::1]": a host as it stands in an address or a Host header (brackets for IPv6, once).
std::string withBrackets(std::string_view host);

}  // namespace platform::text
