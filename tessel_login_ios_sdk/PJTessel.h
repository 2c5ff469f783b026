// The facade's bridge to the second carrier's client (Pelunet): registration, pre-login, the aggregator's
// login pages with the first-tap rule, verification, closing, the console switch and the login cache.
// Page events reach the facade through pjTesselDelegate. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselAuthPageAdapter.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// Page events for the facade; an unset member is an event the receiver does not take.
struct pjTesselDelegate {
  std::function<void()> pjTesselLogclick;
  std::function<void(const platform::Value&)> pjSecondPUPUPTesselLogclick;  // {"title", "url"}
  std::function<void()> pjOtherLogclick;
  std::function<void()> pjCloseButtonClick;
  std::function<void()> pjUncheckPrivacy;
  std::function<void(bool)> pjPrivacyAgreementBoxStatus;
  std::function<void()> pjCloseLoginControllerCompleted;
};

// The Pelunet terms title sent with pjSecondPUPUPTesselLogclick, whatever the page's language.
inline constexpr const char* kPJSecondConfirmTitle = "Pelunet统一认证服务条款";

class PJTessel final : public TesselAuthPageAdapter, public std::enable_shared_from_this<PJTessel> {
 public:
  PJTessel();

  std::weak_ptr<pjTesselDelegate> delegate;  // the facade

  // Registers the client with the backend's credentials.
  void pelunonce(const std::string& clientId, const std::string& clientSecret);
  // Pre-login (the client's login) with `seconds`; `completion` runs once on the main queue with the
  // normalised answer {"resultCode" (100 -> 0), "resultMsg", "resultSeq", "resultData" (parsed)}.
  void pjPreLogin(double seconds, Completion completion);
  // The full-screen and pop-up login pages; `completion` runs once per agreed tap.
  void doLogin(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
               Completion completion);
  void doLoginPopup(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                    Completion completion);
  // The host's answer in second-confirmation mode.
  void pjSecondPOPUPGetToken(bool getToken);
  // Verification; `completion` runs once with an already mapped {"resultCode", "resultMsg", "encrypt"}.
  void pjVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion);
  // Dismisses the page this adapter presented (pjCloseLoginControllerCompleted when it is gone) and
  // restarts the first-tap rule. True when that event follows: after any login call, also when no page is up.
  bool pjCloseLoginController();
  void pjSetPrintLoggerEnable(bool enable);
  void pjClearLoginCache();
  // Actions of the page's custom-area buttons.
  void pjOtherBtn();
  void pjDismiss();

  // The carrier's names of the shared page state.
  platform::Value& pjPreloginResult = preloginResult;  // the last normalised login answer, failures included
  bool& pjSecondPOPUP = secondPOPUP;
  unsigned& pjPresentDismissDirection = presentDismissDirection;

 protected:
  CarrierPageItems pageItems() const override;
  platform::Value secondConfirmPayload() const override;
  // A later agreed tap: a login with the get-token time-out, started at once.
  void fetchForTap(double getTokenTimeout, Completion completion) override;

 public:
  // A login answer as the facade gets it: "resultCode" (the number 100 becomes 0; anything else, the text
  // "100" included, stays), "resultMsg", "resultSeq", and "resultData" parsed when it is a JSON object text.
  static platform::Value normalisedAnswer(const platform::Value& answer);

 private:
  // One login with `seconds`: the answer normalised, stored and handed over on the main queue, then the
  // client's login cache cleared.
  void runLogin(double seconds, Completion completion);
};

}  // namespace tessel
