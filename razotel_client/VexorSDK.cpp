#include "razotel_client/VexorSDK.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorCommLib/VexorConsole.h"
#include "razotel_client/VexorNetworkReqManager.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorRZEUtil.h"
#include "razotel_client/VexorTimeStamp.h"

namespace razotel {

using platform::Value;

namespace {

using Clock = std::chrono::steady_clock;

// The caller's two blocks: exactly one of them runs, once.
struct Outcome {
  VexorSDK::Success success;
  VexorSDK::Failure failure;
  std::atomic<bool> done{false};

  void succeed(const Value& answer) {
    // exchange sets the flag and returns its old value in one step, so of two racing calls just
    // one sees false and goes on.
    if (done.exchange(true)) return;
    if (success) success(answer);
    release();
  }
  void fail(const platform::Error& error) {
    if (done.exchange(true)) return;
    if (failure) failure(error);
    release();
  }
  // Dropping the blocks after use frees what they captured, even while handlers and redirect steps
  // still hold the Outcome.
  void release() {
    success = nullptr;
    failure = nullptr;
  }
};
using OutcomePtr = std::shared_ptr<Outcome>;

OutcomePtr makeOutcome(VexorSDK::Success s, VexorSDK::Failure f) {
  auto o = std::make_shared<Outcome>();
  o->success = std::move(s);
  o->failure = std::move(f);
  return o;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Spaces and tabs alone count as blank, and so does an empty text; a newline does not.
bool isBlankText(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

platform::Error checkError(std::int64_t code, const char* msg, const std::string& reqId = {}) {
  Value info = {{"msg", msg}, {"result", code}};
  // Of the three checks in mobileCode only the permission check has an id to give; the others
  // leave "reqId" out of the info.
  if (!reqId.empty()) info["reqId"] = reqId;
  return platform::Error(kVexorNetworkErrorDomain, code, msg, std::move(info));
}

void deliverCheck(const VexorResponseBlock& block, platform::Error error) {
  if (!block) return;
  // Posted to the main queue, where answered requests are delivered too, so a failed check never
  // runs the block from within mobileCode itself.
  platform::dispatch::mainQueue().async([block, error = std::move(error)] { block(nullptr, {}, nullptr, error, ""); });
}

Value withoutData(const Value& answer) {
  // Anything but an object becomes an empty object, so erase has an object to work on.
  Value copy = answer.is_object() ? answer : Value::object();
  copy.erase("data");
  return copy;
}

platform::Error gatewayError(std::int64_t result, Value info) {
  const Value& msg = platform::get(info, "msg");
  return platform::Error(kVexorNetworkErrorDomain, result, msg.is_string() ? msg.get<std::string>() : std::string(),
                         std::move(info));
}

// A success: the decrypted "data" merged in; a "data" that decrypts to no object cannot log anyone in.
void succeedWith(const OutcomePtr& outcome, const Value& answer) {
  if (auto merged = VexorAnswerDecoding::mergeDecryptedData(answer)) {
    outcome->succeed(*merged);
    return;
  }
  // Reported as 80001 although the gateway answered 0; the answer's reqId goes along, so the
  // failure can be matched to its request.
  outcome->fail(VexorAnswerDecoding::makeError(kVexorNetworkErrorDomain, kVexorUnreadable, kMsgUnreadable,
                                               platform::stringOf(platform::get(answer, "reqId"))));
}

// The answer handling of the first request. `budgetTotal` < 0: the redirect budget is the total left of
// `total` since `t0`; otherwise `budgetTotal` itself.
VexorResponseBlock firstRequestHandler(const OutcomePtr& outcome, Clock::time_point t0, double total,
                                       bool fixedBudget, bool infoWithData, std::string appId, std::string appSecret) {
  // The id and secret are captured as they were when the request began, so a later initWithSelfKey
  // does not change the pair used for the time-stamp handling.
  return [outcome, t0, total, fixedBudget, infoWithData, appId = std::move(appId), appSecret = std::move(appSecret)](
             const Value& answer, const platform::Bytes&, platform::net::ResponsePtr,
             const std::optional<platform::Error>& error, const std::string&) {
    if (!answer.is_object()) {
      // Without an answer object the transport's error is passed on; 80001 stands in if there is
      // none.
      platform::Error e = error ? *error
                                : VexorAnswerDecoding::makeError(kVexorNetworkErrorDomain, kVexorUnreadable,
                                                                 kMsgUnreadable, "");
      // The time-stamp handling sees the error before the caller does, here and for a gateway
      // failure below. The failure block of a redirect does not go through it.
      VexorSDK::processTimeStamp(e, appId, appSecret);
      outcome->fail(e);
      return;
    }
    const std::int64_t result = VexorAnswerDecoding::resultOf(answer);
    const std::string reqId = platform::stringOf(platform::get(answer, "reqId"));
    // Has to be caught before the general failure path. The redirect reports to the same Outcome,
    // so the caller learns just how the redirect ended.
    if (result == kVexorRedirect) {
      // With a total of 8 s and 3 s already spent, the redirect gets 5 s. With a fixed budget it
      // gets the full 8 s, however long the first request took.
      const double budget = fixedBudget ? total : total - secondsSince(t0);
      VexorSDK::processPreGetMobileRedirect(
          platform::get(answer, "data"), budget, reqId, [outcome](const Value& v) { outcome->succeed(v); },
          [outcome](const platform::Error& e) { outcome->fail(e); });
      return;
    }
    if (result == kVexorSuccess) {
      succeedWith(outcome, answer);
      return;
    }
    // Callers of getMobileCodeWithTimeout get the whole answer as the error's info; those of
    // requestPRELogin get it without "data".
    platform::Error e = gatewayError(result, infoWithData ? answer : withoutData(answer));
    VexorSDK::processTimeStamp(e, appId, appSecret);
    outcome->fail(e);
  };
}

}  // namespace

void VexorSDK::initWithSelfKey(const std::string& appId, const std::string& appSecret) {
  VexorAPIDC::setAId(appId);
  VexorAPIDC::setAS(appSecret);
  auto& defaults = platform::UserDefaults::standard();
  // Written only when no level is stored, so a level chosen earlier survives the next start of the
  // app.
  if (!defaults.has(kLogLevelKey)) {
    defaults.set(kLogLevelKey, "ALL");
    defaults.synchronize();
  }
  VexorNetworkReqManager::installDefaultTransports();
}

void VexorSDK::mobileCode(const std::string& appId, const std::string& appSecret, const std::string& bussinessType,
                          const VexorPreLoginConfigModel& model, VexorResponseBlock block) {
  if (isBlankText(appId)) {
    deliverCheck(block, checkError(kVexorNotRegistered, kMsgNotRegistered));
    return;
  }
  if (!VexorAPIParasUtil::ipAddressWithIfaName(platform::net::cellularInterfaceName())) {
    deliverCheck(block, checkError(kVexorNoCellular, kMsgNoCellular));
    return;
  }
  VexorAPIParasUtil::hasCellularDataPermission([appId, appSecret, bussinessType, model, block](bool allowed) {
    if (!allowed) {
      const std::string reqId = VexorParasWrapperBridge::reqID();
      VexorAPILog::startUpload80012LogWithReqID(reqId);
      deliverCheck(block, checkError(kVexorNoPermission, kMsgNoPermission, reqId));
      return;
    }
    VexorAPIParasUtil::onGlobalQueue([appId, appSecret, bussinessType, model, block] {
      const std::string address = VexorRZEUtil::getVexorPREURL();
      const std::string params = VexorParasWrapperBridge::pspams(appId, appSecret, bussinessType, "", "2",
                                                                 VexorAPIDC::geDebugE(),
                                                                 [](const std::string&, const std::string&) {});
      if (VexorAPIParasUtil::reachableViaWWAN()) {
        vexorConsoleLog("++Vexor++ pre-login over the URL session");
        VexorNetworkReqManager::loadNetworkData(address, params, "POST", bussinessType, model, block);
      } else {
        vexorConsoleLog("++Vexor++ pre-login over the cellular socket");
        VexorNetworkReqManager::loadNetworkDataWithWWAN(address, params, "POST", bussinessType, model, block);
      }
    });
  });
}

void VexorSDK::requestPRELogin(const VexorPreLoginConfigModel& model, Success success, Failure failure) {
  // Taken before the checks, so time spent waiting for the permission also comes off a redirect's
  // budget.
  const auto t0 = Clock::now();
  auto outcome = makeOutcome(std::move(success), std::move(failure));
  // The budget of a redirect comes from the total the transports use (8 s for a model without one).
  const double total = model.totalTimeoutInterval() == 0 ? 8.0 : model.totalTimeoutInterval();
  const std::string appId = VexorAPIDC::getAid(), appSecret = VexorAPIDC::getAS();
  mobileCode(appId, appSecret, "wzb", model, firstRequestHandler(outcome, t0, total, false, false, appId, appSecret));
}

void VexorSDK::requestPreLogin(double connectTimeout, Success success, Failure failure) {
  VexorPreLoginConfigModel model = VexorPreLoginConfigModel::initWithDefaultConfig();
  // Only the connect time-out is the caller's: passing 3 gives 6 s resource, 3 s connect and 8 s
  // total, and a redirect's budget still comes from the 8 s.
  model.setConnectTimeoutInterval(connectTimeout);
  requestPRELogin(model, std::move(success), std::move(failure));
}

void VexorSDK::getMobileCodeWithTimeout(double timeout, Success success, Failure failure) {
  auto outcome = makeOutcome(std::move(success), std::move(failure));
  const std::string appId = VexorAPIDC::getAid(), appSecret = VexorAPIDC::getAS();
  // The model of zeros leaves the first request on the transports' own time-outs, so `timeout`
  // serves solely as the budget of a redirect. With 10, the first request still has its 8 s total
  // and a redirect then gets 10 s of its own.
  mobileCode(appId, appSecret, "wzb", VexorPreLoginConfigModel(),
             firstRequestHandler(outcome, Clock::now(), timeout, true, true, appId, appSecret));
}

void VexorSDK::processPreGetMobileRedirect(const Value& hexData, double budget, const std::string& reqId,
                                           Success success, Failure failure) {
  auto outcome = makeOutcome(std::move(success), std::move(failure));
  // The data is hex text that is decrypted and then parsed as JSON; a value that is not text is
  // replaced by null instead of being decrypted.
  const Value decrypted = hexData.is_string() ? VexorAPIParasUtil::dicFromJsonStr(
                                                    VexorParasWrapperBridge::PgmDe(hexData.get<std::string>()))
                                              : Value(nullptr);
  const Value& urls = platform::get(decrypted, "urls");
  bool usable = urls.is_array() && !urls.empty();
  if (usable) {
    // One entry that is not text rejects the whole list, because the addresses are read as text
    // below without a further test.
    for (const auto& u : urls) usable = usable && u.is_string();
  }
  if (!usable) {
    outcome->fail(VexorAnswerDecoding::makeError(kVexorNetworkErrorDomain, kVexorUnreadable, kMsgRedirectUnusable, reqId));
    return;
  }
  auto ok = [outcome](const Value& v) { outcome->succeed(v); };
  auto ko = [outcome](const platform::Error& e) { outcome->fail(e); };
  if (urls.size() == 1) {
    // The empty redirectOrder marks a lone redirect, whose failure is final and goes straight to
    // the caller.
    preGetMobileRedirect(urls[0].get<std::string>(), budget, reqId, "", ok, ko);
    return;
  }
  // Two (or more: the first two are followed): the second only when the first brings no success, with the
  // same budget as the first.
  auto second = [outcome, budget, reqId, url = urls[1].get<std::string>(), ok, ko] {
    // Runs after the first redirect has ended, when the list is gone, and so works on its own copy
    // of the address.
    preGetMobileRedirect(url, budget, reqId, VexorAPILog::kSecondRedirect, ok, ko);
  };
  // Sent as kFirstRedirect, so that its failure does not release the record held back under reqId
  // before the second has run.
  preGetMobileRedirect(
      urls[0].get<std::string>(), budget, reqId, VexorAPILog::kFirstRedirect,
      [outcome, second](const Value& v) {
        // The answer must still read 0 with its decrypted data merged in. Otherwise the second
        // address is tried, just as after an error, and the caller sees only what the second
        // brings.
        if (VexorAnswerDecoding::resultOf(v) == 0) {
          outcome->succeed(v);
        } else {
          second();
        }
      },
      [second](const platform::Error&) { second(); });
}

void VexorSDK::preGetMobileRedirect(const std::string& url, double budget, const std::string& reqId,
                                    const std::string& redirectOrder, Success success, Failure failure) {
  auto outcome = makeOutcome(std::move(success), std::move(failure));
  VexorNetworkReqManager::preGetMobileRedirect(
      url, reqId, redirectOrder, budget,
      [outcome, reqId](const Value& answer, const platform::Bytes&, platform::net::ResponsePtr,
                       const std::optional<platform::Error>& error, const std::string&) {
        // An answer object decides the outcome by its own result; the transport's error counts
        // only when there is no such object, and 80001 when there is neither.
        if (answer.is_object()) {
          const std::int64_t result = VexorAnswerDecoding::resultOf(answer);
          if (result == kVexorSuccess) {
            succeedWith(outcome, answer);
          } else {
            // A further 30002 is a failure here like other non-zero results, so redirects are
            // followed one level deep. The info keeps the whole answer, "data" included.
            outcome->fail(gatewayError(result, answer));
          }
          return;
        }
        outcome->fail(error ? *error
                            : VexorAnswerDecoding::makeError(kVexorNetworkErrorDomain, kVexorUnreadable,
                                                             kMsgRedirectUnusable, reqId));
      });
}

void VexorSDK::printConsoleEnable(bool enable) { VexorAPIDC::setPrintLog(enable); }

std::string VexorSDK::getOperatorType() {
  // A provider text other than these three, an empty one included, reads "UN".
  const std::string info = VexorAPIParasUtil::getCurrentProviderInfo();
  if (info == "1") return "RZ";
  if (info == "2") return "KV";
  if (info == "3") return "PJ";
  return "UN";
}

bool VexorSDK::isCellularDataEnable() {
  // The same test as in mobileCode. It tells of an address, not of permission: after true a
  // pre-login can still end with 80012.
  return VexorAPIParasUtil::ipAddressWithIfaName(platform::net::cellularInterfaceName());
}

// A blank domain leaves that endpoint's earlier override in place, so a host can change one
// endpoint alone.
void VexorSDK::setDomainName(const VexorRZEConfig& config) { VexorRZEUtil::setDomainName(config); }

void VexorSDK::startReportLog(const std::string& reqId, double costInterval) {
  VexorAPILog::startReportLog(reqId, costInterval);
}

void VexorSDK::startReportLog(const Value& record) { VexorAPILog::startReportLog(record); }

void VexorSDK::processTimeStamp(const std::optional<platform::Error>& error, const std::string& appKey,
                                const std::string& appSecret) {
  // firstRequestHandler comes through here as well, with the id and secret its request began with
  // rather than those stored now.
  VexorTimeStamp::processTimeStamp(error, appKey, appSecret);
}

void VexorSDK::getServerTimeStampValue(const std::string& appId, const std::string& appSecret) {
  VexorTimeStamp::getServerTimeStampValue(appId, appSecret);
}

void VexorSDK::requestWithBaseURL(const std::string& url, const Value& params, const std::string& httpMethod,
                                  bool paramsEncrypto, const std::string& tag, const std::string& appKey,
                                  const std::string& appSecret, VexorResponseBlock block) {
  VexorTimeStamp::requestWithBaseURL(url, params, httpMethod, paramsEncrypto, tag, appKey, appSecret, std::move(block));
}

// Uses the caller's reqId, whereas mobileCode makes a new one for the upload it starts itself.
void VexorSDK::startUpload80012LogWithReqID(const std::string& reqId) { VexorAPILog::startUpload80012LogWithReqID(reqId); }

}  // namespace razotel
