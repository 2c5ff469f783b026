// Draws a view tree to a PNG file with cairo and pango: backgrounds, borders, corner radii and masks,
// layer contents, images, labels, buttons, attributed text with colours and links, text views, web views
// (their title), in z-order. CJK text comes from the installed Noto CJK fonts.
#pragma once

#include <string>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

typedef struct _cairo cairo_t;

namespace platform::ui {

struct RenderResult {
  bool ok = false;
  int unknownGlyphs = 0;  // characters drawn as missing-glyph boxes; 0 when every glyph was found
  int width = 0, height = 0;  // pixels
  std::string error;
};

// Renders `view` (its bounds, at `scale` pixels per point; 0: the main screen's scale) to `path`.
RenderResult render(const View& view, const std::string& path, double scale = 0);
// The same into an image.
ImagePtr renderToImage(const View& view, double scale, RenderResult* result = nullptr);

// Drawing state handed to View::drawContent.
struct RenderState {
  int unknownGlyphs = 0;
  double scale = 1;
  double alpha = 1;  // accumulated opacity
};

// Helpers for drawContent implementations: draw `text` in `rect` (wrapping at its width unless
// `singleLine`), vertically centred when `centreVertically`; returns the drawn size.
Size drawText(cairo_t* cr, RenderState& state, const class AttributedString& text, const Rect& rect,
              bool singleLine, bool centreVertically, int maxLines = 0);
void drawImage(cairo_t* cr, const Image& image, const Rect& rect, int contentMode, double alpha);

}  // namespace platform::ui
