/*
 * Simulates touches and time on a headless view tree by calling controls, text views and tap
 * recognisers directly, so their actions have run by the time a helper returns. A test normally
 * resets the environment, shows a controller in a window, then taps, moves the clock and searches
 * or dumps the tree. The key window is shared state: showInWindow sets it, and tapAsUser and
 * topViewController read it.
 */
#include "platform/ui/testing.h"

#include <functional>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace platform::ui::testing {

namespace dispatch = platform::dispatch;

void resetEnvironment(const Value& profile) {
  dispatch::setVirtualClock(true);
  resetScreen();
  resetAccessibilityNotifications();
  // Must follow resetScreen: members the profile lacks keep their current value, which would
  // otherwise be left over from an earlier test.
  applyScreenProfile(profile);
}

std::shared_ptr<Window> showInWindow(const ViewControllerPtr& root) {
  auto w = Window::make();
  w->setRootViewController(root);
  w->makeKeyAndVisible();
  return w;
}

bool tap(Control& control) {
  if (!control.isEnabled() || control.isHidden() || !control.isUserInteractionEnabled()) return false;
  for (View* v = control.superview(); v; v = v->superview())
    if (v->isHidden() || !v->isUserInteractionEnabled()) return false;
  control.tap();
  return true;
}

bool tapAsUser(Control& control) {
  Window* key = Application::shared().keyWindow();
  if (!key || control.window() != key) return false;
  // The control's action may drop the last other reference to it; this one keeps it alive until
  // the function returns.
  auto keep = control.weak_from_this().lock();
  const Rect b = control.bounds();
  // Bounds at (0, 0) sized 100 × 40 give (50, 20), then converted to root coordinates, which are
  // the key window's here.
  const Point centre = control.convertPointTo(Point{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2},
                                              nullptr);
  View* hit = key->hitTest(centre);
  if (!hit) return false;
  // Climbs to the nearest control, so a hit on a label inside a button counts as the button, while
  // another control in between stops the climb and counts as covering it.
  View* v = hit;
  while (v && v != &control && !dynamic_cast<Control*>(v)) v = v->superview();
  if (v != &control) {
    tapAt(*key, centre);  // the finger's tap goes to whatever took it
    return false;
  }
  if (!control.isEnabled()) return false;
  control.tap();
  return true;
}

View* tapAt(View& root, Point point) {
  View* hit = root.hitTest(point);
  if (!hit) return nullptr;
  auto keep = hit->weak_from_this().lock();
  Point local = hit->convertPointFrom(point, &root);
  if (auto* c = dynamic_cast<Control*>(hit)) {
    if (c->isEnabled()) {
      c->tap();
      return hit;
    }
  }
  if (auto* tv = dynamic_cast<TextView*>(hit)) {
    if (tv->tapAt(local)) return hit;
  }
  Point inRoot = root.convertPointTo(point, nullptr);
  for (View* v = hit; v; v = v->superview()) {
    for (auto& r : v->gestureRecognizers()) {
      if (r->enabled) {
        // The copied pointer keeps the recogniser alive if its action removes it from the view;
        // returning straight afterwards avoids using an iterator that such a change invalidated.
        auto rec = r;
        rec->recognize(inRoot);
        return hit;
      }
    }
  }
  return hit;
}

bool tapLink(TextView& tv, std::size_t index) { return tv.tapCharacter(index); }

bool tapText(TextView& tv, const std::string& text) {
  Range r = tv.attributedText().find(text);
  if (!r.found()) return false;
  // Only the first character is tapped, so false can also mean the text was found but does not
  // start in a link.
  return tv.tapCharacter(r.location);
}

void advance(double seconds) { dispatch::advance(dispatch::seconds(seconds)); }
// A zero duration runs what is due without moving the clock forward.
void settle() { dispatch::runFor(dispatch::Duration::zero()); }

View* findByTag(View& root, long tag) { return root.viewWithTag(tag); }

View* findByText(View& root, const std::string& text) {
  View* found = nullptr;
  std::function<void(View&)> walk = [&](View& v) {
    // Ends the walk after the first match, since later siblings are still visited.
    if (found) return;
    if (auto* l = dynamic_cast<Label*>(&v); l && l->text() == text) found = &v;
    else if (auto* b = dynamic_cast<Button*>(&v); b && b->currentTitle() == text) found = &v;
    else if (auto* t = dynamic_cast<TextView*>(&v); t && t->text() == text) found = &v;
    for (auto& s : v.subviews()) walk(*s);
  };
  walk(root);
  return found;
}

std::string dump(const View& root) {
  std::string out;
  std::function<void(const View&, int)> walk = [&](const View& v, int depth) {
    out.append(static_cast<std::size_t>(depth * 2), ' ');
    out += v.describe();
    if (auto* vc = v.viewController()) out += " <" + vc->typeName() + ">";
    out += "\n";
    for (auto& s : v.subviews()) walk(*s, depth + 1);
  };
  walk(root, 0);
  return out;
}

ViewController* topViewController() {
  Window* w = Application::shared().keyWindow();
  return w ? w->topViewController() : nullptr;
}

}  // namespace platform::ui::testing
