#include "tessel_login_ios_sdk/TesselLoginManage.h"

#include "platform/foundation/user_defaults.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/MD5/NSString+MD5.h"
#include "tessel_login_ios_sdk/TesselConsole.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {
namespace {

using platform::Value;

constexpr const char* kUnknownOperatorCode = "01000001";
constexpr const char* kUnknownOperatorMsg = "未知的运营商类型";
constexpr const char* kNoOperatorMsg = "运营商类型为空nil";
constexpr const char* kRejectedChannelMsg = "不支持的运营商类型，请联系管理员";
constexpr const char* kPageOpenMsg = "登录页已打开，请先关闭";
constexpr const char* kNoControllerMsg = "页面控制器为空nil";
constexpr const char* kAppIdKey = "appId";

// A member taken as text: strings as they are, other values as the platform shows them, absent as nothing.
std::optional<std::string> textOf(const Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return platform::description(v);
}

// The host is promised texts for messages and ids; a carrier or the backend may send numbers.
void putTextIfPresent(Value& dict, const char* key, const Value& v) {
  // An absent value leaves the key out altogether, so the host never finds a null under it.
  if (auto text = textOf(v)) dict[key] = *text;
}

bool isPopup(const ClickLogConfigPtr& config) { return config && config->logIsPopup; }

}  // namespace

TesselLoginManage& TesselLoginManage::instance() {
  static TesselLoginManage* shared = new TesselLoginManage();  // never destroyed
  return *shared;
}

TesselLoginManage::TesselLoginManage() {
  kvRelay_ = std::make_shared<kvTesselDelegate>(kvTesselDelegate{
      .kvTesselLogclick = [this] { tesselTesselLogclick(); },
      .kvSecondPUPUPTesselLogclick =
          [this](const Value& p) {
            // Only the host can answer the question, and the page waits under its loading overlay until it
            // does: a host that does not take it gets the tap refused, as an unticked tap outside the mode.
            if (auto d = delegate(); d && d->secondPUPUPTesselLogclick) {
              secondPOPUPTesselLogclicks(p);
              return;
            }
            tesselUncheckPrivacy();
            kvTessel().kvSecondPOPUPGetToken(false);
          },
      .kvOtherLogclick = [this] { tesselOtherLogclick(); },
      .kvCloseButtonClick = [this] { tesselCloseButtonClick(); },
      .kvUncheckPrivacy = [this] { tesselUncheckPrivacy(); },
      .kvPrivacyAgreementBoxStatus = [this](bool s) { tesselPrivacyAgreementStatus(s); },
      .kvCloseLoginControllerCompleted = [this] { tesselCloseAuthViewControllerCompleted(); },
  });
  pjRelay_ = std::make_shared<pjTesselDelegate>(pjTesselDelegate{
      .pjTesselLogclick = [this] { tesselTesselLogclick(); },
      .pjSecondPUPUPTesselLogclick = [this](const Value& p) { secondPOPUPTesselLogclicks(p); },
      .pjOtherLogclick = [this] { tesselOtherLogclick(); },
      .pjCloseButtonClick = [this] { tesselCloseButtonClick(); },
      .pjUncheckPrivacy = [this] { tesselUncheckPrivacy(); },
      .pjPrivacyAgreementBoxStatus = [this](bool s) { tesselPrivacyAgreementStatus(s); },
      .pjCloseLoginControllerCompleted = [this] { tesselCloseAuthViewControllerCompleted(); },
  });
  rzRelay_ = std::make_shared<rzTesselDelegate>(rzTesselDelegate{
      .rzTesselLogclick = [this] { tesselTesselLogclick(); },
      .rzSecondPUPUPTesselLogclick = [this](const Value& p) { secondPOPUPTesselLogclicks(p); },
      .rzOtherLogclick = [this] { tesselOtherLogclick(); },
      .rzCloseButtonClick = [this] { tesselCloseButtonClick(); },
      .rzUncheckPrivacy = [this] { tesselUncheckPrivacy(); },
      .rzPrivacyAgreementBoxStatus = [this](bool s) { tesselPrivacyAgreementStatus(s); },
      .rzCloseLoginControllerCompleted = [this] { tesselCloseAuthViewControllerCompleted(); },
  });
}

TesselLoginManage::~TesselLoginManage() = default;

KVTessel& TesselLoginManage::kvTessel() {
  // The delegate is set in the same step as the creation, so no caller can reach an adapter whose
  // page events lead nowhere.
  if (!kvTessel_) {
    kvTessel_ = std::make_shared<KVTessel>();
    kvTessel_->delegate = kvRelay_;
  }
  return *kvTessel_;
}

PJTessel& TesselLoginManage::pjTessel() {
  if (!pjTessel_) {
    pjTessel_ = std::make_shared<PJTessel>();
    pjTessel_->delegate = pjRelay_;
  }
  return *pjTessel_;
}

RZTessel& TesselLoginManage::rzTessel() {
  if (!rzTessel_) {
    rzTessel_ = std::make_shared<RZTessel>();
    rzTessel_->delegate = rzRelay_;
  }
  return *rzTessel_;
}

std::string TesselLoginManage::channelValue(const std::string& channel) {
  // "KV" becomes "V". The empty case is split off because substr(1) on an empty string throws.
  return channel.empty() ? std::string() : channel.substr(1);
}

std::string TesselLoginManage::getVersion() const { return kSdkVersion; }

Completion TesselLoginManage::guarded(std::function<void(TesselLoginManage&, const Value&)> fn) {
  // The weak token tells whether the facade still exists without keeping it alive. Once the facade
  // is gone a late carrier or backend answer is dropped, and the host's completion wrapped in `fn`
  // does not run either.
  std::weak_ptr<int> alive = alive_;
  return [this, alive, fn = std::move(fn)](const Value& v) {
    if (alive.lock()) fn(*this, v);
  };
}

// ---- Start-up -------------------------------------------------------------------------------------

void TesselLoginManage::loadOperaterName() { rawOperator_ = getDeviceMsg().carrier_name(); }

void TesselLoginManage::initLogin(const std::string& appId, const std::string& secret,
                                  Completion completion) {
  // Stored before anything else because the statistics calls, here and in sendEvent, read the id
  // back from the defaults.
  platform::UserDefaults::standard().set(kAppIdKey, appId);
  loadOperaterName();
  // With an unknown carrier there is nothing to look up: the host is answered before initLogin
  // returns and the backend is not asked for a channel.
  if (rawOperator_ == "UN") {
    Value answer = {{"code", kUnknownOperatorCode}, {"msg", kUnknownOperatorMsg}, {"operatorType", ""}};
    if (completion) completion(answer);
    // Not sent through sendEvent, which would add channelType_; that may still hold the channel of
    // an earlier init, while this report goes out with an empty one.
    ToolMethod::submitFeatureDataEmDbeddingPoint(
        platform::UserDefaults::standard().string(kAppIdKey), "UN", "", kSdkVersion,
        getDeviceMsg().cellularType(), kUnknownOperatorCode, kUnknownOperatorMsg, "operator-ios", "");
    return;
  }
  ToolMethod::cellularNetworkTypeStatistics(getDeviceMsg().cellularType());
  const std::string sign = ToolMethod::initSign(appId, rawOperator_, secret);
  const std::string body = "appId=" + appId + "&operatorType=" + rawOperator_ + "&sign=" + sign;
  ToolMethod::tesselInitHttpRequestUrl(
      ToolMethod::backendUrl(kOperatorLookupPath), body,
      guarded([completion](TesselLoginManage& self, const Value& reply) { self.finishInit(reply, completion); }));
}

// Three outcomes: "200" with an accepted channel registers the adapter and answers in full, "200"
// with a rejected channel answers "205", and any other code is passed on with the backend's
// message.
void TesselLoginManage::finishInit(const Value& reply, const Completion& completion) {
  const std::string code = platform::description(platform::get(reply, "code"));
  Value answer = Value::object();
  if (code == "200") {
    const Value& data = platform::get(reply, "data");
    const Value& channel = platform::get(data, "operatorType");
    // The channel routes later calls even when the check below rejects it.
    channelType_ = textOf(channel);
    // The channel has to match the SIM's carrier, except that "KV" may serve any carrier when the
    // backend sets mobileTripleNet. For a "PJ" SIM, "PJ" passes, "KV" passes with the flag, and
    // "RZ" is rejected. A missing channel fails the first test, which also keeps the dereferences
    // below valid.
    const bool accepted =
        channelType_ && (*channelType_ == rawOperator_ ||
                         (*channelType_ == "KV" && platform::boolOf(platform::get(data, "mobileTripleNet"))));
    if (!accepted) {
      answer = {{"code", "205"}, {"msg", kRejectedChannelMsg}};
    } else {
      // Missing credentials reach the adapter as empty strings; registration is still attempted
      // and the answer stays "200".
      const std::string clientId = textOf(platform::get(data, "clientId")).value_or("");
      const std::string clientSecret = textOf(platform::get(data, "clientSecret")).value_or("");
      if (*channelType_ == "KV") {
        kvTessel().korvanonce(clientId, clientSecret);
      } else if (*channelType_ == "PJ") {
        pjTessel().pelunonce(clientId, clientSecret);
      } else if (*channelType_ == "RZ") {
        rzTessel().raviskonce(clientId, clientSecret);
      }
      putTextIfPresent(answer, "msg", platform::get(reply, "msg"));
      answer["code"] = "200";
      putTextIfPresent(answer, "userId", platform::get(data, "userId"));
      // The two members can differ: operatorType is the SIM's carrier, channel the road the
      // backend chose. A "PJ" SIM served by "KV" gives "PJ" and "V".
      answer["operatorType"] = rawOperator_;
      answer["channel"] = channelValue(*channelType_);
    }
  } else {
    putTextIfPresent(answer, "msg", platform::get(reply, "msg"));
    answer["code"] = code;
  }
  if (completion) completion(answer);
  const std::string answerCode = platform::description(platform::get(answer, "code"));
  // A rejected channel ("205") is answered to the host but not counted as a failure in the
  // statistics.
  if (answerCode != "200" && answerCode != "205") {
    sendEvent("init-ios", answerCode, textOf(platform::get(answer, "msg")));
  }
}

// ---- Routed calls ---------------------------------------------------------------------------------

std::optional<Value> TesselLoginManage::refusal(Routed call) {
  // Refusals use the resultCode and resultMsg keys of the routed calls, not the code and msg keys
  // of initLogin.
  auto refused = [](const char* message) {
    return Value{{"resultCode", kUnknownOperatorCode}, {"resultMsg", message}, {"operatorType", ""}};
  };
  // Has to stay first: the tests below dereference channelType_. Callers rely on the same order,
  // since they read *channelType_ right after an empty refusal and treat whatever is neither "KV"
  // nor "PJ" as "RZ".
  if (!channelType_) return refused(kNoOperatorMsg);
  if (*channelType_ != "KV" && *channelType_ != "PJ" && *channelType_ != "RZ") return refused(kUnknownOperatorMsg);
  if (*channelType_ == "KV" && call != Routed::verification && !kvTessel().kvIsRegistered()) {
    return refused(kRejectedChannelMsg);
  }
  return std::nullopt;
}

void TesselLoginManage::preLogin(double seconds, Completion completion) {
  // A refusal is answered before this call returns, without reaching an adapter or the statistics.
  if (auto r = refusal(Routed::preLogin)) {
    if (completion) completion(*r);
    return;
  }
  // Copied so that the answer is decoded by the rules of the adapter that gave it, even if another
  // init changes channelType_ while the carrier is working.
  const std::string channel = *channelType_;
  auto done = guarded([channel, completion](TesselLoginManage& self, const Value& raw) {
    self.finishCall(Call::preLogin, channel, raw, completion);
  });
  if (channel == "KV") {
    kvTessel().showImplicitLogin(seconds, std::move(done));
  } else if (channel == "PJ") {
    pjTessel().pjPreLogin(seconds, std::move(done));
  } else {
    rzTessel().qwPreLogin(seconds, std::move(done));
  }
}

void TesselLoginManage::loginToken(ViewControllerPtr controller, ClickLogConfigPtr config,
                                   double getTokenTimeout, Completion completion) {
  if (auto r = refusal(Routed::loginToken)) {
    if (completion) completion(*r);
    return;
  }
  if (!controller) {
    // No controller to present on (none given, or the host's has gone): no page, so no tap would ever answer.
    if (completion) completion(Value{{"resultCode", kUnknownOperatorCode}, {"resultMsg", kNoControllerMsg}, {"operatorType", ""}});
    return;
  }
  const std::string channel = *channelType_;
  if (channel == "KV" && kvTessel().kvPageOpen()) {
    // The Korvanet client holds one page's model and answers at a time: the page up keeps them.
    if (completion) completion(Value{{"resultCode", kUnknownOperatorCode}, {"resultMsg", kPageOpenMsg}, {"operatorType", ""}});
    return;
  }
  auto done = guarded([channel, completion](TesselLoginManage& self, const Value& raw) {
    self.finishCall(Call::loginToken, channel, raw, completion);
  });
  const bool popup = isPopup(config);
  if (channel == "KV") {
    kvTessel().getTokenExp(std::move(controller), std::move(config), rawOperator_, getTokenTimeout,
                           std::move(done));
  } else if (channel == "PJ") {
    if (popup) {
      pjTessel().doLoginPopup(std::move(controller), std::move(config), getTokenTimeout, std::move(done));
    } else {
      pjTessel().doLogin(std::move(controller), std::move(config), getTokenTimeout, std::move(done));
    }
  } else {
    if (popup) {
      rzTessel().qwPopupAuthPage(std::move(controller), std::move(config), getTokenTimeout, std::move(done));
    } else {
      rzTessel().qwOpenAuthPage(std::move(controller), std::move(config), getTokenTimeout, std::move(done));
    }
  }
}

// Works in two steps: each branch reads its carrier's own keys and success code into the same
// locals, then the common part builds the host's result from them. A new carrier needs a branch
// here as well as in refusal and the routing.
void TesselLoginManage::finishCall(Call call, const std::string& channel, const Value& raw,
                                   const Completion& completion) {
  std::string rawCode;
  bool success = false;
  Value message;
  std::optional<std::string> token, authCode;
  if (channel == "KV") {
    rawCode = platform::description(platform::get(raw, "resultCode"));
    success = rawCode == "103000";
    message = platform::get(raw, "desc");
    token = textOf(platform::get(raw, "token"));
    // This carrier has no second code, so the bundle's authCode member is empty; the last branch
    // is the one that fills it, from gwAuth.
    authCode = "";
  } else if (channel == "PJ") {
    rawCode = platform::description(platform::get(raw, "resultCode"));
    success = rawCode == "0";
    message = platform::get(raw, "resultMsg");
    token = textOf(platform::get(platform::get(raw, "resultData"), "accessCode"));
    authCode = "";
  } else {
    rawCode = platform::description(platform::get(raw, "result"));
    success = rawCode == "0";
    message = platform::get(raw, "msg");
    token = textOf(platform::get(raw, "accessCode"));
    authCode = textOf(platform::get(raw, "gwAuth"));
  }
  Value result = Value::object();
  // Each carrier's success code is turned into "0" first, which maps to "0". A failure becomes
  // eight characters: carrier digit, sign digit, zero-padded number. For "PJ", "-10009" gives "2",
  // "2" for negative, then "010009", so "22010009"; for "KV", "200023" gives "31200023".
  result["resultCode"] = ToolMethod::mapResultcode(success ? "0" : rawCode, channel);
  putTextIfPresent(result, "resultMsg", message);
  // The token reaches the host inside the encrypted bundle and is not copied to the result in the
  // clear. If the encryption fails, resultCode is still "0" but "encrypt" is absent.
  if (call == Call::loginToken && success) {
    if (auto bundle = ToolMethod::getloginTokenEncryptType(channel, kSdkVersion, token, authCode)) {
      result["encrypt"] = *bundle;
    }
  }
  result["operatorType"] = rawOperator_;
  result["channel"] = channelValue(channel);
  // The host is answered before the statistics are sent, so reporting does not hold up its answer.
  if (completion) completion(result);
  const std::string code = platform::description(result["resultCode"]);
  if (code != "0") {
    sendEvent(call == Call::preLogin ? "preLogin-ios" : "loginToken-ios", code, textOf(message));
  }
}

void TesselLoginManage::verificationPhoneNumber(const std::string& phoneNumber, double seconds,
                                                Completion completion) {
  // Unlike the other two routed calls, this one goes through on "KV" even while that client is
  // unregistered.
  if (auto r = refusal(Routed::verification)) {
    if (completion) completion(*r);
    return;
  }
  const std::string channel = *channelType_;
  auto done = guarded([channel, completion](TesselLoginManage& self, const Value& answer) {
    self.finishVerification(channel, answer, completion);
  });
  if (channel == "KV") {
    kvTessel().kvVerificationPhoneNumber(phoneNumber, seconds, std::move(done));
  } else if (channel == "PJ") {
    pjTessel().pjVerificationPhoneNumber(phoneNumber, seconds, std::move(done));
  } else {
    rzTessel().rzVerificationPhoneNumber(phoneNumber, seconds, std::move(done));
  }
}

void TesselLoginManage::finishVerification(const std::string& channel, const Value& answer,
                                           const Completion& completion) {
  // Unlike finishCall, this keeps the adapter's members, as the answer already has the host's
  // shape. Anything but an object starts from an empty one; on "KV" the code filled in below is
  // then "30000000", because "(null)" holds no digits and reads as 0.
  Value result = answer.is_object() ? answer : Value::object();
  // An adapter that hands over nothing still gets its carrier's "no code" result, never a bare dictionary.
  if (!platform::has(result, "resultCode")) result["resultCode"] = ToolMethod::mapResultcode("(null)", channel);
  if (auto msg = textOf(platform::get(result, "resultMsg"))) {
    result["resultMsg"] = *msg;  // in place: the order of the members stays
  } else {
    // Drops a null message, so that the host finds either a text or no key.
    result.erase("resultMsg");
  }
  result["operatorType"] = rawOperator_;
  result["channel"] = channelValue(channel);
  if (completion) completion(result);
  const std::string code = platform::description(platform::get(result, "resultCode"));
  if (code != "0") sendEvent("verifiNumber-ios", code, textOf(platform::get(result, "resultMsg")));
}

// ---- Calls without init ---------------------------------------------------------------------------

void TesselLoginManage::closeAuthViewController() {
  // Every adapter that ever got a login call reports its close, on a later turn, also when its page is
  // long gone (a road of another channel earlier in the process): the host hears one close, after all.
  int reporting = 0;
  // Each adapter's return value says whether it will report its close. The count is queued after
  // all three calls, which relies on the reports arriving on a later turn; one arriving during the
  // calls would not be counted.
  if (kvTessel().kvCloseLoginController()) ++reporting;
  if (pjTessel().pjCloseLoginController()) ++reporting;
  if (rzTessel().rzCloseLoginController()) ++reporting;
  // A queue rather than one counter, because the host may close again before the first round has
  // finished reporting.
  if (reporting > 0) closesPending_.push_back(reporting);
}

void TesselLoginManage::secondPUPUPGetToken(bool getToken) {
  // Without a channel the host's answer is dropped silently, as it is for a channel code that
  // matches none of the three.
  if (!channelType_) return;
  if (*channelType_ == "KV") {
    kvTessel().kvSecondPOPUPGetToken(getToken);
  } else if (*channelType_ == "PJ") {
    pjTessel().pjSecondPOPUPGetToken(getToken);
  } else if (*channelType_ == "RZ") {
    rzTessel().rzSecondPOPUPGetToken(getToken);
  }
}

void TesselLoginManage::setPrintLoggerEnable(bool enable) {
  setConsoleEnabled(enable);  // the aggregator's own lines, beside the three clients'
  kvTessel().kvSetPrintLoggerEnable(enable);
  pjTessel().pjSetPrintLoggerEnable(enable);
  rzTessel().rzSetPrintLoggerEnable(enable);
}

bool TesselLoginManage::checkDeviceCellularDataEnable() { return rzTessel().rzIsCellularDataEnable(); }

// Leaves rawOperator_ alone: after a SIM change this can differ from the operatorType in results,
// which stays as the last init found it.
std::string TesselLoginManage::getOperatorType() { return getDeviceMsg().carrier_name(); }

void TesselLoginManage::clearLoginCache() {
  kvTessel().kvClearLoginCache();
  pjTessel().pjClearLoginCache();
}

// ---- Statistics -----------------------------------------------------------------------------------

void TesselLoginManage::sendEvent(const std::string& event, const std::optional<std::string>& code,
                                  const std::optional<std::string>& message) {
  // Carrier and channel are those stored at the time of the report; the channel is empty when none
  // has been stored yet.
  ToolMethod::submitFeatureDataEmDbeddingPoint(platform::UserDefaults::standard().string(kAppIdKey), rawOperator_,
                                               channelType_.value_or(""), kSdkVersion,
                                               getDeviceMsg().cellularType(), code, message, event, "");
}

// ---- Relays ---------------------------------------------------------------------------------------

void TesselLoginManage::tesselTesselLogclick() {
  // Locking the weak delegate gives a shared pointer that keeps the host's object alive during its
  // own callback. The relays below follow the same pattern: a delegate that is gone or a member
  // left unset means the event is dropped.
  if (auto d = delegate(); d && d->tesselLogclick) d->tesselLogclick();
}
void TesselLoginManage::tesselOtherLogclick() {
  if (auto d = delegate(); d && d->otherLogclick) d->otherLogclick();
}
void TesselLoginManage::tesselCloseButtonClick() {
  if (auto d = delegate(); d && d->closeButtonClick) d->closeButtonClick();
}
void TesselLoginManage::tesselUncheckPrivacy() {
  if (auto d = delegate(); d && d->uncheckPrivacy) d->uncheckPrivacy();
}
void TesselLoginManage::tesselPrivacyAgreementStatus(bool status) {
  if (auto d = delegate(); d && d->privacyAgreementBoxStatus) d->privacyAgreementBoxStatus(status);
}
void TesselLoginManage::tesselCloseAuthViewControllerCompleted() {
  // Counts down the oldest close. With two adapters due the entry is 2: the first report makes it
  // 1 and returns, the second makes it 0, removes it and tells the host. With {2, 1} queued, the
  // third report completes the second close. A report that finds the queue empty goes straight to
  // the host.
  if (!closesPending_.empty() && --closesPending_.front() > 0) return;
  if (!closesPending_.empty()) closesPending_.pop_front();
  if (auto d = delegate(); d && d->closeAuthViewControllerCompleted) d->closeAuthViewControllerCompleted();
}
void TesselLoginManage::secondPOPUPTesselLogclicks(const Value& payload) {
  if (auto d = delegate(); d && d->secondPUPUPTesselLogclick) d->secondPUPUPTesselLogclick(payload);
}

}  // namespace tessel
