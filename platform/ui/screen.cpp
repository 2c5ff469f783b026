/*
 * Holds the simulated screen, device and application as three process-wide objects, each made on
 * first use and kept until the process ends. Pages read them, applyScreenProfile overwrites the
 * values a profile names, and resetScreen puts all three back. A rotation requested by selector
 * name passes from the device to the application's status bar orientation.
 */
#include "platform/ui/screen.h"

#include "platform/ui/presentation_engine.h"
#include "platform/ui/window.h"

namespace platform::ui {

Screen& Screen::main() {
  static auto* s = new Screen();
  return *s;
}

Device& Device::current() {
  static auto* d = new Device();
  return *d;
}

bool Device::respondsToSelector(const std::string& selector) const {
  if (selector == "setOrientation:") return answersSetOrientation_;
  return selector == "orientation";
}

// "orientation" is answered with true but has no effect here. The request is recorded even for an
// orientation the interface does not follow: 2 changes the device and leaves the status bar as it
// was.
bool Device::performSelector(const std::string& selector, const Value& argument) {
  if (!respondsToSelector(selector)) return false;
  if (selector == "setOrientation:") {
    int o = static_cast<int>(lenientInteger(argument));
    requests_.push_back(o);
    orientation_ = o;
    // The interface follows a rotation it can take (portrait and the two landscapes).
    if (o == kDevicePortrait) Application::shared().setStatusBarOrientation(kOrientationPortrait);
    else if (o == kDeviceLandscapeLeft) Application::shared().setStatusBarOrientation(kOrientationLandscapeRight);
    else if (o == kDeviceLandscapeRight) Application::shared().setStatusBarOrientation(kOrientationLandscapeLeft);
  }
  return true;
}

void Device::reset() {
  orientation_ = kDevicePortrait;
  answersSetOrientation_ = true;
  requests_.clear();
}

Application& Application::shared() {
  static auto* a = new Application();
  return *a;
}

Rect Application::statusBarFrame() const { return Rect(0, 0, Screen::main().bounds().width(), statusBarHeight()); }

// The raw pointer does not keep the window alive; hold keyWindowPtr for that.
Window* Application::keyWindow() const { return keyWindow_.lock().get(); }
std::shared_ptr<Window> Application::keyWindowPtr() const { return keyWindow_.lock(); }

void Application::reset() {
  statusBarHeight_ = 20;
  statusBarStyle_ = StatusBarStyle::Default;
  statusBarHidden_ = false;
  statusBarOrientation_ = kOrientationPortrait;
  // The list is emptied before the windows are taken apart, so code run by the teardown finds
  // neither windows nor a key window.
  auto windows = std::move(windows_);
  windows_.clear();
  keyWindow_.reset();
  openedURLs_.clear();
  for (auto& w : windows) {
    w->setRootViewController(nullptr);
    // A copy, because removing a subview changes the window's own list.
    auto subs = w->subviews();
    for (auto& s : subs) s->removeFromSuperview();
  }
}

void applyScreenProfile(const Value& p) {
  if (!p.is_object()) return;
  Screen& s = Screen::main();
  const Value& scr = get(p, "screen");
  // Starts from the current bounds, so a profile with only width 414 turns 375 by 667 into 414 by
  // 667.
  Rect b = s.bounds();
  if (auto w = doubleOf(get(scr, "width"))) b.size.width = *w;
  if (auto h = doubleOf(get(scr, "height"))) b.size.height = *h;
  s.setBounds(b);
  if (auto sc = doubleOf(get(scr, "scale"))) s.setScale(*sc);
  if (auto h = doubleOf(get(p, "status_bar_height"))) Application::shared().setStatusBarHeight(*h);
  const Value& sa = get(p, "safe_area");
  if (sa.is_object()) {
    EdgeInsets e = s.safeAreaInsets();
    if (auto v = doubleOf(get(sa, "top"))) e.top = *v;
    if (auto v = doubleOf(get(sa, "left"))) e.left = *v;
    if (auto v = doubleOf(get(sa, "bottom"))) e.bottom = *v;
    if (auto v = doubleOf(get(sa, "right"))) e.right = *v;
    s.setSafeAreaInsets(e);
  }
  // Set directly, so it is not recorded as a request and the status bar orientation stays.
  if (auto o = integerOf(get(p, "orientation"))) Device::current().setOrientationForTesting(static_cast<int>(*o));
}

void resetScreen() {
  Screen& s = Screen::main();
  s.setBounds(Rect(0, 0, 375, 667));
  s.setScale(2);
  s.setSafeAreaInsets(EdgeInsets{20, 0, 0, 0});
  Device::current().reset();
  // Pending transitions are dropped before the windows and their controllers are detached.
  PresentationEngine::instance().reset();
  Application::shared().reset();
}

}  // namespace platform::ui
