// Test helpers for pages: tap controls, points and links, move the virtual clock, find views, dump a tree.
// Part of the library so that every test and the demo use the same ones. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform::ui::testing {

// Resets the screen (375 × 667, scale 2, 20-point status bar, or `profile` through applyScreenProfile),
// the application (windows, status bar, opened URLs), the device, the posted accessibility notifications,
// and switches the virtual clock on.
void resetEnvironment(const Value& profile = nullptr);
// A key window with `root` as root view controller (its view loaded and shown).
std::shared_ptr<class Window> showInWindow(const ViewControllerPtr& root);

// Fires a control directly, wherever it is (nothing when it or a superview is disabled, hidden or not
// interactive); true when it sent. For a control that is deliberately not on screen: a page test taps with
// tapAsUser, which sees what lies over the control.
bool tap(Control& control);
// Taps `control` as a finger does: at the centre of its frame, in the key window, through hit-testing. The
// topmost view that takes touches there takes the tap (as tapAt delivers it); true only when that is the
// control itself (or a view inside it that no other control lies between) and the control sent. False
// when the control is not in the key window, is disabled, lies outside its superviews' bounds, or another
// view (an overlay, a sibling in front) takes the touch.
bool tapAsUser(Control& control);
// Taps the point (in `root`'s coordinates): the deepest view under it takes it: an enabled control sends
// its touch-up-inside, a text view a link under the point, else the nearest tap recogniser up the tree.
// Returns the view hit (null when nothing was).
View* tapAt(View& root, Point point);
// Taps the character at UTF-16 `index` of a text view; true when it was a link.
bool tapLink(TextView& textView, std::size_t index);
// Taps the first occurrence of `text` in the text view (its first character); false when absent.
bool tapText(TextView& textView, const std::string& text);

// Moves the virtual clock by `seconds`, running what falls due (dispatch::advance); `settle` runs the
// main-queue work that is due now.
void advance(double seconds);
void settle();

// Depth-first, the view itself first.
View* findByTag(View& root, long tag);
template <typename T>
std::vector<T*> findAll(View& root) {
  std::vector<T*> out;
  std::function<void(View&)> walk = [&](View& v) {
    if (auto* t = dynamic_cast<T*>(&v)) out.push_back(t);
    for (auto& s : v.subviews()) walk(*s);
  };
  walk(root);
  return out;
}
template <typename T>
T* findFirst(View& root) {
  auto all = findAll<T>(root);
  return all.empty() ? nullptr : all.front();
}
// The first label/button/text view whose text (or current title) equals `text`.
View* findByText(View& root, const std::string& text);

// The tree, one view per line, indented by depth (for failure messages).
std::string dump(const View& root);
// The controller on top of the key window (following presented controllers), or null.
ViewController* topViewController();

}  // namespace platform::ui::testing
