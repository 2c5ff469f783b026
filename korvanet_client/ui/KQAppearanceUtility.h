// Colour constructors and geometry helpers of Korvanet's pages. Colours are written 0xRRGGBB; the page
// layout works on a 375 × 667 reference screen.
#pragma once

#include <cstdint>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace korvanet {

// An opaque colour, each channel byte / 255.
platform::ui::Color KQAppearanceHexColor(std::uint32_t rrggbb);
// The same with `alpha`; an alpha outside [0, 1] counts as 1.
platform::ui::Color KQAppearanceHexAlphaColor(std::uint32_t rrggbb, double alpha);

platform::ui::Size KQSizeScale(platform::ui::Size size, double factor);
platform::ui::Rect KQRectScale(const platform::ui::Rect& rect, double factor);
// Origin kept; width and height × their own factor.
platform::ui::Rect KQRectSizeScale(const platform::ui::Rect& rect, platform::ui::Size factors);
platform::ui::Size KQSizeSwapWidthHeight(platform::ui::Size size);
double KQSizeGetMinLength(platform::ui::Size size);
double KQSizeGetMaxLength(platform::ui::Size size);

// A length the page description leaves unset: the largest finite double, always compared exactly.
inline constexpr double kKQLengthNotSet = platform::ui::kGreatestFiniteMagnitude;
inline bool KQLengthIsSet(double length) { return length != kKQLengthNotSet; }

// The screen factors: main-screen width / 375 and height / 667.
double KQScreenScaleX();
double KQScreenScaleY();

}  // namespace korvanet
