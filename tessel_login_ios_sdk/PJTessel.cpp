// Until the Pelunet client is linked in, every call that would reach it answers as an adapter with nothing
// to hand over: pre-login and later taps with no dictionary, verification with the mapped "(null)" code.
// The pages and their tap rules are those every aggregator-page adapter shares.
#include "tessel_login_ios_sdk/PJTessel.h"

#include "platform/dispatch/dispatch.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

using platform::Value;

PJTessel::PJTessel() {
  events_ = AdapterEvents::of(&delegate, &pjTesselDelegate::pjTesselLogclick,
                              &pjTesselDelegate::pjSecondPUPUPTesselLogclick, &pjTesselDelegate::pjOtherLogclick,
                              &pjTesselDelegate::pjCloseButtonClick, &pjTesselDelegate::pjUncheckPrivacy,
                              &pjTesselDelegate::pjPrivacyAgreementBoxStatus,
                              &pjTesselDelegate::pjCloseLoginControllerCompleted);
}

void PJTessel::pelunonce(const std::string& clientId, const std::string& clientSecret) {}

void PJTessel::pjPreLogin(double seconds, Completion completion) {
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(Value());
  });
}

void PJTessel::doLogin(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                       Completion completion) {
  openPage(Layout::fullScreen, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void PJTessel::doLoginPopup(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                            Completion completion) {
  openPage(Layout::popup, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

CarrierPageItems PJTessel::pageItems() const { return CarrierPageItems::pelunet(pjPreloginResult); }

Value PJTessel::secondConfirmPayload() const {
  return Value{{"title", kPJSecondConfirmTitle}, {"url", ToolMethod::carrierTermsPageUrl("PJ")}};
}

void PJTessel::fetchForTap(double getTokenTimeout, Completion completion) {
  pjPreLogin(getTokenTimeout, std::move(completion));
}

void PJTessel::pjSecondPOPUPGetToken(bool getToken) { answerSecondConfirmation(getToken); }

void PJTessel::pjVerificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                          Completion completion) {
  Value answer = Value::object();
  answer["resultCode"] = ToolMethod::mapResultcode("(null)", "PJ");
  platform::dispatch::mainQueue().async([completion = std::move(completion), answer] {
    if (completion) completion(answer);
  });
}

void PJTessel::pjCloseLoginController() { closePage(); }

void PJTessel::pjSetPrintLoggerEnable(bool enable) {}

void PJTessel::pjClearLoginCache() {}

void PJTessel::pjOtherBtn() { events_.otherLogin(); }

void PJTessel::pjDismiss() { events_.closeButton(); }

}  // namespace tessel
