/*
 * Holds the login page's window settings. Some const getters replace an unset or out-of-range
 * value and store the result in mutable fields, so a read can change the object.
 */
#include "korvanet_client/ui/KQWindowConfiguration.h"

#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;

KQWindowConfiguration::KQWindowConfiguration() : controllerSize_(ui::Screen::main().bounds().size) {}

void KQWindowConfiguration::setWindowMode(bool on) {
  windowMode_ = on;
  // Overwrites an earlier scale, so a custom one has to follow this call; switching off leaves the
  // scale alone.
  if (on) windowSizeScale_ = ui::Size{0.8, 0.5};
}

double KQWindowConfiguration::cornerRadius() const {
  if (windowMode_ && cornerRadius_ == 0) cornerRadius_ = 10;
  return cornerRadius_;
}

ui::Size KQWindowConfiguration::windowSizeScale() const {
  auto fraction = [](double f) { return f > 0 && f <= 1; };
  // One bad side replaces both: (1.2, 0.6) becomes (0.8, 0.5) in window mode.
  if (!fraction(windowSizeScale_.width) || !fraction(windowSizeScale_.height)) {
    windowSizeScale_ = windowMode_ ? ui::Size{0.8, 0.5} : ui::Size{1, 1};
  }
  return windowSizeScale_;
}

void KQWindowConfiguration::setControllerSize(ui::Size s) {
  if (s.width > 0 && s.height > 0) controllerSize_ = s;
}

double KQWindowConfiguration::authWindowAlpha() const {
  if (windowMode_ && authWindowAlpha_ == 0) authWindowAlpha_ = 0.3;
  return authWindowAlpha_;
}

}  // namespace korvanet
