/*
 * Turns packed and textual hexadecimal colours into components in 0...1 and prints them; the text
 * parser builds the packed number digit by digit and hands it to hex.
 */
#include "platform/ui/color.h"

#include <cctype>
#include <cstdio>

namespace platform::ui {

Color Color::hex(std::uint32_t v, double a) {
  // The negated range test also catches NaN, which fails both comparisons and so becomes 1.
  if (!(a >= 0 && a <= 1)) a = 1;
  return Color{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, a};
}

std::optional<Color> Color::fromHexString(const std::string& text, double a) {
  std::string t = text;
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  if (t.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Shifts earlier digits up one place: "1F" gives 1, then 1 * 16 + 15 = 31.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  Color c = hex(v);
  c.alpha = a;
  return c;
}

std::string Color::description() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%.3g, %.3g, %.3g, %.3g)", red, green, blue, alpha);
  return buf;
}

}  // namespace platform::ui
