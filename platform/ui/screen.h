// The screen, the status bar, the device orientation and safe-area insets: values a test or the device
// profile sets, read by pages. Defaults: a 375 × 667 screen at scale 2 with a 20-point status bar.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

class Screen {
 public:
  static Screen& main();
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& b) { bounds_ = b; }
  double scale() const { return scale_; }
  void setScale(double s) { scale_ = s > 0 ? s : 1; }
  EdgeInsets safeAreaInsets() const { return safeArea_; }
  void setSafeAreaInsets(const EdgeInsets& e) { safeArea_ = e; }

 private:
  Rect bounds_{0, 0, 375, 667};
  double scale_ = 2;
  EdgeInsets safeArea_{20, 0, 0, 0};
};

// Device orientations with the platform's values.
enum DeviceOrientation : int {
  kDeviceUnknown = 0, kDevicePortrait = 1, kDevicePortraitUpsideDown = 2, kDeviceLandscapeLeft = 3,
  kDeviceLandscapeRight = 4, kDeviceFaceUp = 5, kDeviceFaceDown = 6
};

class Device {
 public:
  static Device& current();
  int orientation() const { return orientation_; }
  // Whether the device object answers a selector looked up by name ("setOrientation:" by default yes).
  bool respondsToSelector(const std::string& selector) const;
  // Calls a selector by name with one argument; false when the device does not answer it.
  bool performSelector(const std::string& selector, const Value& argument);
  // Tests: make "setOrientation:" unanswered, and read the orientations set by name, in order.
  void setAnswersSetOrientation(bool on) { answersSetOrientation_ = on; }
  const std::vector<int>& orientationRequests() const { return requests_; }
  void setOrientationForTesting(int o) { orientation_ = o; }
  void reset();

 private:
  int orientation_ = kDevicePortrait;
  bool answersSetOrientation_ = true;
  std::vector<int> requests_;
};

class Window;

// The application: status bar, windows, opened URLs.
class Application {
 public:
  static Application& shared();

  // The status bar frame: (0, 0, screen width, height); zero height while hidden.
  Rect statusBarFrame() const;
  double statusBarHeight() const { return statusBarHidden_ ? 0 : statusBarHeight_; }
  void setStatusBarHeight(double h) { statusBarHeight_ = h; }
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle s) { statusBarStyle_ = s; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h) { statusBarHidden_ = h; }
  int statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(int o) { statusBarOrientation_ = o; }

  // The key window (null when there is none) and every window made.
  Window* keyWindow() const;
  std::shared_ptr<Window> keyWindowPtr() const;
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }

  // The app asked to open a URL outside (a text view's link, say); recorded, never opened.
  void openURL(const std::string& url) { openedURLs_.push_back(url); }
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  // Back to the defaults (windows closed, 20-point status bar, portrait, style 0); for tests.
  void reset();

 private:
  friend class Window;
  double statusBarHeight_ = 20;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  bool statusBarHidden_ = false;
  int statusBarOrientation_ = kOrientationPortrait;
  std::vector<std::shared_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  std::vector<std::string> openedURLs_;
};

// Applies a device profile's screen: {"screen": {"width", "height", "scale"}, "status_bar_height",
// "safe_area": {"top", "left", "bottom", "right"}, "orientation"}; members that are missing keep their value.
void applyScreenProfile(const Value& profile);
// Screen, status bar, device and windows back to the defaults.
void resetScreen();

}  // namespace platform::ui
