#include "razotel_client/VexorSocketRequest.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/url.h"
#include "platform/net/interfaces.h"
#include "platform/net/url_reference.h"
#include "platform/security/trust.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorKeyChainStoreManager.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorNetworkReqManager.h"
#include "razotel_client/VexorResultCodes.h"

namespace razotel {

using platform::Value;
namespace net = platform::net;

VexorSocketRequest::VexorSocketRequest() : queue_(platform::dispatch::makeSerialQueue("com.vexor.socket.request")) {}

// Never returns null: a bad address only clears valid_, and the failure is delivered later from
// getMobile, so callers have a single error path.
std::shared_ptr<VexorSocketRequest> VexorSocketRequest::make(const std::string& url) {
  auto r = std::shared_ptr<VexorSocketRequest>(new VexorSocketRequest);
  auto parsed = platform::URL::parse(url);
  if (!parsed || parsed->host.empty()) {
    r->valid_ = false;
    return r;
  }
  r->current_ = *parsed;
  r->host = parsed->host;
  r->path = parsed->path;
  r->port = parsed->port.value_or(0);
  r->scheme = parsed->scheme;
  r->SECURE_CONNECTION = r->scheme != "http";
  return r;
}

// With an empty method, path "/a" and query "x=1" the first line is "GET /a?x=1 HTTP/1.1". The "?"
// is written even when the query is empty. The text ends after the headers, so a POST differs only
// in its method word and carries its parameters in the address too.
std::string VexorSocketRequest::requestText(const std::string& method, const std::string& path,
                                            const std::string& query, const std::string& reqId,
                                            const std::string& deviceId, const std::string& pipl,
                                            const std::string& host) {
  std::string text = (method.empty() ? "GET" : method) + " " + (path.empty() ? "/" : path) + "?" + query + " HTTP/1.1";
  text += "\r\nreqId: " + reqId + "\r\n";
  text += "deviceId: " + deviceId + "\r\n";
  if (!pipl.empty()) text += "pipl: " + pipl + "\r\n";
  text += "Host: " + host + "\r\n\r\n";
  return text;
}

std::string VexorSocketRequest::hadCallback() const { return delivery_ ? delivery_->hadCallback() : std::string(); }

std::optional<std::string> VexorSocketRequest::ggah() const {
  std::lock_guard lock(mutex_);
  return ggah_;
}

// self_ makes the object own itself, so the caller may drop its reference at once; conclude()
// breaks that cycle. The delivery is created before the task is queued, since even an unreadable
// address is reported through it.
void VexorSocketRequest::getMobile(std::string query) {
  auto self = shared_from_this();
  delivery_ = VexorRequestDelivery::make(block, kDoneMark);
  self_ = self;
  queue_->async([self, query = std::move(query)]() mutable {
    self->paramStr_ = std::move(query);
    if (!self->valid_) {
      self->deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
      return;
    }
    self->startSocket();
    // startSocket can fail at once when there is no cellular interface. Starting the timer after
    // that would leave it running for a finished request, because conclude() has already run.
    if (!self->decided_) self->startTimerTick();
  });
}

void VexorSocketRequest::startTimerTick() {
  timer_ = VexorTimeoutTimer::make();
  timer_->delegate = std::static_pointer_cast<VexorTimeoutDelegate>(shared_from_this());
  timer_->tInterval = totalTimeoutInterval == 0 ? 8.0 : totalTimeoutInterval;
  timer_->startTick();  // on the global queue: a busy request queue does not hold the time-out back
}

void VexorSocketRequest::startSocket() {
  // The socket of an earlier hop is released below (replaced or reset): it closes, and no event of it arrives.
  reader_ = net::HttpAnswerReader();
  headersHandled_ = false;

  std::weak_ptr<VexorSocketRequest> weak = shared_from_this();
  socketDelegate_ = std::make_shared<net::AsyncSocketDelegate>();
  socketDelegate_->didConnect = [weak](net::AsyncSocket& s, const std::string&, std::uint16_t) {
    if (auto self = weak.lock()) self->onConnect(s);
  };
  socketDelegate_->didReceiveTrust = [](net::AsyncSocket&, const net::PeerTrust& trust,
                                        std::function<void(bool)> completion) {
    platform::dispatch::globalQueue().async([trust, completion = std::move(completion)] {
      auto refused = platform::security::evaluateTrust(trust.chain, trust.peerName,
                                                        platform::security::TrustPolicy::system());
      completion(!refused);
    });
  };
  socketDelegate_->didRead = [weak](net::AsyncSocket& s, const platform::Bytes& data, long) {
    if (auto self = weak.lock()) self->onRead(s, data);
  };
  socketDelegate_->didDisconnect = [weak](net::AsyncSocket& s, const std::optional<platform::Error>& error) {
    if (auto self = weak.lock()) self->onDisconnect(s, error);
  };

  // Bound to the cellular interface; without one the request fails closed instead of leaving another way.
  const unsigned index = net::interfaces().indexOf(net::cellularInterfaceName());
  if (index == 0) {
    socket_.reset();
    platform::Error error(platform::kPOSIXErrorDomain, ENODEV, std::strerror(ENODEV));
    const std::string msg = VexorAPIParasUtil::getDescriptionFromError(error, true);
    deliverFailure(VexorAPIParasUtil::getErrCode(msg), msg);
    return;
  }
  socket_ = net::AsyncSocket::make(socketDelegate_, queue_, index);
  const int p = port != 0 ? port : (SECURE_CONNECTION ? 443 : 80);
  // A connect that cannot even start is reported by the total time-out.
  if (socket_->connect(host, static_cast<std::uint16_t>(p), timeoutInterval > 0 ? timeoutInterval : 3.0)) return;
  if (SECURE_CONNECTION) {
    net::TlsSettings tls;
    tls.peerName = host;
    tls.manualTrustEvaluation = true;
    socket_->startTLS(std::move(tls));
  }
}

void VexorSocketRequest::onConnect(net::AsyncSocket& s) {
  // An event of a replaced socket, or one arriving after the outcome, is dropped here; onRead and
  // onDisconnect begin with the same test.
  if (&s != socket_.get() || decided_) return;
  s.write(requestText(socketHttpMethod, path, paramStr_, reqId, VexorKeyChainStoreManager::getFakeUUID(), pipl, host),
          net::kNoTimeout, 0);
  s.read(net::kNoTimeout, 0);
}

void VexorSocketRequest::onRead(net::AsyncSocket& s, const platform::Bytes& data) {
  if (&s != socket_.get() || decided_) return;
  // Fed in slices, so that an outcome reached meanwhile (the total time-out) stops the reading.
  constexpr std::size_t kSlice = 64 * 1024;
  std::string_view rest(reinterpret_cast<const char*>(data.data()), data.size());
  auto progress = net::HttpAnswerReader::Progress::NeedMore;
  while (!rest.empty() && progress == net::HttpAnswerReader::Progress::NeedMore) {
    if (decided_) return;
    const std::string_view slice = rest.substr(0, kSlice);
    rest.remove_prefix(slice.size());
    progress = reader_.feed(slice);
  }
  if (progress == net::HttpAnswerReader::Progress::Failed) {
    deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
    return;
  }
  if (reader_.headersComplete() && !headersHandled_) {
    headersHandled_ = true;
    onHeaders();
    if (decided_ || &s != socket_.get()) return;  // ended, or moved on to the next hop
  }
  if (progress == net::HttpAnswerReader::Progress::Done) {
    onBody();
    return;
  }
  s.read(net::kNoTimeout, 0);
}

void VexorSocketRequest::onHeaders() {
  const int status = reader_.statusCode();
  if (status != 200 && status != 302) {
    std::string msg = kMsgBadStatus;
    if (reader_.statusLine().size() >= 13) msg += "-" + reader_.statusLine().substr(9, 3);
    deliverFailure(kVexorBadStatus, msg);
    return;
  }
  const auto& headers = reader_.headers();
  if (status == 200) {
    // A short header block is not examined, as the gateway's own clients do.
    if (headers.size() < 6) return;
    std::optional<std::string> gwAuth;
    for (const auto& [name, value] : headers) {
      if (text::equalsIgnoringCase(name, "Set-Cookie")) {
        if (!gwAuth) gwAuth = VexorAnswerDecoding::gwAuthFromSetCookie(value);
      } else if (text::equalsIgnoringCase(name, "Log-Level")) {
        VexorAPIParasUtil::saveLogLevel(Value(value));
      } else if (text::equalsIgnoringCase(name, "p-reset")) {
        VexorAPIParasUtil::savePReset(Value(value));
      } else if (text::equalsIgnoringCase(name, "p-ikgx")) {
        VexorAPIParasUtil::savePikgx(Value(value));
      }
    }
    if (gwAuth) {
      std::lock_guard lock(mutex_);
      ggah_ = *gwAuth;
    }
    return;
  }
  // 302: the level, the next hop's method and the address.
  std::string method = "GET";
  std::optional<std::string> location;
  for (const auto& [name, value] : headers) {
    if (text::equalsIgnoringCase(name, "Log-Level")) {
      VexorAPIParasUtil::saveLogLevel(Value(value));
    } else if (text::equalsIgnoringCase(name, "rdt_allow")) {
      method = value == "1" ? "POST" : "GET";
    } else if (text::equalsIgnoringCase(name, "Location") && !location) {
      location = value;
    }
  }
  if (!location) return;  // no address: the body decides
  // The Location is an address reference: absolute http(s), or relative to the current address.
  auto next = net::resolveLocation(current_, *location);
  if (!next) {
    deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
    return;
  }
  // Never from TLS down to plain text; and only where the request's owner allows every hop to go.
  if ((current_.scheme == "https" && next->scheme != "https") || (allowsHop && !allowsHop(*next))) {
    deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
    return;
  }
  if (++hops_ > kMaxRedirects) {
    deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
    return;
  }
  follow(*next, method);
}

// Overwrites the public address fields, so after a redirect they describe the current hop. The
// query comes wholly from the new address; the original parameters are not sent again unless the
// Location repeats them. current_ changes first so that a further relative Location resolves
// against this hop.
void VexorSocketRequest::follow(const platform::URL& next, const std::string& method) {
  current_ = next;
  SECURE_CONNECTION = next.scheme == "https";
  host = next.host;
  path = next.path;
  port = next.port.value_or(0);
  socketHttpMethod = method;
  paramStr_ = next.query.value_or("");
  // A new connection; the first total time-out still ends the whole chain.
  startSocket();
}

void VexorSocketRequest::onBody() {
  auto object = VexorAnswerDecoding::answerObjectFromBody(reader_.body());
  if (!object) {
    deliverFailure(kVexorUnreadable, kMsgSocketUnreadable);
    return;
  }
  if (decided_.exchange(true)) return;  // the time-out came first and ends the request
  const std::int64_t result = VexorAnswerDecoding::resultOf(*object);
  Value answer = VexorAnswerDecoding::completeAnswer(*object, reqId, ggah());
  const std::string& body = reader_.body();
  auto record = logEty;
  delivery_->deliver(std::move(answer), platform::Bytes(body.begin(), body.end()), nullptr, std::nullopt, "",
                     [record, object = *object, result, id = reqId, rtag = redirectTag, order = redirectOrder] {
                       VexorRequestDelivery::recordAnswer(record, object, result, id, rtag, order);
                     });
  conclude();
}

void VexorSocketRequest::onDisconnect(net::AsyncSocket& s, const std::optional<platform::Error>& error) {
  if (&s != socket_.get() || decided_ || !error) return;
  // A body that ends with the connection is complete when the peer closes: the reader says whether it is.
  if (error->domain == net::kAsyncSocketErrorDomain &&
      error->code == static_cast<std::int64_t>(net::AsyncSocketError::Closed) &&
      reader_.finish() == net::HttpAnswerReader::Progress::Done) {
    onBody();
    return;
  }
  const std::string msg = VexorAPIParasUtil::getDescriptionFromError(*error, true);
  deliverFailure(VexorAPIParasUtil::getErrCode(msg), msg);
}

void VexorSocketRequest::theTimeIsUp() {
  if (!sendFailure(kVexorTimeout, kMsgTimeout)) return;
  // The connection is closed on the request's queue, once the read it may be processing returns.
  queue_->async([self = shared_from_this()] { self->conclude(); });
}

bool VexorSocketRequest::sendFailure(std::int64_t code, const std::string& msg) {
  if (decided_.exchange(true)) return false;
  auto record = logEty;
  delivery_->deliver(nullptr, {}, nullptr, VexorAnswerDecoding::makeError(kVexorAPIRequestError, code, msg, reqId), "",
                     [record, code, msg, id = reqId, rtag = redirectTag, order = redirectOrder] {
                       VexorRequestDelivery::recordFailure(record, code, msg, id, rtag, order);
                     });
  return true;
}

void VexorSocketRequest::deliverFailure(std::int64_t code, const std::string& msg) {
  if (sendFailure(code, msg)) conclude();
}

void VexorSocketRequest::conclude() {
  socket_.reset();  // the connection (and its TLS state) goes now, not with the request; no event of it arrives
  if (timer_) timer_->invalidate();
  // Out of the newest-request slot too, so that nothing keeps a finished request (and its queue's thread,
  // which would otherwise end only at process exit); released at the end of the queue task that holds its
  // own reference.
  VexorNetworkReqManager::releaseSocketRequest(this);
  self_.reset();
}

}  // namespace razotel
