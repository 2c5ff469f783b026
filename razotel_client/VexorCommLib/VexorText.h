// Byte-text helpers shared by the client's routines: texts are handled as their UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/text.h"
#include "platform/foundation/value.h"

namespace razotel::text {

inline platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }
inline std::string string(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }
// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view s);
// Hex digits, two per byte, high four bits first.
std::string hex(const platform::Bytes& b, bool lower);
// Header names and tokens compared without the case of their ASCII letters, and values without the white
// space at either end: the platform's one compare and trim.
using platform::text::equalsIgnoringCase;
inline std::string_view trim(std::string_view s) { return platform::text::trimmed(s); }

}  // namespace razotel::text
