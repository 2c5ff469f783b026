// The aggregator's full-screen login page for the second and third carriers: the custom area beneath,
// then the masked number, the login button and the privacy area, drawn from its RZAuthViewModel. An
// accepted login tap holds the button for one second, so at most one tap a second reaches the adapter.
#pragma once

#include <memory>

#include "platform/ui/animation.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageBase.h"

namespace tessel {

// How long the login button stays held after an accepted tap.
inline constexpr double kAuthButtonHoldSeconds = 1.0;

class AllScreenController : public RZAuthPageBase {
 public:
  void viewDidLoad() override;
  // Ignored while the button is held; otherwise holds it, reports the tap dictionary and ends the hold
  // 1.0 s later on the main run loop.
  void authButton(platform::ui::Button& sender) override;
  // Ends the login button's hold.
  void delayMethod();
  std::string typeName() const override { return "AllScreenController"; }

 protected:
  void holdEnded() override;

 private:
  std::shared_ptr<platform::ui::DelayedCall> hold_;
};

}  // namespace tessel
