// The MD5 text of a string, used to sign the operator lookup at the aggregator backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// The MD5 digest (RFC 1321) of the text's UTF-8 bytes as 32 lower-case hexadecimal digits; nothing for an
// empty text (a missing one has no C++ form). Any thread.
std::optional<std::string> md5(std::string_view text);

}  // namespace tessel
