// The facade's bridge to the third carrier's client (Razotel): registration, pre-login, the aggregator's
// login pages with the first-tap rule, verification, closing, the console switch and the cellular check.
// Page events reach the facade through rzTesselDelegate; the pages, the tap rules and the slides are
// those every aggregator-page adapter shares (TesselAuthPageAdapter). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselAuthPageAdapter.h"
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

// The terms title sent with rzSecondPUPUPTesselLogclick, whatever the page's language.
inline constexpr const char* kRZSecondConfirmTitle = "Razotel统一认证服务条款";

class RZTessel final : public TesselAuthPageAdapter, public std::enable_shared_from_this<RZTessel> {
 public:
  RZTessel();

  std::weak_ptr<rzTesselDelegate> delegate;  // the facade

  // Registers the client with the backend's credentials (again on every accepted init).
  void raviskonce(const std::string& clientId, const std::string& clientSecret);
  // Pre-login with a total time-out of `seconds`, started on a later turn of the main loop; `completion`
  // runs once on the main queue with the gateway's answer (also kept as rzPreloginResult), or
  // {"result", "msg", "operatorType": "RZ"} on failure.
  void qwPreLogin(double seconds, Completion completion);
  // The full-screen and pop-up login pages, presented by `controller`; `completion` runs once per agreed
  // tap: the first ticked tap since the last close hands out rzPreloginResult (nothing when there is
  // none), later ones run a fresh pre-login with `getTokenTimeout`.
  void qwOpenAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                      Completion completion);
  void qwPopupAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                       Completion completion);
  // The host's answer in second-confirmation mode: YES ticks the full-screen page's box and hands out.
  void rzSecondPOPUPGetToken(bool getToken);
  // Verification, started at once; `completion` runs once on the main queue with an already mapped
  // {"resultCode", "resultMsg"} (+ "encrypt" on success).
  void rzVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion);
  // Dismisses the page this adapter presented (rzCloseLoginControllerCompleted when it is gone) and
  // restarts the first-tap rule. Never dismisses a controller the adapter did not present. True when that
  // event follows: after any login call, also when no page is up.
  bool rzCloseLoginController();
  void rzSetPrintLoggerEnable(bool enable);
  bool rzIsCellularDataEnable();
  // Actions of the page's custom-area buttons; neither closes the page.
  void rzOtherBtn();
  void rzDismiss();

  // The carrier's names of the shared page state.
  platform::Value& rzPreloginResult = preloginResult;  // the last successful pre-login answer
  bool& rzSecondPOPUP = secondPOPUP;
  unsigned& rzPresentDismissDirection = presentDismissDirection;

 protected:
  CarrierPageItems pageItems() const override;
  platform::Value secondConfirmPayload() const override;
  // A later agreed tap: a pre-login with the get-token time-out on a later turn of the main loop.
  void fetchForTap(double getTokenTimeout, Completion completion) override;

 private:
  // One pre-login with total time-out `seconds`; the answer is stored on success. `withOperator` adds
  // "operatorType" "RZ" to a failure (the host's pre-login).
  void runPreLogin(double seconds, bool withOperator, Completion completion);
};

}  // namespace tessel
