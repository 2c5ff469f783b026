#include "razotel_client/VexorCommLib/VexorText.h"

#include <cctype>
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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace razotel::text
