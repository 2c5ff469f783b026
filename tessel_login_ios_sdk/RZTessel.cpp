// The Razotel adapter. Every pre-login is made the same way (a default time-out model whose total is the
// caller's time-out); the adapter adds no time-out and no error of its own. The pages are assembled by
// the aggregator's page assembly; the tap rules are those every aggregator-page adapter shares.
#include "tessel_login_ios_sdk/RZTessel.h"

#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "razotel_client/VexorSDK.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

using platform::Value;

namespace {

// The failure dictionary of a client error: its info's "result" and "msg". An info without a numeric
// "result" gives the error's code instead (the code is the result the client decided on); a missing
// "msg" is left out.
Value failureOf(const platform::Error& error) {
  Value failure = Value::object();
  const Value& result = platform::get(error.info, "result");
  if (platform::integerOf(result)) {
    failure["result"] = result;
  } else {
    failure["result"] = error.code;
  }
  if (const Value& msg = platform::get(error.info, "msg"); !msg.is_null()) failure["msg"] = msg;
  return failure;
}

// The client calls, in one place.
using Success = std::function<void(const Value&)>;
using Failure = std::function<void(const platform::Error&)>;

void clientRegister(const std::string& appId, const std::string& appSecret) {
  razotel::VexorSDK::initWithSelfKey(appId, appSecret);
}
void clientPreLogin(double totalSeconds, Success success, Failure failure) {
  razotel::VexorPreLoginConfigModel model = razotel::VexorPreLoginConfigModel::initWithDefaultConfig();
  model.setTotalTimeoutInterval(totalSeconds);
  razotel::VexorSDK::requestPRELogin(model, std::move(success), std::move(failure));
}
void clientConsole(bool enable) { razotel::VexorSDK::printConsoleEnable(enable); }
bool clientCellularDataEnable() { return razotel::VexorSDK::isCellularDataEnable(); }

std::optional<std::string> textOf(const Value& v) {
  // Text is taken as it is, a missing value stays distinguishable as nullopt, and anything else,
  // such as a number, is turned into its description.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  return platform::description(v);
}

}  // namespace

RZTessel::RZTessel() {
  // Takes the address of the delegate member, not its value, so a delegate assigned after
  // construction still receives events. The member pointers must keep the order of
  // AdapterEvents::of: five of them share one type, so swapping two would compile and send the
  // wrong event.
  events_ = AdapterEvents::of(&delegate, &rzTesselDelegate::rzTesselLogclick,
                              &rzTesselDelegate::rzSecondPUPUPTesselLogclick, &rzTesselDelegate::rzOtherLogclick,
                              &rzTesselDelegate::rzCloseButtonClick, &rzTesselDelegate::rzUncheckPrivacy,
                              &rzTesselDelegate::rzPrivacyAgreementBoxStatus,
                              &rzTesselDelegate::rzCloseLoginControllerCompleted);
}

void RZTessel::raviskonce(const std::string& clientId, const std::string& clientSecret) {
  clientRegister(clientId, clientSecret);
}

void RZTessel::runPreLogin(double seconds, bool withOperator, Completion completion) {
  std::weak_ptr<RZTessel> weak = weak_from_this();
  // Both callbacks need the completion, but it can be moved into only one of them, so they share
  // one holder.
  auto done = std::make_shared<Completion>(std::move(completion));
  clientPreLogin(
      seconds,
      [weak, done](const Value& answer) {
        // Stored before the completion runs, so a completion that opens a login page builds it
        // from this answer. If the adapter is gone, storing is skipped but the caller still gets
        // the answer. A failure leaves the previous answer in place.
        if (auto self = weak.lock()) self->rzPreloginResult = answer;
        if (*done) (*done)(answer);
      },
      [done, withOperator](const platform::Error& error) {
        Value failure = failureOf(error);
        // Added for the host's pre-login only; a failed fetch after a login tap is reported
        // without it.
        if (withOperator) failure["operatorType"] = "RZ";
        if (*done) (*done)(failure);
      });
}

void RZTessel::qwPreLogin(double seconds, Completion completion) {
  std::weak_ptr<RZTessel> weak = weak_from_this();
  // The lambda is mutable because it moves the completion on into runPreLogin; a const capture
  // could only be copied.
  platform::dispatch::mainQueue().async([weak, seconds, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) {
      // The adapter went away before the turn came: the call still answers once.
      if (completion) completion(Value{{"result", 80001}, {"msg", "adapter released"}, {"operatorType", "RZ"}});
      return;
    }
    self->runPreLogin(seconds, true, std::move(completion));
  });
}

void RZTessel::qwOpenAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                              Completion completion) {
  // Only this layout copies the config's second-confirmation switch and records the page in allVC,
  // which rzSecondPOPUPGetToken later needs.
  openPage(Layout::fullScreen, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void RZTessel::qwPopupAuthPage(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                               Completion completion) {
  openPage(Layout::popup, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

// Called by openPage for each login call, so a page shows the answer stored at that moment; a
// pre-login that finishes later does not alter these items.
CarrierPageItems RZTessel::pageItems() const { return CarrierPageItems::razotel(rzPreloginResult); }

Value RZTessel::secondConfirmPayload() const {
  // Built by handleTap for full-screen taps in second-confirmation mode, and sent only when the
  // box is unticked.
  return Value{{"title", kRZSecondConfirmTitle}, {"url", ToolMethod::carrierTermsPageUrl("RZ")}};
}

void RZTessel::fetchForTap(double getTokenTimeout, Completion completion) {
  std::weak_ptr<RZTessel> weak = weak_from_this();
  // Same path as qwPreLogin but without the operator name. Since it ends in runPreLogin, a
  // successful fetch also replaces rzPreloginResult, and the next page opened is built from the
  // newer answer.
  platform::dispatch::mainQueue().async([weak, getTokenTimeout, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self) {
      if (completion) completion(Value{{"result", 80001}, {"msg", "adapter released"}});
      return;
    }
    self->runPreLogin(getTokenTimeout, false, std::move(completion));
  });
}

// Has an effect only for YES, with second-confirmation mode on and a full-screen page recorded.
// The page's tap block is then run as a ticked tap, so the first-tap rule applies as for a real
// tap.
void RZTessel::rzSecondPOPUPGetToken(bool getToken) { answerSecondConfirmation(getToken); }

void RZTessel::rzVerificationPhoneNumber(const std::string& phoneNumber, double seconds, Completion completion) {
  auto done = std::make_shared<Completion>(std::move(completion));
  clientPreLogin(
      seconds,
      [done, phoneNumber](const Value& answer) {
        const std::string code = platform::description(platform::get(answer, "result"));
        Value result = Value::object();
        result["resultCode"] = ToolMethod::mapResultcode(code, "RZ");
        if (const Value& msg = platform::get(answer, "msg"); !msg.is_null()) result["resultMsg"] = msg;
        if (code == "0") {
          if (auto bundle = ToolMethod::getVerificationPhoneEncryptType(
                  "RZ", kSdkVersion, textOf(platform::get(answer, "accessCode")), phoneNumber)) {
            result["encrypt"] = *bundle;
          }
        }
        if (*done) (*done)(result);
      },
      [done](const platform::Error& error) {
        const Value failure = failureOf(error);
        Value result = Value::object();
        result["resultCode"] = ToolMethod::mapResultcode(platform::description(platform::get(failure, "result")), "RZ");
        if (platform::has(failure, "msg")) result["resultMsg"] = platform::get(failure, "msg");
        if (*done) (*done)(result);
      });
}

// Closing also clears the mark of the first agreed tap, so the next one hands out the stored
// answer again instead of fetching.
bool RZTessel::rzCloseLoginController() { return closePage(); }

void RZTessel::rzSetPrintLoggerEnable(bool enable) { clientConsole(enable); }

bool RZTessel::rzIsCellularDataEnable() { return clientCellularDataEnable(); }

// Called without a check for an empty function: the constructor fills every member of events_, and
// each one tests the delegate itself.
void RZTessel::rzOtherBtn() { events_.otherLogin(); }

void RZTessel::rzDismiss() { events_.closeButton(); }

}  // namespace tessel
