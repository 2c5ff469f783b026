// How Korvanet's login page is presented: full screen or bottom sheet with a slide from one edge, or a
// centred window inside the page. Filled from the page description by KQLoginCarrierConfiguration.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/view_controller.h"

namespace korvanet {

class KQWindowConfiguration {
 public:
  // Scale (1, 1), controller size = the main screen's size.
  KQWindowConfiguration();

  bool windowMode() const { return windowMode_; }
  // YES also sets the window scale to (0.8, 0.5).
  void setWindowMode(bool on);
  // In window mode a stored 0 becomes 10 (stored).
  double cornerRadius() const;
  void setCornerRadius(double r) { cornerRadius_ = r; }
  // The stored pair when both fractions lie in (0, 1]; otherwise (0.8, 0.5) in window mode or (1, 1),
  // stored and returned.
  platform::ui::Size windowSizeScale() const;
  void setWindowSizeScale(platform::ui::Size s) { windowSizeScale_ = s; }
  platform::ui::Size controllerSize() const { return controllerSize_; }
  // Taken only when both sides are greater than 0.
  void setControllerSize(platform::ui::Size s);
  // In window mode a stored 0 becomes 0.3 (stored).
  double authWindowAlpha() const;
  void setAuthWindowAlpha(double a) { authWindowAlpha_ = a; }

  unsigned long direction = 0;  // 0 bottom, 1 right, 2 top, 3 left, other: no slide
  platform::ui::StatusBarStyle statusBarStyle = platform::ui::StatusBarStyle::Default;
  int orientation = 0;  // interface orientation; 0: the current one
  platform::ui::ModalTransitionStyle modalTransitionStyle = platform::ui::ModalTransitionStyle::CoverVertical;
  platform::ui::ModalPresentationStyle modalPresentationStyle =
      platform::ui::ModalPresentationStyle::FullScreen;

  // Orientation 3 or 4.
  bool isLandscape() const { return orientation == 3 || orientation == 4; }

 private:
  bool windowMode_ = false;
  mutable double cornerRadius_ = 0;
  mutable platform::ui::Size windowSizeScale_{1, 1};
  platform::ui::Size controllerSize_;
  mutable double authWindowAlpha_ = 0;
};

}  // namespace korvanet
