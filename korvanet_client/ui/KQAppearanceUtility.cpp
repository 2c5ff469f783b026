/*
 * Unpacks packed colours, scales sizes and rectangles, and computes the factors that fit reference
 * lengths to the main screen.
 */
#include "korvanet_client/ui/KQAppearanceUtility.h"

#include <algorithm>

#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;

ui::Color KQAppearanceHexColor(std::uint32_t rrggbb) { return KQAppearanceHexAlphaColor(rrggbb, 1); }

ui::Color KQAppearanceHexAlphaColor(std::uint32_t rrggbb, double alpha) {
  // The negated range test also catches NaN, which fails both comparisons and so becomes 1.
  if (!(alpha >= 0 && alpha <= 1)) alpha = 1;
  // 0xFF8000 gives 255, 128 and 0, that is 1.0, about 0.502 and 0. Bits above the lowest 24 are
  // masked off.
  return ui::Color::rgb(((rrggbb >> 16) & 0xFF) / 255.0, ((rrggbb >> 8) & 0xFF) / 255.0,
                        (rrggbb & 0xFF) / 255.0, alpha);
}

ui::Size KQSizeScale(ui::Size s, double f) { return ui::Size{s.width * f, s.height * f}; }

ui::Rect KQRectScale(const ui::Rect& r, double f) {
  return ui::Rect(r.x() * f, r.y() * f, r.width() * f, r.height() * f);
}

ui::Rect KQRectSizeScale(const ui::Rect& r, ui::Size f) {
  return ui::Rect(r.x(), r.y(), r.width() * f.width, r.height() * f.height);
}

ui::Size KQSizeSwapWidthHeight(ui::Size s) { return ui::Size{s.height, s.width}; }
double KQSizeGetMinLength(ui::Size s) { return std::min(s.width, s.height); }
double KQSizeGetMaxLength(ui::Size s) { return std::max(s.width, s.height); }

// Read from the screen at each call, not cached: a width of 750 gives 2, so a margin of 45 becomes
// 90.
double KQScreenScaleX() { return ui::Screen::main().bounds().width() / 375.0; }
double KQScreenScaleY() { return ui::Screen::main().bounds().height() / 667.0; }

}  // namespace korvanet
