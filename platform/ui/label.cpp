/*
 * Keeps a text together with label-wide font, colour and alignment, and measures and draws it. The
 * setters update the label's own values and, where needed, the attributes already in the text.
 * Measuring and drawing both go through displayedText, so they work from the same attributes.
 */
#include "platform/ui/label.h"

#include <cmath>

#include "platform/ui/render.h"
#include "platform/ui/text_layout.h"

namespace platform::ui {

Label::Label() { setUserInteractionEnabled(false); setOpaque(false); }
Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); setOpaque(false); }

std::string Label::text() const { return text_.string(); }

void Label::setText(const std::string& t) { text_ = AttributedString(t); }

void Label::setAttributedText(const AttributedString& t) {
  text_ = t;
  // Empty text has no first character to read, so the label's earlier font, colour and alignment
  // stay.
  if (t.empty()) return;
  auto a = t.attributesAt(0);
  if (a.font) font_ = *a.font;
  if (a.foregroundColor) textColor_ = *a.foregroundColor;
  if (a.paragraphStyle) alignment_ = a.paragraphStyle->alignment;
}

void Label::setFont(const Font& f) {
  font_ = f;
  TextAttributes a;
  a.font = f;
  // Existing runs are changed too, since a run's own font would take precedence in displayedText.
  text_.addAttributes(a);
}

void Label::setTextColor(const Color& c) {
  textColor_ = c;
  TextAttributes a;
  a.foregroundColor = c;
  text_.addAttributes(a);
}

void Label::setTextAlignment(TextAlignment al) {
  alignment_ = al;
  for (const auto& run : text_.runs()) {
    // Runs without a paragraph style get alignment_ from displayedText.
    if (!run.attributes.paragraphStyle) continue;
    TextAttributes a;
    a.paragraphStyle = *run.attributes.paragraphStyle;
    a.paragraphStyle->alignment = al;
    text_.addAttributes(a, run.range);
  }
}

AttributedString Label::displayedText() const {
  TextAttributes base;
  base.font = font_;
  base.foregroundColor = textColor_;
  ParagraphStyle ps;
  ps.alignment = alignment_;
  ps.lineBreakMode = lineBreak_;
  base.paragraphStyle = ps;
  AttributedString out = text_;
  for (const auto& run : text_.runs()) {
    TextAttributes a = base;
    a.merge(run.attributes);
    out.setAttributes(a, run.range);
  }
  return out;
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  AttributedString t = displayedText();
  Size s;
  if (lines_ == 1) {
    s = sizeOfText(t);
  } else {
    // A width of zero or less means no limit, so only explicit breaks divide the lines.
    double w = size.width > 0 ? size.width : kGreatestFiniteMagnitude;
    s = boundingSize(t, Size{w, 0});
    if (lines_ > 1) s.height = textHeight(t, w, lines_);
  }
  // Rounds up to whole points, 40.2 to 41, while the 1e-9 keeps floating-point noise above 40 from
  // giving 41.
  return Size{std::ceil(s.width - 1e-9), std::ceil(s.height - 1e-9)};
}

std::string Label::describe() const {
  std::string s = View::describe();
  s += " text=\"" + text_.string() + "\"";
  s += " font=" + font_.name() + "/" + std::to_string(static_cast<int>(font_.pointSize()));
  return s;
}

void Label::drawContent(cairo_t* cr, RenderState& state) const {
  if (text_.empty()) return;
  drawText(cr, state, displayedText(), bounds(), lines_ == 1, true, lines_);
}

}  // namespace platform::ui
