#include "razotel_client/VexorNetworkReqManager.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorKeyChainStoreManager.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorNetworkReq.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorResultCodes.h"
#include "razotel_client/VexorSocketRequest.h"

namespace razotel {

namespace net = platform::net;

namespace {

// Takes the text after the first '?': "p?a=1&b=2" gives "a=1&b=2". An address without '?' gives an
// empty text, and a second '?' stays part of the result.
std::string queryPart(const std::string& address) {
  const auto q = address.find('?');
  return q == std::string::npos ? std::string() : address.substr(q + 1);
}

// Guards slot(), which hands out a bare reference, so a caller must hold this lock for as long as
// it uses that reference. The mutex is never destroyed either, so a late release during process
// exit can still lock it.
std::mutex& slotMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}
// Kept to process end like the other stores: a request's queue may still release it while the process exits.
std::shared_ptr<VexorSocketRequest>& slot() {
  static auto* s = new std::shared_ptr<VexorSocketRequest>;
  return *s;
}

// A URL-session request with its outside timer of `total` seconds started.
void sendOverURLSession(net::URLRequest request, const std::string& reqId, std::shared_ptr<VexorLogEntity> record,
                        VexorResponseBlock block, double resource, double total, const std::string& tag,
                        const std::string& redirectTag = {}, const std::string& redirectOrder = {},
                        const std::string& bt = {}, std::function<bool(const platform::URL&)> allowsHop = {}) {
  auto req = VexorNetworkReq::make();
  req->allowsHop = std::move(allowsHop);
  req->reqId = reqId;
  req->logEty = std::move(record);
  req->block = std::move(block);
  req->timeoutIntervalForResource = resource;
  req->redirectTag = redirectTag;
  req->redirectOrder = redirectOrder;
  req->bussinessType = bt;
  req->httpMethod = request.method;
  auto timer = VexorTimeoutTimer::make();
  timer->tInterval = total;
  timer->delegate = std::static_pointer_cast<VexorTimeoutDelegate>(req);
  req->timeoutTimer = timer;
  timer->startTick();
  req->startRequest(std::move(request), tag);
}

// An address refused before anything is sent: the block gets 80001 once, on the main queue.
void refuse(const std::string& msg, const std::string& reqId, VexorResponseBlock block) {
  VexorRequestDelivery::make(std::move(block), "refused")
      ->deliver(nullptr, {}, nullptr, VexorAnswerDecoding::makeError(kVexorNetworkErrorDomain, kVexorUnreadable, msg, reqId),
                "");
}

// Serves the general API seam. Unlike sendOverURLSession it attaches no outside timer, so only the
// request's own time-out and the 6 s resource limit are set here.
class URLSessionAPITransport : public VexorAPIRequestTransport {
 public:
  void startRequest(net::URLRequest request, std::string reqId, std::shared_ptr<VexorLogEntity> record,
                    std::string tag, VexorResponseBlock block) override {
    auto req = VexorNetworkReq::make();
    req->reqId = std::move(reqId);
    req->logEty = std::move(record);
    req->block = std::move(block);
    req->timeoutIntervalForResource = 6.0;
    req->httpMethod = request.method;
    req->startRequest(std::move(request), std::move(tag));
  }
};

// The whole log upload's deadline in seconds (a setting, 30 s by default).
double uploadDeadline() {
  // A setting of 0 or below falls back to 30, so the upload is not left with a deadline that has
  // already passed; 12.5 is used as it is.
  const double s = platform::settings::number("razotel_log_upload_timeout", 30);
  return s > 0 ? s : 30;
}

class SharedSessionUpload : public VexorLogUploadTransport {
 public:
  void post(net::URLRequest request, net::DataTaskCompletion completion) override {
    // A deadline for the whole upload, beside the request's time-out for a pause between bytes: a
    // collector that trickles its answer would otherwise keep the upload alive for as long as it likes.
    auto deadline = VexorTimeoutTimer::make();
    deadline->tInterval = uploadDeadline();
    auto task = net::URLSession::shared()->dataTask(
        std::move(request), [deadline, completion = std::move(completion)](platform::Bytes body, net::ResponsePtr r,
                                                                           std::optional<platform::Error> error) {
          // Stopped first, whatever the outcome, so the deadline does not run on while the
          // completion works. Capturing the timer also keeps it alive for as long as this
          // completion exists.
          deadline->invalidate();
          if (completion) completion(std::move(body), std::move(r), std::move(error));
        });
    // The completion holds the timer, so a strong reference from the timer's block back to the
    // task could keep both alive in a ring. With a weak one, a deadline that fires after the task
    // is gone does nothing.
    std::weak_ptr<net::URLSessionTask> weak = task;
    // The timer starts before the task is resumed. The other way round, a very quick answer could
    // invalidate the timer first and the start would then set it running for a finished upload.
    deadline->startTickWithBlock([weak] {
      if (auto t = weak.lock()) t->cancel();
    });
    task->resume();
  }
};

}  // namespace

std::shared_ptr<VexorLogEntity> VexorNetworkReqManager::getNewLogEntity() { return VexorLogEntity::make(); }

// Always joins with '?', so `url` is expected to carry no query of its own. The joined text is
// escaped as a whole, address included, and an empty method becomes GET.
net::URLRequest VexorNetworkReqManager::requestSerialization(const std::string& url, const std::string& param,
                                                            const std::string& httpMethod, double timeoutInterval) {
  net::URLRequest request(platform::url::escapeLegacy(url + "?" + param), timeoutInterval > 0 ? timeoutInterval : 3.0);
  request.cachePolicy = net::CachePolicy::ReloadIgnoringLocalCacheData;
  request.method = httpMethod.empty() ? "GET" : httpMethod;
  return request;
}

void VexorNetworkReqManager::loadNetworkData(const std::string& url, const std::string& param,
                                             const std::string& httpMethod, const std::string& bt,
                                             const VexorPreLoginConfigModel& model, VexorResponseBlock block) {
  net::URLRequest request = requestSerialization(url, param, httpMethod, model.connectTimeoutInterval());
  // One id serves both the "reqId" header and the request object, so what is sent and what is kept
  // locally can be matched.
  const std::string reqId = VexorParasWrapperBridge::reqID();
  request.setValue(VexorKeyChainStoreManager::getFakeUUID(), "deviceId");
  request.setValue(reqId, "reqId");
  auto record = getNewLogEntity();
  record->setErrorParams(param);
  // Only a total of exactly 0 is replaced by 8 s; a model value of 5 gives 5 s. The connect
  // time-out gets its fallback in requestSerialization instead, where anything not above 0 becomes
  // 3 s.
  const double total = model.totalTimeoutInterval() == 0 ? 8.0 : model.totalTimeoutInterval();
  sendOverURLSession(std::move(request), reqId, std::move(record), std::move(block), model.timeoutIntervalForResource(),
                     total, "pe", {}, {}, bt);
}

void VexorNetworkReqManager::loadNetworkDataWithWWAN(const std::string& url, const std::string& param,
                                                     const std::string& httpMethod, const std::string& bt,
                                                     const VexorPreLoginConfigModel& model, VexorResponseBlock block) {
  requestNetDataWithWWAN(url, param, httpMethod, bt, model, std::move(block));
}

void VexorNetworkReqManager::requestNetDataWithWWAN(const std::string& url, const std::string& param,
                                                    const std::string& httpMethod, const std::string& bt,
                                                    const VexorPreLoginConfigModel& model, VexorResponseBlock block) {
  // The request is already in the process-wide slot when this returns, but nothing is sent until
  // getMobile at the end. Every field must therefore be filled in between the two calls.
  auto request = getSocketRequestWithURL(url);
  request->block = std::move(block);
  request->logEty = getNewLogEntity();
  request->logEty->setErrorParams(param);
  request->bussinessType = bt;
  request->timeoutInterval = model.connectTimeoutInterval();
  request->socketHttpMethod = httpMethod;
  request->reqId = VexorParasWrapperBridge::reqID();
  // The model's connect and total time-outs are passed on unchanged here, without the fallbacks
  // that loadNetworkData applies.
  request->totalTimeoutInterval = model.totalTimeoutInterval();
  request->getMobile(param);
}

// The slot holds a single request, so a second call displaces the first one from it. The caller
// gets its own shared reference and does not depend on the slot to go on using the request.
std::shared_ptr<VexorSocketRequest> VexorNetworkReqManager::getSocketRequestWithURL(const std::string& url) {
  auto request = VexorSocketRequest::make(url);
  std::lock_guard lock(slotMutex());
  slot() = request;
  return request;
}

void VexorNetworkReqManager::releaseSocketRequest(const VexorSocketRequest* request) {
  // Locals are destroyed in reverse order, so declaring this before the lock means the mutex is
  // unlocked first. The request's destructor then runs without the mutex held and cannot block
  // other users of the slot.
  std::shared_ptr<VexorSocketRequest> released;  // destroyed outside the lock
  std::lock_guard lock(slotMutex());
  // The pointer is only compared, not followed. If request A finishes after B has taken the slot,
  // the comparison fails and B stays in place.
  if (slot().get() == request) released = std::move(slot());
}

void VexorNetworkReqManager::preGetMobileRedirect(const std::string& url, const std::string& givenReqId,
                                                  const std::string& redirectOrder, double budget,
                                                  VexorResponseBlock block) {
  std::string reqId = givenReqId;
  std::shared_ptr<VexorLogEntity> record;
  // Without a given id this is a fresh exchange with a new id and record. With one, the record
  // stored under that id is looked up, so the redirect continues the same log entry.
  if (reqId.empty()) {
    reqId = VexorParasWrapperBridge::reqID();
  } else {
    record = VexorAPIDC::getLgEtyfk(reqId);
  }
  // Covers both the new id and an id for which no record was found, so the transports below are
  // given a record in either case.
  if (!record) record = getNewLogEntity();
  if (!VexorAnswerDecoding::isUsableAddress(url)) {
    refuse(kMsgRedirectUnusable, reqId, std::move(block));
    return;
  }
  // A budget already spent fires at once.
  const double total = budget > 0 ? budget : 1e-3;
  // With cellular as the default route an ordinary URL session already goes out over it. Otherwise
  // the socket request is needed to reach the cellular interface. Tag, order, record and total are
  // the same on both branches.
  if (VexorAPIParasUtil::reachableViaWWAN()) {
    // The address is used as received, without the escaping and the added '?' of
    // requestSerialization, since it already brings its own query.
    net::URLRequest request(url, 3.0);
    request.cachePolicy = net::CachePolicy::ReloadIgnoringLocalCacheData;
    request.method = "GET";
    sendOverURLSession(std::move(request), reqId, std::move(record), std::move(block), 3.0, total, "CellRedirect",
                       kURLSessionRedirectTag, redirectOrder);
    return;
  }
  auto request = getSocketRequestWithURL(url);
  request->timeoutInterval = 3.0;
  request->socketHttpMethod = "GET";
  request->reqId = reqId;
  request->block = std::move(block);
  request->redirectTag = kSocketRedirectTag;
  request->redirectOrder = redirectOrder;
  request->logEty = std::move(record);
  request->totalTimeoutInterval = total;
  request->getMobile(queryPart(url));
}

void VexorNetworkReqManager::JSCallClientPreLogin(const std::string& url, VexorResponseBlock block,
                                                  std::function<bool(const platform::URL&)> allowsHop) {
  const std::string reqId = VexorParasWrapperBridge::reqID();
  if (!VexorAnswerDecoding::isUsableAddress(url)) {
    refuse(kMsgUnreadable, reqId, std::move(block));
    return;
  }
  const std::string pipl = VexorParasWrapperBridge::getCryptedPipl();
  auto record = getNewLogEntity();
  record->setErrorParams(queryPart(url));
  record->setApi("preCodeByJs");
  if (VexorAPIParasUtil::reachableViaWWAN()) {
    net::URLRequest request(url, 6.0);
    request.cachePolicy = net::CachePolicy::ReloadIgnoringLocalCacheData;
    request.method = "GET";
    request.setValue(VexorKeyChainStoreManager::getFakeUUID(), "deviceId");
    request.setValue(reqId, "reqId");
    if (!pipl.empty()) request.setValue(pipl, "pipl");
    sendOverURLSession(std::move(request), reqId, std::move(record), std::move(block), 6.0, 8.0, "preCodeByJs", {},
                       {}, {}, std::move(allowsHop));
    return;
  }
  auto request = getSocketRequestWithURL(url);
  request->timeoutInterval = 6.0;
  request->socketHttpMethod = "GET";
  request->reqId = reqId;
  request->pipl = pipl;
  request->allowsHop = std::move(allowsHop);
  request->block = std::move(block);
  request->logEty = std::move(record);
  request->totalTimeoutInterval = 8.0;
  request->getMobile(queryPart(url));
}

// Fills only empty seams: a transport installed earlier stays, and a repeated call changes
// nothing.
void VexorNetworkReqManager::installDefaultTransports() {
  if (!VexorAPIRequestTransport::shared()) VexorAPIRequestTransport::setShared(std::make_shared<URLSessionAPITransport>());
  if (!VexorLogUploadTransport::shared()) VexorLogUploadTransport::setShared(std::make_shared<SharedSessionUpload>());
}

}  // namespace razotel
