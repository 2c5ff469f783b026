// Until the Pelunet client is linked in, every call that would reach it answers as an adapter with nothing
// to hand over: pre-login and page taps with no dictionary, verification with the mapped "(null)" code.
#include "tessel_login_ios_sdk/PJTessel.h"

#include "platform/dispatch/dispatch.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

void PJTessel::pelunonce(const std::string& clientId, const std::string& clientSecret) {}

void PJTessel::pjPreLogin(double seconds, Completion completion) {
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void PJTessel::doLogin(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                       Completion completion) {
  aController = std::move(controller);
  // No page without the client: the first agreed tap would hand over the stored answer, which is none.
  platform::dispatch::mainQueue().async([completion = std::move(completion)] {
    if (completion) completion(platform::Value());
  });
}

void PJTessel::doLoginPopup(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                            Completion completion) {
  doLogin(std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void PJTessel::pjSecondPOPUPGetToken(bool getToken) {}

void PJTessel::pjVerificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                          Completion completion) {
  platform::Value answer = platform::Value::object();
  answer["resultCode"] = ToolMethod::mapResultcode("(null)", "PJ");
  platform::dispatch::mainQueue().async([completion = std::move(completion), answer] {
    if (completion) completion(answer);
  });
}

void PJTessel::pjCloseLoginController() { resultCompleted = false; }

void PJTessel::pjSetPrintLoggerEnable(bool enable) {}

void PJTessel::pjClearLoginCache() {}

void PJTessel::pjOtherBtn() {
  if (auto d = lockDelegate(); d && d->pjOtherLogclick) d->pjOtherLogclick();
}

void PJTessel::pjDismiss() {
  if (auto d = lockDelegate(); d && d->pjCloseButtonClick) d->pjCloseButtonClick();
}

}  // namespace tessel
