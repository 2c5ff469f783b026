// Until the Korvanet client is linked in, every call that would reach it answers as an adapter with nothing
// to hand over: pre-login and the page with no dictionary, verification with the mapped "(null)" code.
#include "tessel_login_ios_sdk/KVTessel.h"

#include "platform/dispatch/dispatch.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

KVTessel::KVTessel() {
  events_ = AdapterEvents::of(&delegate, &kvTesselDelegate::kvTesselLogclick,
                              &kvTesselDelegate::kvSecondPUPUPTesselLogclick, &kvTesselDelegate::kvOtherLogclick,
                              &kvTesselDelegate::kvCloseButtonClick, &kvTesselDelegate::kvUncheckPrivacy,
                              &kvTesselDelegate::kvPrivacyAgreementBoxStatus,
                              &kvTesselDelegate::kvCloseLoginControllerCompleted);
}

void KVTessel::korvanonce(const std::string& clientId, const std::string& clientSecret) {}

void KVTessel::showImplicitLogin(double seconds, Completion completion) {
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void KVTessel::getTokenExp(ViewControllerPtr controller, ClickLogConfigPtr config,
                           const std::string& rawOperatorStr, double getTokenTimeout, Completion completion) {
  aController = std::move(controller);
  allrawOperator = rawOperatorStr;
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void KVTessel::kvSecondPOPUPGetToken(bool getToken) {
  if (kvSecondPOPUP && kvLoginEvent) kvLoginEvent(getToken);
}

void KVTessel::kvVerificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                         Completion completion) {
  platform::Value answer = platform::Value::object();
  answer["resultCode"] = ToolMethod::mapResultcode("(null)", "KV");
  platform::dispatch::mainQueue().async([completion = std::move(completion), answer] {
    if (completion) completion(answer);
  });
}

void KVTessel::kvCloseLoginController() { closeOwnPage(); }

void KVTessel::kvSetPrintLoggerEnable(bool enable) {}

void KVTessel::kvClearLoginCache() {}

void KVTessel::otherBtn() { events_.otherLogin(); }

void KVTessel::kvDismiss() { events_.closeButton(); }

}  // namespace tessel
