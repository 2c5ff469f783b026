/*
 * Keeps the view tree and what hangs on it: first responder, layer animations, tap recognisers,
 * hit testing, coordinate conversion and layout. Parents own children through shared pointers
 * while children point back with raw ones, so attaching, detaching and destruction must keep both
 * sides in step. Setters of frame, alpha and background first offer the value to AnimationEngine
 * and store it themselves only if it is not recorded. Changes to the tree run the move hooks in a
 * fixed order, with the window hook last.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/ui/animation_engine.h"
#include "platform/ui/render.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform::ui {

// --- Responder -----------------------------------------------------------------------------------

namespace {
// One slot for the whole program, held as a raw pointer; ~View() empties it when the dying view is
// in it.
Responder*& firstResponderSlot() {
  static Responder* r = nullptr;
  return r;
}
}  // namespace

// Takes the slot over without asking or telling the responder that held it.
bool Responder::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  firstResponderSlot() = this;
  return true;
}

// Answers true even when this responder was not the first one; another holder is left in place.
bool Responder::resignFirstResponder() {
  if (firstResponderSlot() == this) firstResponderSlot() = nullptr;
  return true;
}

bool Responder::isFirstResponder() const { return firstResponderSlot() == this; }

bool Responder::sendEventUpChain(const std::string& event, const Value& data) {
  for (Responder* r = this; r; r = r->nextResponder())
    if (r->respond(event, data)) return true;
  return false;
}

// --- Layer ---------------------------------------------------------------------------------------

void Layer::addAnimation(const LayerAnimation& a, const std::string& key) {
  // A duration of 0.25 with 3 repeats and autoreverse runs 0.25 * 3 * 2 = 1.5 seconds. Repeat
  // counts below 1 count as 1.
  double total = a.duration * std::max(1.0, a.repeatCount) * (a.autoreverses ? 2 : 1);
  animations_[key] = Running{a, AnimationEngine::clockSeconds() + total};
}

// No timer removes finished animations: they are erased when a query comes across them, which is
// why the map is mutable. An animation counts as over at the very moment it ends.
std::optional<LayerAnimation> Layer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  if (it == animations_.end()) return std::nullopt;
  if (AnimationEngine::clockSeconds() >= it->second.endsAt) {
    animations_.erase(it);
    return std::nullopt;
  }
  return it->second.animation;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  double now = AnimationEngine::clockSeconds();
  for (auto it = animations_.begin(); it != animations_.end();) {
    if (now >= it->second.endsAt) {
      // erase() returns the next entry, so the iterator is advanced by hand only in the other
      // branch.
      it = animations_.erase(it);
    } else {
      keys.push_back(it->first);
      ++it;
    }
  }
  return keys;
}

void Layer::removeAnimation(const std::string& key) { animations_.erase(key); }
void Layer::removeAllAnimations() { animations_.clear(); }

// --- Tap recogniser ------------------------------------------------------------------------------

Point TapGestureRecognizer::locationInView(const View* v) const {
  const View* target = v ? v : view_;
  // An unattached recogniser with no view given has nothing to convert to, so the root coordinates
  // are returned as they are.
  if (!target) return location_;
  return target->convertPointFrom(location_, nullptr);
}

void TapGestureRecognizer::recognize(Point pointInRoot) {
  if (!enabled) return;
  location_ = pointInRoot;
  if (action_) action_(*this);
  // Works on a copy because an action may call addTarget() and reallocate the list. Targets added
  // by action_ above still run for this tap; those added inside the loop wait for the next.
  auto actions = actions_;
  for (auto& a : actions)
    if (a) a(*this);
}

// --- View ------------------------------------------------------------------------------------------

View::View(const Rect& frame) : frame_(frame) {}

// Subviews and recognisers may outlive this view through other shared pointers, so their raw back
// pointers are cleared. The engine is then called for each property that the setters hand to it.
View::~View() {
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& r : recognizers_) r->view_ = nullptr;
  if (isFirstResponder()) resignFirstResponder();
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Frame);
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Alpha);
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Background);
}

void View::setFrame(const Rect& f) {
  AnimationEngine::Value_ v;
  v.frame = f;
  // A recorded value leaves frame_ unchanged for now; the engine applies it later. Otherwise any
  // earlier animation of the frame is superseded before the new value is stored. setAlpha() and
  // setBackgroundColor() follow the same pattern.
  if (AnimationEngine::instance().record(*this, AnimationEngine::Property::Frame, v)) return;
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Frame);
  applyFrame(f);
}

void View::applyFrame(const Rect& f) {
  // Only a new size calls for layout; a mere move leaves the subviews right, as their frames are
  // relative to this view.
  if (f.size != frame_.size) needsLayout_ = true;
  frame_ = f;
}

// Resizes about the centre: a frame of (10, 10, 100, 50) given bounds of 60 x 30 has its centre at
// (60, 35) and becomes (30, 20, 60, 30). The bounds origin is stored at once, even inside an
// animation block; only the frame goes through the engine.
void View::setBounds(const Rect& b) {
  boundsOrigin_ = b.origin;
  Point c = center();
  setFrame(Rect(c.x - b.width() / 2, c.y - b.height() / 2, b.width(), b.height()));
}

void View::setCenter(Point c) {
  setFrame(Rect(c.x - frame_.width() / 2, c.y - frame_.height() / 2, frame_.width(), frame_.height()));
}

Rect View::presentationFrame() const {
  if (auto p = AnimationEngine::instance().presentation(*this, AnimationEngine::Property::Frame)) return p->frame;
  return frame_;
}

double View::presentationAlpha() const {
  if (auto p = AnimationEngine::instance().presentation(*this, AnimationEngine::Property::Alpha)) return p->alpha;
  return alpha_;
}

void View::setAlpha(double a) {
  AnimationEngine::Value_ v;
  v.alpha = a;
  if (AnimationEngine::instance().record(*this, AnimationEngine::Property::Alpha, v)) return;
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Alpha);
  alpha_ = a;
}

void View::setBackgroundColor(std::optional<Color> c) {
  AnimationEngine::Value_ v;
  v.color = c;
  if (AnimationEngine::instance().record(*this, AnimationEngine::Property::Background, v)) return;
  AnimationEngine::instance().supersede(this, AnimationEngine::Property::Background);
  backgroundColor_ = c;
}

ViewPtr View::superviewPtr() const { return superview_ ? superview_->shared_from_this() : nullptr; }

// Unlinks both sides without running hooks; callers run those around it.
void View::detachFromSuperview() {
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [this](const ViewPtr& p) { return p.get() == this; });
  superview_ = nullptr;
  if (it != siblings.end()) {
    ViewPtr keep = *it;  // the caller holds another reference
    siblings.erase(it);
  }
}

// Visits a view before its subviews, each list copied first because didMoveToWindow() may add or
// remove views.
void View::notifyWindowChange() {
  std::function<void(View&)> walk = [&](View& v) {
    v.didMoveToWindow();
    auto subs = v.subviews_;
    for (auto& s : subs) walk(*s);
  };
  walk(*this);
}

void View::insertSubview(const ViewPtr& view, std::size_t index) {
  // Besides null and the view itself, an ancestor is refused, since inserting it would close a
  // loop in the tree.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  ViewPtr keep = view;
  // Must be read before the view is detached, for the comparison at the end.
  Window* oldWindow = view->window();
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // The index counts positions before the removal. In [A, B, C], moving A to index 2 first
    // leaves [B, C], then inserts at 1 to give [B, A, C]. Reordering within the same parent runs
    // no hooks.
    if (index > old) --index;
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
    return;
  }
  view->willMoveToSuperview(this);
  if (view->superview_) view->detachFromSuperview();
  view->superview_ = this;
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
  view->didMoveToSuperview();
  // Runs only when the window really changed, so a move between parents in one window stays
  // silent.
  if (view->window() != oldWindow) view->notifyWindowChange();
}

void View::addSubview(const ViewPtr& view) {
  if (view && view->superview_ == this) {
    bringSubviewToFront(view.get());
    return;
  }
  insertSubview(view, subviews_.size());
}

// Takes the sibling's own index, which pushes the sibling one place towards the front. If the
// sibling is not a subview here, the view goes to the front.
void View::insertSubviewBelow(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& p) { return p.get() == sibling; });
  if (it == subviews_.end()) {
    addSubview(view);
    return;
  }
  insertSubview(view, static_cast<std::size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& p) { return p.get() == sibling; });
  if (it == subviews_.end()) {
    addSubview(view);
    return;
  }
  insertSubview(view, static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& p) { return p.get() == view; });
  if (it == subviews_.end()) return;
  // Copied before the erase, which drops the list's reference and might otherwise destroy the
  // view.
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.push_back(v);
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& p) { return p.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), v);
}

void View::removeFromSuperview() {
  if (!superview_) return;
  // The superview may hold the only reference, and the hooks below still need the view after it is
  // detached. The view must therefore be owned by a shared_ptr.
  ViewPtr keep = shared_from_this();
  Window* oldWindow = window();
  willMoveToSuperview(nullptr);
  detachFromSuperview();
  didMoveToSuperview();
  if (oldWindow) notifyWindowChange();
}

// A view counts as its own descendant; null gives false.
bool View::isDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

View* View::rootView() {
  View* v = this;
  while (v->superview_) v = v->superview_;
  return v;
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // Null when the topmost view is not a Window, so a detached tree has no window; a Window returns
  // itself.
  return dynamic_cast<Window*>(const_cast<View*>(v));
}

View* View::viewWithTag(long tag) {
  // Untagged views have tag 0, so a search for 0 returns the first untagged view, often this one.
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* f = s->viewWithTag(tag)) return f;
  return nullptr;
}

ViewPtr View::viewWithTagPtr(long tag) {
  View* v = viewWithTag(tag);
  return v ? v->shared_from_this() : nullptr;
}

void View::addGestureRecognizer(const TapRecognizerPtr& r) {
  if (!r) return;
  // Must come before view_ is set, because removal resets view_ to null. A recogniser thus belongs
  // to one view at a time, and adding it twice to the same view lists it once.
  if (r->view_ && r->view_ != this) r->view_->removeGestureRecognizer(r.get());
  r->view_ = this;
  if (std::find(recognizers_.begin(), recognizers_.end(), r) == recognizers_.end()) recognizers_.push_back(r);
}

void View::removeGestureRecognizer(const TapGestureRecognizer* r) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const TapRecognizerPtr& p) { return p.get() == r; });
  if (it == recognizers_.end()) return;
  (*it)->view_ = nullptr;
  recognizers_.erase(it);
}

bool View::pointInside(Point p) const { return bounds().contains(p); }

View* View::hitTest(Point p) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  // A subview sticking out of its parent gets no hits there, because the search stops at the
  // parent's bounds.
  if (!pointInside(p)) return nullptr;
  // Front first: higher zPosition, then later subviews.
  std::vector<View*> order;
  for (auto& s : subviews_) order.push_back(s.get());
  // The stable sort keeps subview order among equal zPositions. For A, B, C with 0, 1, 0 it gives
  // A, C, B, which is then tried from the back: B, C, A.
  std::stable_sort(order.begin(), order.end(),
                   [](const View* a, const View* b) { return a->layer_.zPosition < b->layer_.zPosition; });
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    View* s = *it;
    // Moves the point into the subview's coordinates: (50, 60) with a frame origin of (20, 10) and
    // a bounds origin of (0, 100) becomes (30, 150).
    Point q{p.x - s->frame_.origin.x + s->boundsOrigin_.x, p.y - s->frame_.origin.y + s->boundsOrigin_.y};
    if (View* h = s->hitTest(q)) return h;
  }
  return this;
}

Point View::convertPointTo(Point p, const View* to) const {
  // Up to the root.
  for (const View* v = this; v->superview_; v = v->superview_) {
    // The loop ends before the root's own frame is added, so root coordinates are those inside the
    // topmost view.
    p.x += v->frame_.origin.x - v->boundsOrigin_.x;
    p.y += v->frame_.origin.y - v->boundsOrigin_.y;
  }
  if (!to) return p;
  return to->convertPointFrom(p, nullptr);
}

Point View::convertPointFrom(Point p, const View* from) const {
  if (from) p = from->convertPointTo(p, nullptr);
  // p is in root coordinates: subtract the offsets from the root down to this view.
  for (const View* v = this; v->superview_; v = v->superview_) {
    // The offsets are plain sums, so walking upwards gives the same total as walking down.
    p.x -= v->frame_.origin.x - v->boundsOrigin_.x;
    p.y -= v->frame_.origin.y - v->boundsOrigin_.y;
  }
  return p;
}

Rect View::convertRectTo(const Rect& r, const View* to) const {
  Point o = convertPointTo(r.origin, to);
  return Rect(o, r.size);
}

void View::sizeToFit() {
  Size s = sizeThatFits(frame_.size);
  setFrame(Rect(frame_.origin, s));
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the call, so that a setNeedsLayout() made during layoutSubviews() survives
    // for the next pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Subviews follow their parent because its layout may resize and so mark them. The list is
  // copied since their layout may change it.
  auto subs = subviews_;
  for (auto& s : subs) s->layoutIfNeeded();
}

ViewPtr View::snapshotView(bool) const {
  // The result is a plain View with one image: it has no subviews and does not follow later
  // changes.
  auto snap = std::make_shared<View>(frame_);
  snap->layer().contents = renderToImage(*this, Screen::main().scale());
  return snap;
}

EdgeInsets View::safeAreaInsets() const { return window() ? Screen::main().safeAreaInsets() : EdgeInsets{}; }

// At a controller's root view the chain turns to the controller, so the superview is not asked
// directly from here.
Responder* View::nextResponder() const {
  if (controller_) return controller_;
  return superview_;
}

ViewController* View::viewController() const { return controller_; }

// Apart from type and frame, a property is listed only when it differs from its default, which
// keeps tree dumps short.
std::string View::describe() const {
  std::string s = typeName() + " frame=" + toString(frame_);
  if (tag_) s += " tag=" + std::to_string(tag_);
  if (hidden_) s += " hidden";
  if (alpha_ != 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " alpha=%.3g", alpha_);
    s += buf;
  }
  if (backgroundColor_) s += " bg=" + backgroundColor_->description();
  if (!userInteractionEnabled_) s += " no-interaction";
  if (layer_.contents) s += " contents=" + (layer_.contents->sourceName().empty() ? std::string("image") : layer_.contents->sourceName());
  if (layer_.cornerRadius) s += " radius=" + std::to_string(layer_.cornerRadius);
  if (!recognizers_.empty()) s += " tap";
  if (!accessibilityLabel_.empty()) s += " label=\"" + accessibilityLabel_ + "\"";
  return s;
}

}  // namespace platform::ui
