// The facade's bridge to the third carrier's client (Razotel): registration, pre-login, the aggregator's
// login pages with the first-tap rule, verification, closing, the console switch and the cellular check.
// Page events reach the facade through rzTesselDelegate. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// Page events for the facade; an unset member is an event the receiver does not take.
struct rzTesselDelegate {
  std::function<void()> rzTesselLogclick;
  std::function<void(const platform::Value&)> rzSecondPUPUPTesselLogclick;  // {"title", "url"}
  std::function<void()> rzOtherLogclick;
  std::function<void()> rzCloseButtonClick;
  std::function<void()> rzUncheckPrivacy;
  std::function<void(bool)> rzPrivacyAgreementBoxStatus;
  std::function<void()> rzCloseLoginControllerCompleted;
};

class RZTessel : public std::enable_shared_from_this<RZTessel> {
 public:
  std::weak_ptr<rzTesselDelegate> delegate;  // the facade

  // Registers the client with the backend's credentials.
  void raviskonce(const std::string& clientId, const std::string& clientSecret);
  // Pre-login with a total time-out of `seconds`; `completion` runs once on the main queue with the
  // gateway's answer, or {"result", "msg", "operatorType": "RZ"} on failure.
  void qwPreLogin(double seconds, Completion completion);
  // The full-screen and pop-up login pages; `completion` runs once per agreed tap.
  void qwOpenAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                      Completion completion);
  void qwPopupAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                       Completion completion);
  // The host's answer in second-confirmation mode.
  void rzSecondPOPUPGetToken(bool getToken);
  // Verification; `completion` runs once with an already mapped {"resultCode", "resultMsg", "encrypt"}.
  void rzVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion);
  // Dismisses the page this adapter presented (rzCloseLoginControllerCompleted when done).
  void rzCloseLoginController();
  void rzSetPrintLoggerEnable(bool enable);
  bool rzIsCellularDataEnable();
  // Actions of the page's custom-area buttons.
  void rzOtherBtn();
  void rzDismiss();

  // State shared with the pages and tap handlers.
  platform::Value rzPreloginResult;  // the last successful pre-login answer; null until then
  ViewControllerPtr aController;
  bool rzSecondPOPUP = false;
  bool resultCompleted = false;
  unsigned rzPresentDismissDirection = 0;
  bool isPresnted = false;
  std::shared_ptr<AllScreenController> allVC;

 protected:
  std::shared_ptr<rzTesselDelegate> lockDelegate() const { return delegate.lock(); }
};

}  // namespace tessel
