/*
 * Draws a view tree with cairo, either to a PNG file or into an image. Both entry points hand the
 * root to drawView, which paints one view from back to front and calls itself for the subviews, so
 * one RenderState gathers the missing-glyph count of the whole tree. Views add their own content
 * in drawContent, with drawText and drawImage as helpers. Saved cairo states nest with the views,
 * so a view's clips and offsets end with it.
 */
#include "platform/ui/render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/attributed_string.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/screen.h"

namespace platform::ui {
namespace {

// Adds the outline to the path; the caller then fills, strokes or clips it. The radius is held to
// half the shorter side so that arcs cannot overlap: 30 on a 100 by 40 rect becomes 20.
void roundedRect(cairo_t* cr, const Rect& r, double radius, unsigned corners) {
  double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  radius = std::max(0.0, std::min(radius, std::min(w, h) / 2));
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  auto rad = [&](unsigned c) { return (corners & c) ? radius : 0.0; };
  double tl = rad(kCornerTopLeft), tr = rad(kCornerTopRight), br = rad(kCornerBottomRight), bl = rad(kCornerBottomLeft);
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + tl, y);
  cairo_line_to(cr, x + w - tr, y);
  if (tr > 0) cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cairo_line_to(cr, x + w, y + h - br);
  if (br > 0) cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
  cairo_line_to(cr, x + bl, y + h);
  if (bl > 0) cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cairo_line_to(cr, x, y + tl);
  if (tl > 0) cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fill(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// On entry the coordinates are the parent's bounds, or the root's own, which is why the root's
// frame origin is left out. A hidden or nearly clear view takes its subtree with it.
void drawView(cairo_t* cr, const View& v, RenderState& st, bool isRoot) {
  if (v.isHidden()) return;
  double alpha = v.presentationAlpha();
  if (alpha <= 0.01) return;
  Rect f = v.presentationFrame();
  Rect b(v.bounds().origin, f.size);
  const Layer& layer = v.layer();
  cairo_save(cr);
  if (!isRoot) cairo_translate(cr, f.x(), f.y());
  bool group = alpha < 1;
  // The view and its subtree are drawn into a group and faded once at the end. Fading each piece
  // separately would let the background show through the subviews on top of it.
  if (group) cairo_push_group(cr);

  Rect local(0, 0, f.width(), f.height());
  if (layer.mask) {
    const ShapeMask& m = *layer.mask;
    // Clips only narrow until the state is restored, so the mask bounds everything below, border
    // included. Radii of 10 by 6 give circular corners of 6.
    roundedRect(cr, m.path.offsetBy(m.frame.x(), m.frame.y()), std::min(m.cornerRadii.width, m.cornerRadii.height),
                m.corners);
    cairo_clip(cr);
  }
  auto shape = [&] { roundedRect(cr, local, layer.cornerRadius, layer.maskedCorners); };
  if (layer.backgroundColor && !layer.backgroundColor->isClear()) {
    shape();
    fill(cr, *layer.backgroundColor);
    cairo_fill(cr);
  }
  if (auto bg = v.backgroundColor(); bg && !bg->isClear()) {
    shape();
    fill(cr, *bg);
    cairo_fill(cr);
  }
  if (layer.masksToBounds) {
    shape();
    cairo_clip(cr);
  }
  if (layer.contents && !layer.contents->isEmpty()) {
    // Without its own saved state the rounded clip would also cut the subviews of a layer that
    // does not mask to its bounds.
    cairo_save(cr);
    if (layer.cornerRadius > 0) {
      shape();
      cairo_clip(cr);
    }
    drawImage(cr, *layer.contents, local, static_cast<int>(ContentMode::ScaleToFill), 1);
    cairo_restore(cr);
  }
  cairo_save(cr);
  // Moves to bounds coordinates: with a bounds origin of (0, 50), a subview at y 50 lands on the
  // top edge.
  cairo_translate(cr, -b.x(), -b.y());
  v.drawContent(cr, st);
  std::vector<const View*> order;
  for (auto& s : v.subviews()) order.push_back(s.get());
  // The sort is stable so that siblings with equal zPosition keep their order: positions 0, 1, 0
  // draw as first, third, second.
  std::stable_sort(order.begin(), order.end(),
                   [](const View* a, const View* c) { return a->layer().zPosition < c->layer().zPosition; });
  for (const View* s : order) drawView(cr, *s, st, false);
  cairo_restore(cr);
  if (layer.borderWidth > 0) {
    // A stroke straddles its path, so the path moves in by half the width. Width 2 and radius 10
    // give an inset of 1 and radius 9, and the outer edge still has radius 10.
    roundedRect(cr, local.insetBy(layer.borderWidth / 2, layer.borderWidth / 2),
                std::max(0.0, layer.cornerRadius - layer.borderWidth / 2), layer.maskedCorners);
    fill(cr, layer.borderColor);
    cairo_set_line_width(cr, layer.borderWidth);
    cairo_stroke(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

}  // namespace

Size drawText(cairo_t* cr, RenderState& st, const AttributedString& text, const Rect& rect, bool singleLine,
              bool centreVertically, int maxLines) {
  if (text.empty()) return {};
  // A little slack so a text that exactly fits is not cut by rounding.
  PangoLayout* layout = detail::makeLayout(text, rect.width() + 0.01, singleLine ? 1 : maxLines, singleLine);
  Size s = detail::logicalSize(layout);
  st.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);
  // Nothing is clipped to the rect, so centred text that is too tall spills evenly: height 30 in a
  // rect of 20 starts 5 above it.
  double y = centreVertically ? rect.y() + (rect.height() - s.height) / 2 : rect.y();
  cairo_save(cr);
  // Black is for runs without a colour of their own.
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_move_to(cr, rect.x(), y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return s;
}

void drawImage(cairo_t* cr, const Image& img, const Rect& rect, int mode, double alpha) {
  if (img.isEmpty() || rect.width() <= 0 || rect.height() <= 0) return;
  Size is = img.size();
  Rect d = rect;
  auto cm = static_cast<ContentMode>(mode);
  switch (cm) {
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // A 200 by 100 image in a 100 by 100 rect has ratios 0.5 and 1. Fit takes 0.5 and leaves 25
      // free above and below; fill takes 1 and loses 50 on each side to the clip.
      double sx = rect.width() / is.width, sy = rect.height() / is.height;
      double s = cm == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      d = Rect(rect.midX() - is.width * s / 2, rect.midY() - is.height * s / 2, is.width * s, is.height * s);
      break;
    }
    case ContentMode::Center: d = Rect(rect.midX() - is.width / 2, rect.midY() - is.height / 2, is.width, is.height); break;
    case ContentMode::Top: d = Rect(rect.midX() - is.width / 2, rect.y(), is.width, is.height); break;
    case ContentMode::Bottom: d = Rect(rect.midX() - is.width / 2, rect.maxY() - is.height, is.width, is.height); break;
    case ContentMode::Left: d = Rect(rect.x(), rect.midY() - is.height / 2, is.width, is.height); break;
    case ContentMode::Right: d = Rect(rect.maxX() - is.width, rect.midY() - is.height / 2, is.width, is.height); break;
    case ContentMode::TopLeft: d = Rect(rect.x(), rect.y(), is.width, is.height); break;
    case ContentMode::TopRight: d = Rect(rect.maxX() - is.width, rect.y(), is.width, is.height); break;
    case ContentMode::BottomLeft: d = Rect(rect.x(), rect.maxY() - is.height, is.width, is.height); break;
    case ContentMode::BottomRight: d = Rect(rect.maxX() - is.width, rect.maxY() - is.height, is.width, is.height); break;
    default: break;
  }
  cairo_save(cr);
  cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
  cairo_clip(cr);
  cairo_translate(cr, d.x(), d.y());
  // The surface is in pixels and `d` in points, so 200 pixels over 100 points scale by 0.5.
  // Translating first keeps the offset unscaled.
  cairo_scale(cr, d.width() / img.pixelWidth(), d.height() / img.pixelHeight());
  cairo_set_source_surface(cr, img.surface(), 0, 0);
  // The filter belongs to the pattern made by the line above, so it must be set after it.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

ImagePtr renderToImage(const View& view, double scale, RenderResult* result) {
  if (scale <= 0) scale = Screen::main().scale();
  RenderState st;
  st.scale = scale;
  Size size = view.bounds().size;
  auto img = Image::draw(size, scale, [&](cairo_t* cr) { drawView(cr, view, st, true); });
  if (result) {
    result->ok = img != nullptr;
    result->unknownGlyphs = st.unknownGlyphs;
    result->width = img ? img->pixelWidth() : 0;
    result->height = img ? img->pixelHeight() : 0;
  }
  return img;
}

RenderResult render(const View& view, const std::string& path, double scale) {
  if (scale <= 0) scale = Screen::main().scale();
  RenderResult result;
  RenderState st;
  st.scale = scale;
  Size size = view.bounds().size;
  // Part pixels round up so that the edge is kept: 100.3 points at scale 2 are 200.6, hence 201
  // pixels.
  int w = static_cast<int>(std::ceil(size.width * scale)), h = static_cast<int>(std::ceil(size.height * scale));
  if (w <= 0 || h <= 0) {
    result.error = "the view has no area";
    return result;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // The screen behind the page is white.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  drawView(cr, view, st, true);
  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  result.width = w;
  result.height = h;
  result.unknownGlyphs = st.unknownGlyphs;
  result.ok = status == CAIRO_STATUS_SUCCESS;
  if (!result.ok) result.error = cairo_status_to_string(status);
  return result;
}

}  // namespace platform::ui
