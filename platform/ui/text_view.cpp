/*
 * Styles attributed text, measures it and maps between points and characters, and also draws an
 * activity spinner. Measuring, hit testing and drawing each build the text with displayedText()
 * and wrap it at textContainerWidth(), so a tapped character matches the one on screen. A tap goes
 * from point to character index to link, then to the delegate, and ends in Application::openURL
 * unless the delegate refuses.
 */
#include "platform/ui/text_view.h"

#include <cairo.h>

#include <cmath>

#include "platform/ui/render.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_layout.h"

namespace platform::ui {

TextView::TextView() {
  linkAttributes_.foregroundColor = Color::systemBlue();
  setBackgroundColor(Color::whiteColor());
}

TextView::TextView(const Rect& frame) : TextView() { setFrame(frame); }

// Font and colour are copied into the text here, so set them first: displayedText() lets run
// attributes win over the view's current font. With no text colour the run stays uncoloured and
// takes whatever colour the view has when drawn.
void TextView::setText(const std::string& t) {
  TextAttributes a;
  a.font = font_;
  if (textColor_) a.foregroundColor = textColor_;
  text_ = AttributedString(t, a);
}

void TextView::setAttributedText(const AttributedString& t) { text_ = t; }

void TextView::setSelectedRange(Range r) {
  selection_ = r;
  if (auto d = delegate(); d && d->didChangeSelection) d->didChangeSelection(*this);
}

// Layers attributes per run: view defaults first, then the run's own, then the link attributes,
// each merge overriding the one before. Ranges and characters are untouched, so indexes into this
// text are valid in text_ too.
AttributedString TextView::displayedText() const {
  TextAttributes base;
  base.font = font_;
  base.foregroundColor = textColor_ ? *textColor_ : Color::black();
  ParagraphStyle ps;
  ps.alignment = alignment_;
  base.paragraphStyle = ps;
  AttributedString out = text_;
  for (const auto& run : text_.runs()) {
    TextAttributes a = base;
    a.merge(run.attributes);
    if (run.attributes.link) a.merge(linkAttributes_);
    out.setAttributes(a, run.range);
  }
  return out;
}

double TextView::textContainerWidth(double viewWidth) const {
  // With the default insets and padding a 320-point view leaves 320 - 0 - 0 - 2 * 5 = 310; a view
  // too narrow for its margins gives 0, not a negative width.
  return std::max(0.0, viewWidth - textContainerInset.left - textContainerInset.right - 2 * lineFragmentPadding);
}

Size TextView::sizeThatFits(Size size) const {
  double w = size.width;
  double h;
  // An empty text still takes up one line.
  if (text_.empty()) h = font_.lineHeight();
  else h = textHeight(displayedText(), textContainerWidth(w));
  h += textContainerInset.top + textContainerInset.bottom;
  // The small subtraction absorbs floating-point noise: 46.0000000001 stays 46 instead of becoming
  // 47, while 46.2 still gives 47.
  return Size{w, std::ceil(h - 1e-9)};
}

std::size_t TextView::characterIndexAt(Point p) const {
  Point q{p.x - textContainerInset.left - lineFragmentPadding, p.y - textContainerInset.top};
  // The ui:: qualifier is needed because this member hides the free function of the same name.
  return ui::characterIndexAt(displayedText(), textContainerWidth(frame().width()), q);
}

// Reverses the offsets of characterIndexAt(); the middle of the glyph's rectangle is used because
// a corner could fall to a neighbour.
Point TextView::pointOfCharacter(std::size_t index) const {
  Rect r = characterRect(displayedText(), textContainerWidth(frame().width()), index);
  return Point{r.midX() + textContainerInset.left + lineFragmentPadding, r.midY() + textContainerInset.top};
}

std::optional<std::pair<Range, Link>> TextView::linkAt(std::size_t index) const {
  if (index == kNotFound) return std::nullopt;
  for (auto& [range, link] : text_.links())
    if (range.contains(index)) return std::make_pair(range, link);
  return std::nullopt;
}

bool TextView::tapCharacter(std::size_t index) {
  // Links answer taps only in a selectable text view, as on the platform.
  if (!selectable || isHidden() || !isUserInteractionEnabled()) return false;
  auto hit = linkAt(index);
  if (!hit) return false;
  // The delegate may drop the last reference to this view, so one is held until the tap is done. A
  // view not owned by a shared_ptr gives null here, where shared_from_this() would throw.
  auto keep = weak_from_this().lock();
  bool open = true;
  if (auto d = delegate(); d && d->shouldInteractWithURL)
    open = d->shouldInteractWithURL(*this, hit->second.value, hit->first, TextItemInteraction::InvokeDefaultAction);
  if (open) Application::shared().openURL(hit->second.value);
  // True even when the delegate refused: the result tells that a link was hit, not that it was
  // opened.
  return true;
}

bool TextView::tapAt(Point p) { return tapCharacter(characterIndexAt(p)); }

std::string TextView::describe() const {
  std::string s = View::describe();
  s += " text=\"" + text_.string() + "\"";
  auto links = text_.links();
  if (!links.empty()) s += " links=" + std::to_string(links.size());
  return s;
}

void TextView::drawContent(cairo_t* cr, RenderState& state) const {
  if (text_.empty()) return;
  Rect r(textContainerInset.left + lineFragmentPadding, textContainerInset.top, textContainerWidth(frame().width()),
         std::max(0.0, frame().height() - textContainerInset.top - textContainerInset.bottom));
  drawText(cr, state, displayedText(), r, false, false, 0);
}

// --- Activity indicator --------------------------------------------------------------------------

ActivityIndicatorView::ActivityIndicatorView(Style style) : style_(style) {
  Size s = sizeThatFits({});
  setFrame(Rect(Point{0, 0}, s));
  // A new indicator is stopped, hence hidden. Clearing hidesWhenStopped later does not reveal it;
  // startAnimating() does.
  setHidden(hidesWhenStopped);
  setUserInteractionEnabled(false);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped) setHidden(true);
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
  return (style_ == Style::WhiteLarge || style_ == Style::Large) ? Size{37, 37} : Size{20, 20};
}

std::string ActivityIndicatorView::describe() const {
  return View::describe() + (animating_ ? " animating" : " stopped");
}

void ActivityIndicatorView::drawContent(cairo_t* cr, RenderState&) const {
  Color c = color ? *color : (style_ == Style::Gray || style_ == Style::Medium) ? Color::gray() : Color::whiteColor();
  Rect b = bounds();
  double cx = b.midX(), cy = b.midY(), r = std::min(b.width(), b.height()) / 2;
  // Eight spokes, 45 degrees apart, fade in from 0.3 of the colour's alpha at i = 0 to full at i =
  // 7. In a 20 x 20 view r is 10, so each runs from 4.5 to 9 points off the centre and is 2 wide.
  // The picture is the same whether or not the indicator is animating.
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * (0.3 + 0.7 * i / 7.0));
    cairo_set_line_width(cr, r / 5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, cx + std::cos(a) * r * 0.45, cy + std::sin(a) * r * 0.45);
    cairo_line_to(cr, cx + std::cos(a) * r * 0.9, cy + std::sin(a) * r * 0.9);
    cairo_stroke(cr);
  }
}

}  // namespace platform::ui
