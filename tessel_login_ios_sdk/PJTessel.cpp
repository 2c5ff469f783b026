// The Pelunet adapter. Every login answer is normalised ("resultCode" 100 becomes 0, "resultData" parsed),
// stored as the pre-login result and handed over on the main queue, and the client's login cache is cleared
// after it; verification answers are mapped to the aggregator's codes with the "encrypt" bundle. Requests
// start at once on the calling thread; the client answers each exactly once on its own queue. The pages and
// their tap rules are those every aggregator-page adapter shares.
#include "tessel_login_ios_sdk/PJTessel.h"

#include <utility>

#include "pelunet_client/MIBOAuthManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {

using platform::Value;
using pelunet::MIBOAuthManager;

namespace {

// "resultData" when it is a JSON object text; nothing for blank, unparsable or non-object text.
std::optional<Value> parsedResultData(const Value& answer) {
  const Value& data = platform::get(answer, "resultData");
  // The type is checked before the string is read below, so a "resultData" that arrives already as
  // an object gives nothing here.
  if (ToolMethod::isBlankString(data) || !data.is_string()) return std::nullopt;
  auto parsed = platform::json::read(data.get<std::string>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The type test comes first, so the text "100" does not count as the number.
bool isNumber100(const Value& v) { return platform::isNumber(v) && v == 100; }

}  // namespace

// Starts from an empty object and copies only known keys, so other fields of the client's answer
// are dropped. A missing field stays absent instead of becoming null, and a "resultData" that
// cannot be parsed to an object is left out.
Value PJTessel::normalisedAnswer(const Value& answer) {
  Value n = Value::object();
  if (const Value& code = platform::get(answer, "resultCode"); !code.is_null()) {
    n["resultCode"] = isNumber100(code) ? Value(0) : code;
  }
  for (const char* key : {"resultMsg", "resultSeq"}) {
    if (const Value& v = platform::get(answer, key); !v.is_null()) n[key] = v;
  }
  if (auto data = parsedResultData(answer)) n["resultData"] = std::move(*data);
  return n;
}

PJTessel::PJTessel() {
  events_ = AdapterEvents::of(&delegate, &pjTesselDelegate::pjTesselLogclick,
                              &pjTesselDelegate::pjSecondPUPUPTesselLogclick, &pjTesselDelegate::pjOtherLogclick,
                              &pjTesselDelegate::pjCloseButtonClick, &pjTesselDelegate::pjUncheckPrivacy,
                              &pjTesselDelegate::pjPrivacyAgreementBoxStatus,
                              &pjTesselDelegate::pjCloseLoginControllerCompleted);
}

void PJTessel::pelunonce(const std::string& clientId, const std::string& clientSecret) {
  MIBOAuthManager::getInstance().init(clientId, clientSecret);
  // Each registration switches debug output off, so pjSetPrintLoggerEnable(true) has to come after
  // it to last.
  MIBOAuthManager::setDebug(false);
}

// Shared by pre-login and by the login of a later tap. The answer is normalised on the client's
// queue, then one main-queue block stores it and calls the completion.
void PJTessel::runLogin(double seconds, Completion completion) {
  // Needs the adapter to be owned by a shared_ptr. If the adapter is gone when the answer arrives,
  // storing is skipped but the completion still runs.
  std::weak_ptr<PJTessel> weak = weak_from_this();
  MIBOAuthManager::getInstance().login(seconds, [weak, completion = std::move(completion)](const Value& answer) {
    Value n = normalisedAnswer(answer);
    platform::dispatch::mainQueue().async([weak, completion, n] {
      // Stored before the completion runs, so a completion that opens the page finds this answer
      // in pjPreloginResult.
      if (auto self = weak.lock()) self->pjPreloginResult = n;
      if (completion) completion(n);
    });
    // Does not wait for the main-queue block, which is unaffected because it holds its own copy of
    // the answer.
    MIBOAuthManager::clearPJLoginCache();
  });
}

void PJTessel::pjPreLogin(double seconds, Completion completion) { runLogin(seconds, std::move(completion)); }

void PJTessel::doLogin(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                       Completion completion) {
  // Both login entries differ only in the layout passed on; the page and its tap rules come from
  // the base class.
  openPage(Layout::fullScreen, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

void PJTessel::doLoginPopup(ViewControllerPtr controller, ClickLogConfigPtr config, double getTokenTimeout,
                            Completion completion) {
  openPage(Layout::popup, std::move(controller), std::move(config), getTokenTimeout, std::move(completion));
}

// Built from the last stored answer at the time of the call, so a later login changes what the
// next call returns.
CarrierPageItems PJTessel::pageItems() const { return CarrierPageItems::pelunet(pjPreloginResult); }

Value PJTessel::secondConfirmPayload() const {
  return Value{{"title", kPJSecondConfirmTitle}, {"url", ToolMethod::carrierTermsPageUrl("PJ")}};
}

// Uses the pre-login path, so the tap's answer also replaces pjPreloginResult, even when it is a
// failure.
void PJTessel::fetchForTap(double getTokenTimeout, Completion completion) {
  runLogin(getTokenTimeout, std::move(completion));
}

void PJTessel::pjSecondPOPUPGetToken(bool getToken) { answerSecondConfirmation(getToken); }

void PJTessel::pjVerificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                          Completion completion) {
  MIBOAuthManager::getInstance().oauth(seconds, [phoneNumber, completion = std::move(completion)](const Value& answer) {
    const Value& resultCode = platform::get(answer, "resultCode");
    const std::string code = isNumber100(resultCode) ? std::string("0") : platform::description(resultCode);
    Value result = Value::object();
    result["resultCode"] = ToolMethod::mapResultcode(code, "PJ");
    if (const Value& msg = platform::get(answer, "resultMsg"); !msg.is_null()) result["resultMsg"] = msg;
    if (code == "0") {
      if (auto data = parsedResultData(answer)) {
        const Value& accessCode = platform::get(*data, "accessCode");
        ToolMethod::Text text;  // the text of a string, a number's digits; none when missing
        if (!accessCode.is_null()) text = platform::description(accessCode);
        if (auto bundle = ToolMethod::getVerificationPhoneEncryptType("PJ", kSdkVersion, text, phoneNumber)) {
          result["encrypt"] = *bundle;
        }
      }
    }
    platform::dispatch::mainQueue().async([completion, result] {
      if (completion) completion(result);
    });
    MIBOAuthManager::clearPJOauthCache();
  });
}

bool PJTessel::pjCloseLoginController() { return closePage(); }

// The switch is static on the client, so it applies to the client as a whole and not to this
// adapter alone.
void PJTessel::pjSetPrintLoggerEnable(bool enable) { MIBOAuthManager::setDebug(enable); }

void PJTessel::pjClearLoginCache() { MIBOAuthManager::clearPJLoginCache(); }

void PJTessel::pjOtherBtn() { events_.otherLogin(); }

void PJTessel::pjDismiss() { events_.closeButton(); }

}  // namespace tessel
