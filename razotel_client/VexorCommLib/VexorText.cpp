/*
 * Turns bytes into two hex digits each, high half first, so 0x4F gives "4F", and hands the UTF-8
 * check to the platform.
 */
#include "razotel_client/VexorCommLib/VexorText.h"

#include <cstdint>

#include "platform/foundation/strings.h"

namespace razotel::text {

bool isValidUTF8(std::string_view s) { return platform::isValidUTF8(s); }

std::string hex(const platform::Bytes& b, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  for (std::uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 0x0F];
  }
  return out;
}

}  // namespace razotel::text
