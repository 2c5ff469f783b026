#include "razotel_client/VexorNetworkReq.h"

#include <cstdio>

#include "platform/device/application.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorResultCodes.h"

namespace razotel {

using platform::Value;
namespace net = platform::net;

namespace {

// No response and a missing header both give a null value, which keeps them distinct from a header
// that is present but empty.
Value headerValue(const net::HTTPURLResponse* response, std::string_view name) {
  if (!response) return nullptr;
  auto v = response->value(name);
  return v ? Value(*v) : Value(nullptr);
}

// The delegate queue of every request's session: one serial queue for the process, whose worker stays. A queue
// of its own per request would hand a thread over to it and back, and wake it once more when it closes: context
// switches on every request's path. The callbacks only decode and hand on, so requests queued behind each
// other wait no time that counts.
std::shared_ptr<platform::dispatch::Queue> sessionDelegateQueue() {
  static auto* q = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::makeSerialQueue("com.vexor.network.delegate"));  // never destroyed: used until exit
  return *q;
}

}  // namespace

void VexorNetworkReq::saveParamsFromResponse(const net::HTTPURLResponse* response) {
  VexorAPIParasUtil::saveLogLevel(headerValue(response, "Log-Level"));
  VexorAPIParasUtil::savePReset(headerValue(response, "p-reset"));
  VexorAPIParasUtil::savePikgx(headerValue(response, "p-ikgx"));
}

std::optional<std::string> VexorNetworkReq::ggah() const {
  std::lock_guard lock(mutex_);
  return ggah_;
}

std::string VexorNetworkReq::hadCallback() const {
  std::lock_guard lock(mutex_);
  return delivery_ ? delivery_->hadCallback() : std::string();
}

// The caller must hold mutex_, or two threads could each make a delivery and the outcome could go
// out twice. block is read at this moment, so it has to be set before either path gets here.
std::shared_ptr<VexorRequestDelivery> VexorNetworkReq::deliveryLocked() {
  // The first of startRequest and the time-out makes it, so that a timer that fires before the request
  // is started still delivers its time-out.
  if (!delivery_) delivery_ = VexorRequestDelivery::make(block, kDoneMark);
  return delivery_;
}

void VexorNetworkReq::startRequest(net::URLRequest request, std::string tag) {
  auto self = shared_from_this();

  net::URLSessionConfiguration config = net::URLSessionConfiguration::defaultConfiguration();
  config.timeoutIntervalForResource = timeoutIntervalForResource > 0 ? timeoutIntervalForResource : 6.0;
  auto delegate = std::make_shared<net::URLSessionDelegate>();
  delegate->willPerformHTTPRedirection = [allowsHop = allowsHop](net::URLSessionTask&, const net::HTTPURLResponse& redirect,
                                                                 net::URLRequest proposed,
                                                                 std::function<void(std::optional<net::URLRequest>)> answer) {
    // Only http and https addresses without control characters are followed, and only where the owner
    // allows every hop to go.
    if (!VexorAnswerDecoding::isUsableAddress(proposed.url)) {
      answer(std::nullopt);
      return;
    }
    if (allowsHop) {
      auto next = platform::URL::parse(proposed.url);
      if (!next || !allowsHop(*next)) {
        answer(std::nullopt);
        return;
      }
    }
    net::URLRequest next(proposed.url, proposed.timeoutInterval);
    next.cachePolicy = proposed.cachePolicy;
    next.headers = proposed.headers;
    auto allow = redirect.value("rdt_allow");
    next.method = allow && text::trim(*allow) == "1" ? "POST" : "GET";
    answer(std::move(next));
  };
  auto session = net::URLSession::make(std::move(config), std::move(delegate), sessionDelegateQueue());
  auto task = session->dataTask(std::move(request),
                                [self, tag](platform::Bytes body, net::ResponsePtr response,
                                            std::optional<platform::Error> error) {
                                  self->complete(body, response, error, tag);
                                });
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    deliveryLocked();
    if (!timedOut_) {
      session_ = session;
      task_ = task;
      started = true;
    }
  }
  if (!started) {
    // The total time-out came before the request could start: nothing goes out.
    session->invalidateAndCancel();
    return;
  }
  task->resume();
}

void VexorNetworkReq::deliverFailure(const std::string& domain, std::int64_t code, const std::string& msg,
                                     net::ResponsePtr response, std::string tag) {
  std::shared_ptr<VexorRequestDelivery> delivery;
  {
    std::lock_guard lock(mutex_);
    delivery = delivery_;
  }
  if (!delivery) return;
  // The closure captures copies of the record and texts rather than this, so it doesn't depend on
  // the request still existing when it runs.
  auto record = logEty;
  delivery->deliver(nullptr, {}, std::move(response), VexorAnswerDecoding::makeError(domain, code, msg, reqId),
                    std::move(tag), [record, code, msg, id = reqId, rtag = redirectTag, order = redirectOrder] {
                      VexorRequestDelivery::recordFailure(record, code, msg, id, rtag, order);
                    });
}

void VexorNetworkReq::complete(const platform::Bytes& body, const net::ResponsePtr& response,
                               const std::optional<platform::Error>& error, const std::string& tag) {
  saveParamsFromResponse(response.get());
  // The status is judged before the transport error, so a 500 is reported as a bad status even
  // when an error came with it. A 302 goes on to be read as an answer like a 200, but without the
  // cookie search below. Without a response, the error check decides.
  if (response && response->statusCode != 200 && response->statusCode != 302) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "%s-%lld", kMsgBadStatus, static_cast<long long>(response->statusCode));
    deliverFailure(kVexorNetworkErrorDomain, kVexorBadStatus, msg, response, tag);
    finish();
    return;
  }
  std::optional<std::string> gwAuth;
  if (response && response->statusCode == 200) {
    // Header names are compared without regard to case, and the first Set-Cookie value that yields
    // a gw_auth ends the search. This runs before the error check, so the value is kept even if
    // the transfer then fails.
    for (const auto& [name, value] : response->headers) {
      if (!text::equalsIgnoringCase(name, "Set-Cookie")) continue;
      if ((gwAuth = VexorAnswerDecoding::gwAuthFromSetCookie(value))) break;
    }
    std::lock_guard lock(mutex_);
    if (gwAuth) ggah_ = gwAuth;
  }
  if (error) {
    const std::string msg = VexorAPIParasUtil::getDescriptionFromError(*error, false);
    // The code is derived from the description text, so changing how that text is worded can
    // change the reported code.
    deliverFailure(kVexorNetworkErrorDomain, VexorAPIParasUtil::getErrCode(msg), msg, response, tag);
    finish();
    return;
  }
  auto object = platform::json::read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // Valid JSON is not enough: an array or a bare number at the top level also counts as
  // unreadable.
  if (!object || !object->is_object()) {
    deliverFailure(kVexorNetworkErrorDomain, kVexorUnreadable, kMsgUnreadable, response, tag);
    finish();
    return;
  }
  const std::int64_t result = VexorAnswerDecoding::resultOf(*object);
  Value answer = VexorAnswerDecoding::completeAnswer(*object, reqId, gwAuth);
  std::shared_ptr<VexorRequestDelivery> delivery;
  {
    std::lock_guard lock(mutex_);
    delivery = delivery_;
  }
  auto record = logEty;
  delivery->deliver(std::move(answer), body, response, std::nullopt, tag,
                    [record, object = *object, result, id = reqId, rtag = redirectTag, order = redirectOrder] {
                      VexorRequestDelivery::recordAnswer(record, object, result, id, rtag, order);
                    });
  finish();
}

void VexorNetworkReq::theTimeIsUp() {
  // Held weakly, so a time-out waiting on the main queue does not keep a finished request alive.
  std::weak_ptr<VexorNetworkReq> weak = std::static_pointer_cast<VexorNetworkReq>(shared_from_this());
  platform::dispatch::mainQueue().async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // In the background the request goes on; the session's resource time-out ends it.
    if (platform::device::applicationState() == platform::device::ApplicationState::Background) return;
    std::shared_ptr<net::URLSessionTask> task;
    {
      // The delivered check, the flag and the copy of the task form one step under the lock. The
      // lock is released before deliverFailure, which takes the same mutex and would otherwise
      // deadlock.
      std::lock_guard lock(self->mutex_);
      if (self->deliveryLocked()->isDelivered()) return;
      self->timedOut_ = true;
      task = self->task_;
    }
    self->deliverFailure(kVexorAPIRequestError, kVexorTimeout, kMsgTimeout, nullptr, "");
    // The time-out ends the transfer too; its cancelled completion finds the request delivered.
    if (task) task->cancel();
  });
}

void VexorNetworkReq::finish() {
  std::shared_ptr<net::URLSession> session;
  std::shared_ptr<net::URLSessionTask> task;
  std::shared_ptr<VexorTimeoutTimer> timer;
  {
    // Session and task are moved out, so a second call finds them empty and does not cancel or
    // invalidate them again. The calls on them happen after the lock is released, so nothing they
    // trigger can block on mutex_.
    std::lock_guard lock(mutex_);
    session = std::move(session_);
    task = std::move(task_);
    timer = timeoutTimer;
  }
  if (task) task->cancel();
  if (session) session->finishTasksAndInvalidate();
  if (timer) timer->invalidate();
}

}  // namespace razotel
