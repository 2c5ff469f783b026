// Inside the layer: pango layouts for attributed text, shared by measuring and drawing.
#pragma once

#include <vector>

#include <pango/pangocairo.h>

#include "platform/ui/attributed_string.h"
#include "platform/ui/geometry.h"

namespace platform::ui::detail {

// A layout of `text` at `width` points (kGreatestFiniteMagnitude or <= 0: unbounded), at most `maxLines`
// lines (0: any). Runs without a font use Helvetica 12 (the platform's default for attributed text).
// The caller unrefs it (g_object_unref).
PangoLayout* makeLayout(const AttributedString& text, double width, int maxLines, bool singleLine = false);
// UTF-16 index -> byte offset into the layout's UTF-8 text (size length + 1).
std::vector<int> byteOffsets(const std::u16string& text);
// Byte offset -> UTF-16 index.
std::size_t utf16IndexOfByte(const std::u16string& text, int byte);
Size logicalSize(PangoLayout* layout);

}  // namespace platform::ui::detail
