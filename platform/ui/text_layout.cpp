/*
 * Measures attributed text and maps between points and characters by building Pango layouts.
 * makeLayout turns runs and paragraph style into a layout that its caller must unref; drawText
 * uses it too, so measured and drawn text break alike for the same width and limits. Callers count
 * in UTF-16 units while Pango counts UTF-8 bytes, and byteOffsets and utf16IndexOfByte convert
 * between them.
 */
#include "platform/ui/text_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/pango_text.h"

namespace platform::ui {
namespace detail {
namespace {

PangoContext* sharedContext() {
  // Main thread only, like the rest of the layer; one context keeps metrics identical everywhere.
  static thread_local PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* opts = cairo_font_options_create();
    // With metric hinting off, advances are not rounded to whole pixels.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    // At 72 dots per inch one font point is one layout unit.
    pango_cairo_context_set_resolution(c, 72);
    // Han characters shared between languages take their Chinese forms.
    pango_context_set_language(c, pango_language_from_string("zh-cn"));
    return c;
  }();
  return ctx;
}

guint16 channel(double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

}  // namespace

// Gives the UTF-8 offset of each UTF-16 unit, plus one entry for the end. The text "a", "é", "中"
// and an emoji gives 0, 1, 3, 6, 6, 10. Both halves of a pair map to its start, so a range ending
// between them leaves the pair out.
std::vector<int> byteOffsets(const std::u16string& text) {
  std::vector<int> off(text.size() + 1, 0);
  int b = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    off[i] = b;
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      off[i + 1] = b;  // the low surrogate shares its pair's start
      b += 4;
      ++i;
      continue;
    }
    b += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  }
  off[text.size()] = b;
  // A range ending inside a pair ends after it.
  for (std::size_t i = 1; i < text.size(); ++i)
    if (text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)
      off[i] = off[i - 1];
  return off;
}

// Finds the first unit whose successor starts beyond the byte, so a byte inside a character gives
// that character: with offsets 0, 1, 3, 6, byte 4 gives index 2. A byte at or past the end gives
// the text's length.
std::size_t utf16IndexOfByte(const std::u16string& text, int byte) {
  auto off = byteOffsets(text);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (off[i + 1] > byte) return i;
  return text.size();
}

// A width of 0 or less means unbounded, and maxLines 0 means no limit unless the style truncates.
PangoLayout* makeLayout(const AttributedString& text, double width, int maxLines, bool singleLine) {
  PangoLayout* layout = pango_layout_new(sharedContext());
  std::string utf8 = text.string();
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  auto off = byteOffsets(text.utf16());

  PangoAttrList* list = pango_attr_list_new();
  const Font defaultFont = Font::named("Helvetica", 12);
  for (const auto& run : text.runs()) {
    guint start = static_cast<guint>(off[run.range.location]);
    guint end = static_cast<guint>(off[run.range.end()]);
    // Attribute ranges are in bytes, and the list takes ownership of each attribute.
    auto add = [&](PangoAttribute* a) {
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(list, a);
    };
    const Font& f = run.attributes.font ? *run.attributes.font : defaultFont;
    PangoFontDescription* desc = pango_font_description_from_string(f.pangoDescription().c_str());
    add(pango_attr_font_desc_new(desc));
    pango_font_description_free(desc);
    if (run.attributes.foregroundColor) {
      const Color& c = *run.attributes.foregroundColor;
      add(pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)));
      // Pango's renderer reads alpha 0 as unset, which would make fully clear text visible, so 1
      // is the lowest value passed.
      add(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))));
    }
    if (run.attributes.backgroundColor && !run.attributes.backgroundColor->isClear()) {
      const Color& c = *run.attributes.backgroundColor;
      add(pango_attr_background_new(channel(c.red), channel(c.green), channel(c.blue)));
    }
    // Pango lengths are in 1/1024 units: a kern of 1.5 becomes 1536.
    if (run.attributes.kern) add(pango_attr_letter_spacing_new(static_cast<int>(*run.attributes.kern * PANGO_SCALE)));
    if (run.attributes.underlineStyle && *run.attributes.underlineStyle != 0)
      add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  }
  pango_layout_set_attributes(layout, list);
  pango_attr_list_unref(list);

  // The first character's paragraph style governs the whole layout; the styles of later runs have
  // no effect.
  ParagraphStyle ps;
  if (!text.empty()) {
    auto a = text.attributesAt(0);
    if (a.paragraphStyle) ps = *a.paragraphStyle;
  }
  switch (ps.alignment) {
    case TextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case TextAlignment::Justified:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      pango_layout_set_justify(layout, TRUE);
      break;
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
  }
  if (ps.lineSpacing > 0) pango_layout_set_spacing(layout, static_cast<int>(ps.lineSpacing * PANGO_SCALE));
  if (ps.firstLineHeadIndent != 0) pango_layout_set_indent(layout, static_cast<int>(ps.firstLineHeadIndent * PANGO_SCALE));

  bool bounded = width > 0 && width < kGreatestFiniteMagnitude / 2;
  // Rounded down so that the layout is never wider than asked.
  if (bounded) pango_layout_set_width(layout, static_cast<int>(std::floor(width * PANGO_SCALE)));
  bool truncating = ps.lineBreakMode == LineBreakMode::TruncatingHead || ps.lineBreakMode == LineBreakMode::TruncatingTail ||
                    ps.lineBreakMode == LineBreakMode::TruncatingMiddle;
  pango_layout_set_wrap(layout, ps.lineBreakMode == LineBreakMode::CharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  if (singleLine) {
    maxLines = 1;
  }
  // Unbounded text is never shortened, as an ellipsis needs a width to fit.
  if (bounded && (maxLines > 0 || truncating)) {
    PangoEllipsizeMode mode = ps.lineBreakMode == LineBreakMode::TruncatingHead     ? PANGO_ELLIPSIZE_START
                              : ps.lineBreakMode == LineBreakMode::TruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                     : PANGO_ELLIPSIZE_END;
    // These styles name no end to cut, so a line limit puts the ellipsis at the end.
    if (ps.lineBreakMode == LineBreakMode::Clipping || ps.lineBreakMode == LineBreakMode::WordWrapping ||
        ps.lineBreakMode == LineBreakMode::CharWrapping)
      mode = maxLines > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE;
    pango_layout_set_ellipsize(layout, mode);
    // A negative height is a number of lines per paragraph. Word wrapping with maxLines 2 gives
    // -2; a truncating style without a limit gives -1.
    pango_layout_set_height(layout, -(maxLines > 0 ? maxLines : 1));
  }
  return layout;
}

// Logical extents cover the full line height and advance widths, not just the inked pixels.
Size logicalSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return Size{logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
}

}  // namespace detail

using detail::makeLayout;

Size sizeOfText(const std::string& text, const TextAttributes& attributes) {
  return sizeOfText(AttributedString(text, attributes));
}

Size sizeOfText(const AttributedString& text) {
  // Pango gives even an empty layout the height of one line, hence the early return.
  if (text.empty()) return {0, 0};
  PangoLayout* l = makeLayout(text, 0, 0);
  Size s = detail::logicalSize(l);
  g_object_unref(l);
  return s;
}

Size boundingSize(const AttributedString& text, Size constraint) {
  if (text.empty()) return {0, 0};
  PangoLayout* l = makeLayout(text, constraint.width, 0);
  Size s = detail::logicalSize(l);
  g_object_unref(l);
  // The height limit only caps the result; it does not change how lines break. Zero or less means
  // no limit.
  if (constraint.height > 0 && s.height > constraint.height) s.height = constraint.height;
  return s;
}

double textHeight(const AttributedString& text, double width, int maxLines) {
  if (text.empty()) return 0;
  PangoLayout* l = makeLayout(text, width, maxLines);
  double h = detail::logicalSize(l).height;
  g_object_unref(l);
  return h;
}

int unknownGlyphCount(const AttributedString& text) {
  if (text.empty()) return 0;
  PangoLayout* l = makeLayout(text, 0, 0);
  int n = pango_layout_get_unknown_glyphs_count(l);
  g_object_unref(l);
  return n;
}

// The point is relative to the text's top left corner, and `width` must be the one the text was
// drawn with, or the lines break elsewhere.
std::size_t characterIndexAt(const AttributedString& text, double width, Point p) {
  if (text.empty()) return kNotFound;
  PangoLayout* l = makeLayout(text, width, 0);
  Size s = detail::logicalSize(l);
  std::size_t out = kNotFound;
  if (p.y >= 0 && p.y < s.height) {
    int index = 0, trailing = 0;
    gboolean inside = pango_layout_xy_to_index(l, static_cast<int>(p.x * PANGO_SCALE),
                                               static_cast<int>(p.y * PANGO_SCALE), &index, &trailing);
    // A point beside a line gives kNotFound. `trailing` is ignored, so the right half of a
    // character still counts as that character.
    if (inside) out = detail::utf16IndexOfByte(text.utf16(), index);
  }
  g_object_unref(l);
  return out;
}

Rect characterRect(const AttributedString& text, double width, std::size_t index) {
  if (index >= text.length()) return {};
  PangoLayout* l = makeLayout(text, width, 0);
  auto off = detail::byteOffsets(text.utf16());
  PangoRectangle r;
  pango_layout_index_to_pos(l, off[index], &r);
  g_object_unref(l);
  double x = r.x / double(PANGO_SCALE), w = r.width / double(PANGO_SCALE);
  // Pango measures from the leading edge, so right-to-left characters have a negative width: x 50
  // with width -10 becomes x 40 with width 10.
  if (w < 0) {
    x += w;
    w = -w;
  }
  return Rect(x, r.y / double(PANGO_SCALE), w, r.height / double(PANGO_SCALE));
}

}  // namespace platform::ui
