/*
 * Keeps a control's state, runs the actions registered for an event, and works out what a button
 * shows, where and how big. The state bits select title, colour and images from per-state maps,
 * with a fallback for states without an entry. Measuring, layout and drawing build the title
 * through the same helper, so they agree on its attributes. The label supplies the font and the
 * image view the content mode; drawContent paints the parts itself.
 */
#include "platform/ui/button.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/render.h"
#include "platform/ui/text_layout.h"

namespace platform::ui {

// --- Control -----------------------------------------------------------------------------------------

unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

int Control::addAction(ControlEvent event, Action action) {
  int id = nextId_++;
  actions_.push_back(Entry{id, event, std::move(action)});
  return id;
}

void Control::removeAction(int id) {
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [id](const Entry& e) { return e.id == id; }),
                 actions_.end());
}

void Control::removeAllActions() { actions_.clear(); }

std::size_t Control::actionCount(ControlEvent event) const {
  return static_cast<std::size_t>(
      std::count_if(actions_.begin(), actions_.end(), [event](const Entry& e) { return e.event == event; }));
}

void Control::sendActions(ControlEvent event) {
  // Copied: an action may add or remove actions, or release the control's owner.
  std::vector<Action> run;
  for (const auto& e : actions_)
    if (e.event == event) run.push_back(e.action);
  // Holds the control, when a shared_ptr owns it, until the loop ends. Because the list is a copy,
  // an action removed by an earlier one still runs in this round.
  auto keep = weak_from_this().lock();
  for (auto& a : run)
    if (a) a();
}

void Control::tap() {
  if (!enabled_ || isHidden() || !isUserInteractionEnabled()) return;
  // Needed beyond the one in sendActions: a TouchDown action may drop the last owner, and the
  // lines after it still use the control.
  auto keep = weak_from_this().lock();
  setHighlighted(true);
  sendActions(ControlEvent::TouchDown);
  // Cleared first, so TouchUpInside actions see the control unhighlighted. A TouchDown action that
  // disables the control does not stop this second event, as the check at the top runs once.
  setHighlighted(false);
  sendActions(ControlEvent::TouchUpInside);
}

bool Control::pointInside(Point p) const { return View::pointInside(p); }

// --- Button --------------------------------------------------------------------------------------------

Button::Button(ButtonType type) : type_(type) {
  titleLabel_ = std::make_shared<Label>();
  titleLabel_->setFont(Font::system(15));
  imageView_ = std::make_shared<ImageView>();
  setOpaque(false);
}

Button::Button(const Rect& frame, ButtonType type) : Button(type) { setFrame(frame); }

// Tries the exact state, then selected, then normal. State 5 (selected and highlighted) tries 5,
// 4, 0; state 3 (highlighted and disabled) lacks the selected bit and goes from 3 straight to 0.
// The pointer leads into the map, so callers copy the value at once.
template <typename T>
const T* Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
  auto it = m.find(state);
  if (it != m.end()) return &it->second;
  if ((state & kStateSelected) && state != kStateSelected) {
    it = m.find(kStateSelected);
    if (it != m.end()) return &it->second;
  }
  it = m.find(kStateNormal);
  if (it != m.end()) return &it->second;
  return nullptr;
}

// No value removes the entry and brings the fallback back; an empty string is stored and hides it.
void Button::setTitle(std::optional<std::string> t, unsigned s) {
  if (t) titles_[s] = *t;
  else titles_.erase(s);
}
void Button::setAttributedTitle(std::optional<AttributedString> t, unsigned s) {
  if (t) attributedTitles_[s] = *t;
  else attributedTitles_.erase(s);
}
void Button::setTitleColor(std::optional<Color> c, unsigned s) {
  if (c) titleColors_[s] = *c;
  else titleColors_.erase(s);
}
void Button::setImage(ImagePtr i, unsigned s) {
  if (i) images_[s] = std::move(i);
  else images_.erase(s);
}
void Button::setBackgroundImage(ImagePtr i, unsigned s) {
  if (i) backgroundImages_[s] = std::move(i);
  else backgroundImages_.erase(s);
}

std::optional<std::string> Button::titleForState(unsigned s) const {
  auto* t = lookup(titles_, s);
  return t ? std::optional<std::string>(*t) : std::nullopt;
}
std::optional<AttributedString> Button::attributedTitleForState(unsigned s) const {
  auto* t = lookup(attributedTitles_, s);
  return t ? std::optional<AttributedString>(*t) : std::nullopt;
}
std::optional<Color> Button::titleColorForState(unsigned s) const {
  auto* t = lookup(titleColors_, s);
  return t ? std::optional<Color>(*t) : std::nullopt;
}
ImagePtr Button::imageForState(unsigned s) const {
  auto* t = lookup(images_, s);
  return t ? *t : nullptr;
}
ImagePtr Button::backgroundImageForState(unsigned s) const {
  auto* t = lookup(backgroundImages_, s);
  return t ? *t : nullptr;
}

// An attributed title wins even when it is only the fallback: with one set for normal and a plain
// title for selected, a selected button reports the attributed one.
std::optional<std::string> Button::currentTitle() const {
  if (auto a = currentAttributedTitle()) return a->string();
  return titleForState(state());
}
std::optional<AttributedString> Button::currentAttributedTitle() const { return attributedTitleForState(state()); }
Color Button::currentTitleColor() const {
  if (auto c = titleColorForState(state())) return *c;
  // A colour set for normal also reaches a disabled button, so grey applies only when the lookup
  // found nothing.
  if (type_ == ButtonType::System) return isEnabled() ? Color::systemBlue() : Color::gray();
  return Color::whiteColor();
}
ImagePtr Button::currentImage() const { return imageForState(state()); }
ImagePtr Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

namespace {
AttributedString titleText(const Button& b) {
  if (auto a = b.currentAttributedTitle()) {
    // Attributes missing from the attributed title come from the title label.
    TextAttributes base;
    base.font = b.titleLabel().font();
    base.foregroundColor = b.currentTitleColor();
    AttributedString out = *a;
    for (const auto& run : a->runs()) {
      // The run's own attributes go over the base. Adding the base to the text directly would
      // overwrite fonts and colours the title sets itself.
      TextAttributes at = base;
      at.merge(run.attributes);
      out.setAttributes(at, run.range);
    }
    return out;
  }
  auto t = b.titleForState(b.state());
  if (!t) return {};
  TextAttributes at;
  at.font = b.titleLabel().font();
  at.foregroundColor = b.currentTitleColor();
  return AttributedString(*t, at);
}
}  // namespace

// Centres image and title side by side as one group: in a content width of 100, an image of 20 and
// a title of 40 leave 20 on each side, so the image starts at 20 and titleRect puts the title at
// 40. The image insets are applied last and do not move the title.
Rect Button::imageRect() const {
  Rect content = inset(bounds(), contentEdgeInsets);
  ImagePtr img = currentImage();
  if (!img) return Rect(content.midX(), content.midY(), 0, 0);
  Size is = img->size();
  Size ts = sizeOfText(titleText(*this));
  double total = is.width + ts.width;
  double x = content.x() + (content.width() - total) / 2;
  if (ts.width == 0) {
    // An image alone fills a content area smaller than it, as the platform shrinks it to fit.
    is.width = std::min(is.width, content.width());
    is.height = std::min(is.height, content.height());
    // Centred again because the width may have changed: an image of 40 in a width of 30 now starts
    // at 0 instead of -5.
    x = content.x() + (content.width() - is.width) / 2;
  }
  return inset(Rect(x, content.y() + (content.height() - is.height) / 2, is.width, is.height), imageEdgeInsets);
}

Rect Button::titleRect() const {
  Rect content = inset(bounds(), contentEdgeInsets);
  Size ts = sizeOfText(titleText(*this));
  ImagePtr img = currentImage();
  double iw = img ? img->size().width : 0;
  double total = iw + ts.width;
  double x = content.x() + (content.width() - total) / 2 + iw;
  double w = std::min(ts.width, std::max(0.0, content.width() - iw));
  return inset(Rect(x, content.y() + (content.height() - ts.height) / 2, w, ts.height), titleEdgeInsets);
}

// Ignores the proposed size and the title and image insets. A System button with a 50 x 18 title,
// a 20 x 20 image and no content insets needs 70 x 20 and is raised to 70 x 30; a larger
// background image raises it further.
Size Button::sizeThatFits(Size) const {
  Size ts = sizeOfText(titleText(*this));
  ImagePtr img = currentImage();
  Size is = img ? img->size() : Size{0, 0};
  Size bs = currentBackgroundImage() ? currentBackgroundImage()->size() : Size{0, 0};
  double w = ts.width + is.width + contentEdgeInsets.left + contentEdgeInsets.right;
  double h = std::max(ts.height, is.height) + contentEdgeInsets.top + contentEdgeInsets.bottom;
  if (type_ == ButtonType::System && h < 30) h = 30;
  return Size{std::ceil(std::max(w, bs.width)), std::ceil(std::max(h, bs.height))};
}

bool Button::pointInside(Point p) const {
  // A disabled, hidden or nearly transparent button loses the extra area and is tested through the
  // base class.
  if (!hitTestEdgeInsets.isZero() && isEnabled() && !isHidden() && alpha() > 0.01)
    return inset(bounds(), hitTestEdgeInsets).contains(p);
  return Control::pointInside(p);
}

std::string Button::describe() const {
  std::string s = View::describe();
  if (auto t = currentTitle()) s += " title=\"" + *t + "\"";
  if (isSelected()) s += " selected";
  if (!isEnabled()) s += " disabled";
  if (auto i = currentImage()) s += " image=" + i->sourceName();
  if (auto i = currentBackgroundImage()) s += " bgimage=" + i->sourceName();
  return s;
}

void Button::drawContent(cairo_t* cr, RenderState& state) const {
  if (auto bg = currentBackgroundImage()) drawImage(cr, *bg, bounds(), static_cast<int>(ContentMode::ScaleToFill), 1);
  if (auto img = currentImage()) drawImage(cr, *img, imageRect(), static_cast<int>(imageView_->contentMode()), 1);
  AttributedString t = titleText(*this);
  if (!t.empty()) {
    Rect tr = titleRect();
    // titleRect gives the horizontal place; the height is that of the whole content area.
    drawText(cr, state, t, Rect(tr.x(), inset(bounds(), contentEdgeInsets).y(), tr.width(),
                                inset(bounds(), contentEdgeInsets).height()),
             true, true, 1);
  }
}

}  // namespace platform::ui
