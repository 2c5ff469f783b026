#include "korvanet_client/KQFSDKLogin.h"

#include <cmath>
#include <cstdio>

#include "korvanet_client/KQFSDKDataSource.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFService.h"
#include "korvanet_client/service/KQFServiceOperation.h"
#include "korvanet_client/ui/KQLoginCarrierConfiguration.h"
#include "korvanet_client/ui/KQWebViewController.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"

namespace korvanet {

using platform::Value;

namespace {

constexpr const char* kCounterTaps = "authBtnClick";
constexpr const char* kCounterSuccess = "authClickSuccess";
constexpr const char* kCounterFailed = "authClickFailed";

// Milliseconds of `seconds` as the reports write them: (seconds x 1000 + 0.5) rounded, halves away from zero.
std::string reportMilliseconds(double seconds) {
  char text[64];
  // The added half moves whole milliseconds up by one: 0.25 s gives 250.5 and is written "251",
  // and 0 s is written "1".
  std::snprintf(text, sizeof text, "%.0f", std::round(seconds * 1000 + 0.5));
  return text;
}

std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : platform::description(v); }

// On equal keys the source wins. A source that is no object changes nothing, and a target that is
// none, such as a null one, becomes an object first.
void mergeInto(Value& target, const Value& source) {
  if (!source.is_object()) return;
  if (!target.is_object()) target = Value::object();
  for (auto it = source.begin(); it != source.end(); ++it) target[it.key()] = it.value();
}

// The device's current operator type (network facts).
Value deviceOperatorType() { return platform::get(KQFSDKDataSource::networkDiagnoseInfo(), "operatortype"); }

// The cached scrip answers for `operatorType`.
bool hasValidCachedScrip(const Value& operatorType) {
  return !KQFService::phoneScripCacheWithOperatorType(operatorType).empty();
}

}  // namespace

KQFResult KQFResultWithAnswer(const Value& answer) {
  KQFResult result = Value::object();
  // An answer that is no object gives an empty dictionary, not null, so the caller always receives
  // an object.
  if (!answer.is_object()) return result;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    const std::string& key = it.key();
    if (key == "phonescrip" || key == "phonescripED" || key == "securityPhone" || it->is_null()) continue;
    if (it->is_string()) {
      result[key] = *it;
    } else if (it->is_object() || it->is_array()) {
      // A nested value that can't be written as JSON keeps its key with empty text instead of
      // being dropped.
      result[key] = platform::json::isWritable(*it) ? platform::json::write(*it) : std::string();
    } else {
      result[key] = platform::description(*it);
    }
  }
  return result;
}

KQFResult KQFResultWithCode(const std::string& code, const std::string& traceId) {
  KQFResult result = {{"resultCode", code}, {"desc", KQFSDKErrorDescription(code)}};
  if (!traceId.empty()) result["traceId"] = traceId;
  return result;
}

// The callbacks in this file capture a bare `this`; they may run late because this instance is
// never destroyed.
KQFSDKLogin& KQFSDKLogin::shareLogin() {
  static KQFSDKLogin* shared = new KQFSDKLogin();  // lives for the process
  return *shared;
}

KQFSDKLogin::KQFSDKLogin() {
  // The two delegate objects are made once and handed to each login page, so page events end up in
  // the methods of this object.
  pageEvents_ = std::make_shared<KQAuthViewControllerEventDelegate>();
  pageEvents_->canvasViewControllerDidEnter = [this](KQCanvasViewController& p) { canvasViewControllerDidEnter(p); };
  pageEvents_->canvasViewControllerDidExitWithResidencetime = [this](KQCanvasViewController& p, double s) {
    canvasViewControllerDidExitWithResidencetime(p, s);
  };
  pageEvents_->authViewControllerDidTouchPrivacyURL = [this](KQAuthViewController& p, const std::string& url) {
    authViewControllerDidTouchPrivacyURL(p, url);
  };
  pageEvents_->authViewControllerDidTouchPrivacyForState = [this](KQAuthViewController& p, bool on) {
    authViewControllerDidTouchPrivacyForState(p, on);
  };
  pageLogin_ = std::make_shared<KQAuthViewControllerLoginDelegate>();
  pageLogin_->authViewControllerDidLoginAuthCompletion = [this](KQAuthViewController& p, std::function<void()> done) {
    authViewControllerDidLoginAuthCompletion(p, std::move(done));
  };
}

// --- registration and settings -------------------------------------------------------------------------

void KQFSDKLogin::registerAppId(const std::string& appId, const std::string& AppKey) {
  KQFSDKStorage::setMemoryObject(appId, kKQFMemoryAppIdKey);
  KQFSDKStorage::setMemoryObject(AppKey, kKQFMemoryAppKeyKey);
  // Registering puts the timeout back to the default, so setTimeoutInterval has to be called after
  // it to have an effect.
  KQFSDKStorage::setMemoryObject(kKQFDefaultTimeoutMs, kKQFMemoryTimeOutKey);
  KQFSDKStorage::setMemoryObject(kKQFSDKVersion, kKQFMemorySDKVersionKey);
}

void KQFSDKLogin::setTimeoutInterval(double milliseconds) {
  // Zero, a negative number or NaN fails the comparison and selects the default.
  KQFSDKStorage::setMemoryObject(milliseconds > 0 ? milliseconds : kKQFDefaultTimeoutMs, kKQFMemoryTimeOutKey);
}

void KQFSDKLogin::printConsoleEnable(bool enable) {
  KQFSDKStorage::setMemoryObject(enable ? 1 : 0, kKQFMemoryDebugControlKey);
}

bool KQFSDKLogin::registered() const {
  const Value appId = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryAppIdKey);
  const Value appKey = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryAppKeyKey);
  // Both values must be non-empty text; registering with an empty id or key therefore counts as
  // not registered.
  return appId.is_string() && !appId.get<std::string>().empty() && appKey.is_string() &&
         !appKey.get<std::string>().empty();
}

bool KQFSDKLogin::isRegistered(const char* selector) const {
  if (registered()) return true;
  char text[160];
  std::snprintf(text, sizeof text, "SDK should be registered before invoking %s", selector);
  KQFConsoleLogger::printConsole("SDK Warning", text);
  return false;
}

void KQFSDKLogin::setPreLoginValues() {
  // requestData copies these three from the memory store, so they have to be in place before the
  // service starts. They also replace what an earlier verification or token request left there.
  KQFSDKStorage::setMemoryObject("", kKQFMemoryUserCapaidKey);
  KQFSDKStorage::setMemoryObject("preGetMobile_ios", kKQFMemoryRequestTypeKey);
  KQFSDKStorage::setMemoryObject("pre", kKQFMemoryFuncTypeKey);
}

bool KQFSDKLogin::delectScrip() {
  // Both checks must come before the deletion, or the log line and the returned value would report
  // nothing to delete.
  const bool local = !KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary).is_null();
  const bool memory = !KQFSDKStorage::memoryObjectWithKey(kKQFScripKey).is_null();
  KQFService::deleteScripFromAllDomains();
  KQFConsoleLogger::printConsole("Delete Scrip", Value{{"local", local}, {"memory", memory}});
  return local || memory;
}

// --- pre-login and verification ------------------------------------------------------------------------

void KQFSDKLogin::getPhoneNumberCompletion(KQFResultBlock completion) {
  // An unregistered call ends with the console warning alone; the completion isn't called.
  if (!isRegistered("-[KQFSDKLogin getPhoneNumberCompletion:]")) return;
  setPreLoginValues();
  KQFServiceOperation::performGetPhoneServiceCompletion(
      [completion = std::move(completion)](const Value& result, bool, const Value& data) {
        // The caller gets the filtered result, while the report takes the chain's own data. It is
        // sent after a failure too.
        if (completion) completion(KQFResultWithAnswer(result));
        KQFServiceOperation::performLogServiceWithData(data, nullptr);
      });
}

void KQFSDKLogin::mobileAuthCompletion(KQFResultBlock completion) {
  KQFSDKStorage::setMemoryObject("50", kKQFMemoryUserCapaidKey);
  KQFSDKStorage::setMemoryObject("mobileAuth_ios", kKQFMemoryRequestTypeKey);
  KQFServiceOperation::performLoginServiceForType(
      "mobileAuth_ios", !hasValidCachedScrip(deviceOperatorType()),
      [completion = std::move(completion)](const Value& result, bool, const Value& data) {
        if (completion) completion(KQFResultWithAnswer(result));
        KQFServiceOperation::performLogServiceWithData(data, nullptr);
      });
}

// --- page login ----------------------------------------------------------------------------------------

void KQFSDKLogin::getAuthorizationWithModel(const KQFCustomModelPtr& model, KQFResultBlock complete) {
  if (!isRegistered("-[KQFSDKLogin getAuthorizationWithModel:complete:]")) return;
  setPreLoginValues();
  // Held weakly, so a running pre-login doesn't keep the caller's model alive.
  std::weak_ptr<KQFCustomModel> weakModel = model;
  KQFServiceOperation::performGetPhoneServiceCompletion(
      [this, weakModel, complete = std::move(complete)](const Value& result, bool success, const Value& data) {
        auto model = weakModel.lock();
        auto presenter = model ? model->currentVC.lock() : nullptr;
        if (!success || !presenter) {
          // No page: the pre-login failed, or nobody is left to present it (the caller let the model or
          // its view controller go while the pre-login ran).
          if (complete) complete(success ? KQFResultWithCode(kKQFPageIntercepted, textOf(platform::get(data, "traceId")))
                                         : KQFResultWithAnswer(result));
          KQFServiceOperation::performLogServiceWithData(data, nullptr);
          return;
        }
        // Keeps the pre-login's data for the token request and the reports that follow once the
        // user taps.
        mergeIntoLoginData(data);
        // Stored because one page answers more than once: when it is shown, when a tap is refused
        // and when the token request ends.
        authLoginBlock_ = complete;
        // "operatortype" arrives as text such as "1", while the configuration takes a number.
        const long carrier = static_cast<long>(platform::lenientInteger(platform::get(data, "operatortype")));
        auto configuration = std::make_shared<KQLoginCarrierConfiguration>(carrier, model->appLanguageType);
        configuration->setSecurityPhone(textOf(platform::get(data, "securityPhone")));
        configuration->setConvertedModel(*model);
        auto nav = KQAuthViewController::navigationWithCarrierConfiguration(configuration);
        auto page = nav ? std::dynamic_pointer_cast<KQAuthViewController>(nav->topViewController()) : nullptr;
        if (!page) return;
        // Both delegates are set before the page is presented, so that its enter event already
        // finds them.
        page->setEventDelegate(pageEvents_);
        page->setAuthDelegate(pageLogin_);
        presenter->presentViewController(nav, model->presentAnimated);
        authVC_ = page;
        customModel_ = model;
        // Comes last, so that a caller who acts from inside this answer finds authVC_ and
        // customModel_ already pointing to the new page.
        answerPage(KQFResultWithCode(kKQFPageShown, textOf(platform::get(data, "traceId"))));
      });
}

// Does nothing once the page has been left, because the exit handler clears the block.
void KQFSDKLogin::answerPage(const KQFResult& result) {
  // The block may replace itself (a new page login from inside the answer): call a copy.
  if (KQFResultBlock block = authLoginBlock_) block(result);
}

void KQFSDKLogin::mergeIntoLoginData(const Value& data) { mergeInto(authLoginData_, data); }

void KQFSDKLogin::authViewControllerDidLoginAuthCompletion(KQAuthViewController& pageRef,
                                                           std::function<void()> completion) {
  auto page = std::static_pointer_cast<KQAuthViewController>(pageRef.shared_from_this());
  auto model = customModel_.lock();
  // Taken from the model at the moment of the tap; a model that is gone counts as not ticked.
  authEventData_["authPrivacyState"] = model && model->privacyState ? "1" : "0";
  auto delegate = delegate_.lock();
  // Without this hook there is nothing to wait for, and the token request starts at once.
  if (!delegate || !delegate->authRequestWillStart) {
    getAuthTokenFromAuthViewController(page, std::move(completion));
    return;
  }
  // The decision acts once, and only while the tap's page is up.
  auto used = std::make_shared<bool>(false);
  std::weak_ptr<KQAuthViewController> weakPage = page;
  // The weak pointer alone isn't enough: the page object can outlive its exit, while the epoch
  // changes as soon as the exit is handled.
  const std::uint64_t epoch = pageEpoch_;
  delegate->authRequestWillStart([this, used, weakPage, epoch, completion = std::move(completion)](bool goOn) {
    if (*used) return;
    *used = true;
    auto page = weakPage.lock();
    if (!page || epoch != pageEpoch_) return;
    // A refusal only releases the page through its completion. The caller gets no answer, and the
    // tap isn't counted.
    if (!goOn) {
      if (completion) completion();
      return;
    }
    auto model = customModel_.lock();
    // A go-ahead from the delegate stands for the tick, so an unticked box is toggled before the
    // request starts.
    if (model && !model->privacyState) page->toggleCheckboxState();
    getAuthTokenFromAuthViewController(page, completion);
  });
}

void KQFSDKLogin::getAuthTokenFromAuthViewController(const std::shared_ptr<KQAuthViewController>& page,
                                                     std::function<void()> completion) {
  const double tapTime = platform::date::systemUptime();
  authLoginData_["loginTime"] = tapTime;

  KQFResult refused;
  if (!page->isViewLoaded()) {
    refused = KQFResultWithCode(kKQFPageIntercepted);
    answerPage(refused);
    statistics_.increaseForKey(kCounterFailed);
    mergeIntoLoginData(refused);
  } else if (statistics_.statisticsForKey(kCounterTaps) >= kKQFMaxTapsPerPage) {
    page->showAlertWithMessage(kKQFTooManyTapsAlert);
    refused = KQFResultWithCode(kKQFTooManyTaps);
    answerPage(refused);
  }
  if (!refused.is_null()) {
    if (completion) completion();
    sendLoginTimeReport(tapTime);
    return;
  }

  auto model = customModel_.lock();
  if (model && model->ignorePrivacyState) {
    auto delegate = delegate_.lock();
    authEventData_["privacyNotSelectedToast"] = model->checkTipText && !model->checkTipText->empty() ? "1" : "0";
    authEventData_["privacyNotSelectedShake"] = model->privacyUncheckAnimation ? "1" : "0";
    authEventData_["privacyNotSelectedCustom"] = delegate && delegate->authRequestWillStart ? "1" : "0";
  }

  bool useGetPhone = false;
  if (statistics_.statisticsForKey(kCounterTaps) == 0) {
    // The chain looks the scrip up with the operator type of the data it is handed (the page's pre-login,
    // where the gateway named the subscriber's carrier); deciding with another one (the device's guess, which
    // differs for a hidden carrier name) would send a chain that can only answer from the cache, without a
    // token.
    const Value& chainType = platform::get(authLoginData_, "operatortype");
    useGetPhone = !hasValidCachedScrip(chainType.is_null() ? deviceOperatorType() : chainType);
  } else {
    const Value memory = KQFSDKStorage::memoryObjectWithKey(kKQFScripKey);
    if (KQFService::isPhonescripExpired(platform::get(memory, "phonescripED"))) {
      KQFService::deleteScripFromAllDomains();
      useGetPhone = true;
    }
  }
  statistics_.increaseForKey(kCounterTaps);
  KQFSDKStorage::setMemoryObject("200", kKQFMemoryUserCapaidKey);
  const std::uint64_t epoch = pageEpoch_;
  KQFServiceOperation::performLoginServiceUseGetPhone(
      useGetPhone, authLoginData_,
      [this, epoch, tapTime, completion = std::move(completion)](const Value& result, bool success,
                                                                         const Value& data) {
        if (epoch != pageEpoch_) {
          // The page has gone: its records are cleared and nobody waits for the answer.
          if (completion) completion();
          return;
        }
        statistics_.increaseForKey(success ? kCounterSuccess : kCounterFailed);
        sendTokenEventReport();
        if (success) {
          if (completion) completion();
          answerPage(KQFResultWithAnswer(result));
          mergeIntoLoginData(data);
          sendLoginTimeReport(tapTime);
          return;
        }
        // The first failure is not passed on: one retry with a fresh number fetch answers instead. The page
        // stays in its loading state until the retry has answered.
        delectScrip();
        secondAuthForAuthViewController(epoch, completion, tapTime);
      });
}

void KQFSDKLogin::secondAuthForAuthViewController(std::uint64_t epoch, std::function<void()> completion,
                                                  double tapTime) {
  // Always fetches the number, because the cached scrip was deleted just before.
  KQFServiceOperation::performLoginServiceUseGetPhone(
      true, [this, epoch, tapTime, completion = std::move(completion)](const Value& result, bool success,
                                                                     const Value& data) {
        // Called before the epoch check, so the page is released even when its answer is no longer
        // wanted.
        if (completion) completion();
        if (epoch != pageEpoch_) return;
        sendLoginTimeReport(tapTime);
        answerPage(KQFResultWithAnswer(result));
        statistics_.increaseForKey(success ? kCounterSuccess : kCounterFailed);
        mergeIntoLoginData(data);
        sendTokenEventReport();
      });
}

// --- usage reports -------------------------------------------------------------------------------------

void KQFSDKLogin::sendReport() { KQFServiceOperation::performLogServiceWithData(authLoginData_, nullptr); }

void KQFSDKLogin::sendLoginTimeReport(double tapTime) {
  // A tap at uptime 100 s answered at 101.5 s gives 1500.5, written as "1501".
  authLoginData_["loginTime"] = reportMilliseconds(platform::date::systemUptime() - tapTime);
  authLoginData_["requestType"] = "logintime";
  sendReport();
}

void KQFSDKLogin::sendTokenEventReport() {
  // Both kinds of report share authLoginData_, so the time left by the other kind is taken out and
  // the request type set again before each sending.
  authLoginData_.erase("loginTime");
  authLoginData_["requestType"] = "loginAuth_ios";
  sendReport();
}

// --- page events ---------------------------------------------------------------------------------------

void KQFSDKLogin::canvasViewControllerDidEnter(KQCanvasViewController& page) {
  // The event type is shared by all canvas pages; only the login page may mark the records.
  if (!dynamic_cast<KQAuthViewController*>(&page)) return;
  authEventData_["authPageIn"] = "1";
}

void KQFSDKLogin::canvasViewControllerDidExitWithResidencetime(KQCanvasViewController& page, double seconds) {
  if (!dynamic_cast<KQAuthViewController*>(&page)) return;
  authEventData_["authPageOut"] = "1";
  authEventData_["timeOnAuthPage"] = reportMilliseconds(seconds);
  authLoginData_.erase("loginTime");
  // The counters have to join the events before these are copied into "event" on the next line, or
  // the report would lack them.
  mergeInto(authEventData_, statistics_.statisticsResult());
  authLoginData_["event"] = authEventData_;
  authLoginData_["requestType"] = "eventTracking5";
  authLoginData_["responseTime"] = KQFService::currentTimestamp();
  sendReport();
  // Cleared only after sendReport has taken the data, so that the next page starts with empty
  // records and counters.
  authEventData_ = Value::object();
  authLoginData_ = Value::object();
  statistics_.resetAllStatistics();
  authLoginBlock_ = nullptr;
  // A request started at epoch 0 now finds 1 and drops its answer, leaving the next page's block
  // and counters alone.
  ++pageEpoch_;
}

void KQFSDKLogin::authViewControllerDidTouchPrivacyForState(KQAuthViewController&, bool state) {
  authEventData_["authPrivacyState"] = state ? "1" : "0";
  // Kept in step with the checkbox, because the next tap and the delegate's decision read the
  // state from the model. It is set before the delegate hears of the change.
  if (auto model = customModel_.lock()) model->privacyState = state;
  auto delegate = delegate_.lock();
  if (delegate && delegate->authViewPrivacyCheckboxStateToggled) delegate->authViewPrivacyCheckboxStateToggled(state);
}

void KQFSDKLogin::authViewControllerDidTouchPrivacyURL(KQAuthViewController& page, const std::string& url) {
  auto nav = KQWebViewController::navigationWithCarrierConfiguration(page.loginConfiguration());
  auto web = nav ? std::dynamic_pointer_cast<KQWebViewController>(nav->topViewController()) : nullptr;
  if (!web) return;
  // The address is set before the page is presented, so it is there when the page comes up.
  web->privacyURL = url;
  page.presentViewController(nav, true);
}

}  // namespace korvanet
