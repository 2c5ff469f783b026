// Colours: device RGB with alpha, components 0...1. A "nil colour" is std::optional<Color> without value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ui {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static Color rgb(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
  // Components 0...255.
  static Color rgb255(int r, int g, int b, double a = 1) { return Color{r / 255.0, g / 255.0, b / 255.0, a}; }
  // 0xRRGGBB; alpha outside [0, 1] gives 1.
  static Color hex(std::uint32_t rrggbb, double a = 1);
  // "RRGGBB" or "#RRGGBB" (six hexadecimal digits); nothing for anything else.
  static std::optional<Color> fromHexString(const std::string& text, double a = 1);
  // A grey of white level w (0 black, 1 white).
  static Color white(double w, double a = 1) { return Color{w, w, w, a}; }

  static Color clear() { return Color{0, 0, 0, 0}; }
  static Color black() { return Color{0, 0, 0, 1}; }
  static Color whiteColor() { return Color{1, 1, 1, 1}; }
  static Color lightGray() { return white(2.0 / 3.0); }
  static Color gray() { return white(0.5); }
  static Color darkGray() { return white(1.0 / 3.0); }
  static Color redColor() { return Color{1, 0, 0, 1}; }
  static Color blueColor() { return Color{0, 0, 1, 1}; }
  static Color systemBlue() { return rgb255(0, 122, 255); }

  Color withAlpha(double a) const { return Color{red, green, blue, a}; }
  bool isClear() const { return alpha <= 0; }
  bool operator==(const Color&) const = default;
  std::string description() const;  // "rgba(0.886, 0.255, 0.373, 1)"
};

}  // namespace platform::ui
