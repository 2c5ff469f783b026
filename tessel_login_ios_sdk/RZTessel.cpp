// Until the Razotel client is linked in, every call that would reach it answers as an adapter with nothing
// to hand over: pre-login and page taps with no dictionary, verification with the mapped "(null)" code.
#include "tessel_login_ios_sdk/RZTessel.h"

#include "platform/dispatch/dispatch.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

void RZTessel::raviskonce(const std::string& clientId, const std::string& clientSecret) {}

void RZTessel::qwPreLogin(double seconds, Completion completion) {
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void RZTessel::qwOpenAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                              Completion completion) {
  aController = std::move(controller);
  // No page without the client: the first agreed tap would hand over the stored answer, which is none.
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void RZTessel::qwPopupAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                               Completion completion) {
  qwOpenAuthPage(std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void RZTessel::rzSecondPOPUPGetToken(bool getToken) {}

void RZTessel::rzVerificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                         Completion completion) {
  platform::Value answer = platform::Value::object();
  answer["resultCode"] = ToolMethod::mapResultcode("(null)", "RZ");
  platform::dispatch::mainQueue().async([completion = std::move(completion), answer] {
    if (completion) completion(answer);
  });
}

void RZTessel::rzCloseLoginController() { resultCompleted = false; }

void RZTessel::rzSetPrintLoggerEnable(bool enable) {}

bool RZTessel::rzIsCellularDataEnable() { return false; }

void RZTessel::rzOtherBtn() {
  if (auto d = lockDelegate(); d && d->rzOtherLogclick) d->rzOtherLogclick();
}

void RZTessel::rzDismiss() {
  if (auto d = lockDelegate(); d && d->rzCloseButtonClick) d->rzCloseButtonClick();
}

}  // namespace tessel
