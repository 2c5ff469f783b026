// Text measuring with pango, so layout figures come from real glyph metrics (Noto Sans CJK for Latin and
// CJK text). Main thread; results are in points, not rounded unless said so.
#pragma once

#include <string>

#include "platform/ui/attributed_string.h"
#include "platform/ui/geometry.h"

namespace platform::ui {

// The size of `text` drawn on one line with `attributes` (the platform's sizeWithAttributes:).
Size sizeOfText(const std::string& text, const TextAttributes& attributes);
Size sizeOfText(const AttributedString& text);
// The bounding size of `text` laid out in `constraint.width` (wrapping by its paragraph style) and cut at
// `constraint.height` lines' worth; pass kGreatestFiniteMagnitude for unbounded sides.
Size boundingSize(const AttributedString& text, Size constraint);
// Height of the text laid out at `width` with `maxLines` lines at most (0: no limit).
double textHeight(const AttributedString& text, double width, int maxLines = 0);
// Number of characters pango has no glyph for (missing-glyph boxes when drawn).
int unknownGlyphCount(const AttributedString& text);
// The UTF-16 index of the character under `point` of the text laid out at `width`, or kNotFound when the
// point lies outside every line.
std::size_t characterIndexAt(const AttributedString& text, double width, Point point);
// The rectangle of the character at UTF-16 `index` in that layout.
Rect characterRect(const AttributedString& text, double width, std::size_t index);

}  // namespace platform::ui
