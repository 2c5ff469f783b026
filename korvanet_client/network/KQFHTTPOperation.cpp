#include "korvanet_client/network/KQFHTTPOperation.h"

#include <algorithm>
#include <cctype>

#include "korvanet_client/network/KQFBSDSocket.h"
#include "korvanet_client/network/KQFNWSocket.h"
#include "korvanet_client/network/KQFSSLSocket.h"
#include "platform/device/device.h"
#include "platform/security/trust.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts keep bytes above 0x7f from reaching std::tolower as negative numbers, which is
// undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Used for the method and the field names: "X-Id" passes, while "X Id", "X:Id" and an empty name
// are refused.
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  });
}

// A header value may hold visible characters, spaces and tabs, never CR, LF, NUL or another control.
bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Through the unsigned cast, bytes from 0x80 up pass as text; as signed chars they would be
    // negative and count as controls. An empty value passes too.
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Error operationError(std::int64_t code, const std::string& description) {
  platform::Value info = platform::Value::object();
  info["NSLocalizedDescription"] = description;
  return Error(kKQFHTTPOperationDomain, code, description, std::move(info));
}

}  // namespace

// The operation owns the delegate, so the callbacks hold it weakly; a strong capture would be a
// cycle that keeps both alive. A callback that arrives after the operation is gone does nothing,
// except for the trust question, which must still be answered.
std::shared_ptr<KQFHTTPOperation> KQFHTTPOperation::initWithRequest(std::optional<pn::URLRequest> request) {
  std::shared_ptr<KQFHTTPOperation> op(new KQFHTTPOperation(std::move(request)));
  std::weak_ptr<KQFHTTPOperation> weak = op;
  op->socketDelegate_ = std::make_shared<KQSocketDelegate>();
  op->socketDelegate_->didConnectThroughIPType = [weak](KQFSocket& s, const std::string&) {
    if (auto self = weak.lock()) self->onConnected(s);
  };
  op->socketDelegate_->didWriteComplete = [weak](KQFSocket& s) {
    if (auto self = weak.lock()) self->onWriteComplete(s);
  };
  op->socketDelegate_->didReadData = [weak](KQFSocket& s, const Bytes& data) {
    if (auto self = weak.lock()) self->onRead(s, data);
  };
  op->socketDelegate_->didOccurError = [weak](KQFSocket&, const Error& error) {
    if (auto self = weak.lock()) self->onError(error);
  };
  op->socketDelegate_->didClose = [weak](KQFSocket&) {
    if (auto self = weak.lock()) self->onClosed();
  };
  op->socketDelegate_->shouldVerifyServerTrust = [weak](KQFSocket&, const KQFServerTrust& trust,
                                                        std::function<void(bool)> authResult) {
    if (auto self = weak.lock()) return self->onTrust(trust, authResult);
    // With no operation left to judge the chain, the answer is a refusal, so the socket is not
    // left waiting for one.
    authResult(false);
  };
  return op;
}

KQFHTTPOperation::KQFHTTPOperation(std::optional<pn::URLRequest> request)
    : KQFNetworkOperation(std::move(request)), systemVersion_(platform::device::systemVersion()) {}

KQFHTTPOperation::~KQFHTTPOperation() {
  if (socket_) socket_->abort();
}

// From 13.0 on the scheme makes no difference, as that socket switches TLS on or off itself. On
// "12.4", https gives SSL and http gives BSD.
KQFHTTPOperation::SocketClass KQFHTTPOperation::socketClassFor(std::string_view systemVersion, bool tls) {
  if (platform::device::compareVersions(systemVersion, "13.0") >= 0) return SocketClass::NW;
  return tls ? SocketClass::SSL : SocketClass::BSD;
}

pn::ResponsePtr KQFHTTPOperation::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

// Called twice for a request: main uses it as a check before a socket exists, and onConnected uses
// it to make the bytes that are sent.
std::optional<Bytes> KQFHTTPOperation::requestData(const pn::URLRequest& request, const platform::URL& url) {
  std::string method = request.method.empty() ? "GET" : upper(request.method);
  if (!isToken(method)) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> fields;
  // Replaces the value in place, keeping the position and the spelling of the name that came
  // first. A request field "host: a" therefore changes the existing "Host" line instead of adding
  // a second one.
  auto set = [&fields](const std::string& name, const std::string& value) {
    for (auto& f : fields) {
      if (equalsIgnoringCase(f.first, name)) {
        f.second = value;
        return;
      }
    }
    fields.emplace_back(name, value);
  };
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port: "::1" with port 8080 becomes "[::1]:8080".
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port) host += ":" + std::to_string(*url.port);
  set("Host", host);
  set("User-Agent", "Mozila/5.0 (CFStream " + platform::device::model() + " iOS " + platform::device::systemVersion() + ")");
  set("Connection", "keep-alive");
  for (const auto& [name, value] : request.headers) {
    // Checked before anything is joined into the head: a CR LF inside a value would end its line
    // and let the rest pass as another field.
    if (!isToken(name) || !isFieldValue(value)) return std::nullopt;
    set(name, value);
  }
  bool withBody = method == "POST" && !request.body.empty();
  // Set after the request's own fields, so the real body size replaces a length the caller gave.
  if (withBody) set("Content-Length", std::to_string(request.body.size()));
  std::string head = method + " " + url.requestTarget() + " HTTP/1.1\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  head += "\r\n";
  Bytes out(head.begin(), head.end());
  if (withBody) out.insert(out.end(), request.body.begin(), request.body.end());
  return out;
}

void KQFHTTPOperation::main() {
  {
    std::lock_guard lock(mutex_);
    ran_ = true;
  }
  if (isCancelled()) return failAndFinish(kKQFHTTPOperationCancelled, "Cancelled request");
  if (!request()) return failAndFinish(kKQFHTTPOperationInvalidRequest, "Invalidate request");
  url_ = platform::URL::parse(request()->url);
  if (!url_ || (url_->scheme != "http" && url_->scheme != "https") || url_->host.empty()) {
    return failAndFinish(kKQFHTTPOperationInvalidSchemeOrHost, "Invalidate scheme or host");
  }
  bool tls = url_->scheme == "https";
  int port = url_->port.value_or(0);
  if (port == 0) port = tls ? 443 : 80;
  if (!requestData(*request(), *url_)) return failAndFinish(kKQFHTTPOperationInvalidRequest, "Invalidate request");

  std::shared_ptr<KQFSocket> socket;
  SocketClass socketClass = socketClassFor(systemVersion_, tls);
  switch (socketClass) {
    case SocketClass::NW: socket = KQFNWSocket::socketWithHost(url_->host, std::to_string(port)); break;
    case SocketClass::SSL: socket = KQFSSLSocket::socketWithHost(url_->host, std::to_string(port)); break;
    case SocketClass::BSD: socket = KQFBSDSocket::socketWithHost(url_->host, std::to_string(port)); break;
  }
  if (!socket) return failAndFinish(kKQFHTTPOperationNoSocketClass, "SocketClass is nil");
  socket->useCellular = useCellular;
  if (socket->hasUseTLS()) socket->setUseTLS(tls);
  socket->wifiwwanNetwork = wifiwwanNetwork;
  if (request()->timeoutInterval > 0) {
    socket->setDeadline(KQFSocket::Clock::now() + std::chrono::duration_cast<KQFSocket::Clock::duration>(
                                                      std::chrono::duration<double>(request()->timeoutInterval)));
  }
  socket->setSocketDelegate(socketDelegate_);
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;  // cancelled meanwhile
    socket_ = socket;
  }
  if (socketClass == SocketClass::NW) {
    readWithWrite_ = true;
    socketDelegate_->didWriteComplete = nullptr;  // the answer's read goes with the request
    socket->connect();  // the exchange goes on on the socket's queue
    return;
  }
  // Blocking sockets: the whole exchange runs here; this thread closes the socket at the end.
  ownerThread_ = std::this_thread::get_id();
  socket->connect();
  socket->disconnect();
  ownerThread_ = std::thread::id();
  bool finished;
  {
    std::lock_guard lock(mutex_);
    finished = finished_;
  }
  if (!finished) failAndFinish(kKQFHTTPOperationIncompleteAnswer, "Incomplete response");
}

// The first error wins. The lock must be gone before finishTask, which takes the same
// non-recursive mutex.
void KQFHTTPOperation::failAndFinish(std::int64_t code, const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = operationError(code, description);
  }
  finishTask();
}

void KQFHTTPOperation::finishTask() {
  std::shared_ptr<KQFSocket> socket;
  std::optional<Bytes> body;
  pn::ResponsePtr response;
  std::optional<Error> error;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    socket = socket_;
    // The results are copied under the lock, so what the completion receives cannot change while
    // it runs.
    body = body_;
    response = response_;
    error = error_;
  }
  if (socket) {
    // The thread working a blocking socket closes it; any other thread only stops its I/O.
    if (ownerThread_.load() == std::this_thread::get_id()) {
      socket->disconnect();
    } else {
      socket->abort();
      // An empty owner means no blocking exchange is running, as with the network-connection
      // socket, so this thread may close the socket as well.
      if (ownerThread_.load() == std::thread::id()) socket->disconnect();
    }
  }
  callCompletion(std::move(body), std::move(response), std::move(error));
  finish();
}

// Does not wait for main: the completion runs on the cancelling thread, even for an operation
// still in the queue. The base call comes first so that a main starting later sees isCancelled.
void KQFHTTPOperation::cancel() {
  KQFNetworkOperation::cancel();
  failAndFinish(kKQFHTTPOperationCancelled, "Cancelled request");
}

void KQFHTTPOperation::onConnected(KQFSocket& socket) {
  auto bytes = requestData(*request(), *url_);
  if (!bytes) return failAndFinish(kKQFHTTPOperationInvalidRequest, "Invalidate request");
  socket.writeData(std::move(*bytes));
  if (readWithWrite_) socket.readData();
}

void KQFHTTPOperation::onWriteComplete(KQFSocket& socket) {
  if (!readWithWrite_) socket.readData();
}

// The caller holds mutex_. The response is made once, as soon as the headers are complete; until
// the body is complete too, the result is false and the caller reads on.
bool KQFHTTPOperation::serializeHTTPResponseMessage() {
  if (responseSerializer_.headersComplete() && !response_) {
    auto response = std::make_shared<pn::HTTPURLResponse>();
    response->url = request()->url;
    response->statusCode = responseSerializer_.statusCode();
    response->headers = responseSerializer_.headers();
    response_ = std::move(response);
  }
  if (responseSerializer_.state() != pn::HttpAnswerReader::State::Done) return false;
  const std::string& body = responseSerializer_.body();
  // Set even when the body is empty, so a finished answer without a body gives empty data rather
  // than none.
  body_ = Bytes(body.begin(), body.end());
  return true;
}

void KQFHTTPOperation::onRead(KQFSocket& socket, const Bytes& data) {
  bool complete = false, failed = false;
  {
    std::lock_guard lock(mutex_);
    // Data that was already on its way when the operation was cancelled is dropped here.
    if (finished_) return;
    bytesRead_ += data.size();
    auto progress = responseSerializer_.feed(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    failed = progress == pn::HttpAnswerReader::Progress::Failed;
    if (!failed) complete = serializeHTTPResponseMessage();
  }
  if (failed) return failAndFinish(kKQFHTTPOperationBadAnswer, "Bad server response");
  if (complete) return finishTask();
  // A blocking socket can call onRead again from inside this call, so the lock has to be free by
  // now.
  socket.readData();
}

// Passes on the socket's own domain and code unless an earlier error is already stored.
void KQFHTTPOperation::onError(const Error& error) {
  {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = error;
  }
  finishTask();
}

// A close before the first byte finishes with neither response nor error, leaving the completion
// to judge that. After some bytes, the reader decides whether the answer was whole.
void KQFHTTPOperation::onClosed() {
  bool cutShort = false;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (bytesRead_ > 0) {
      // The end of the stream completes a body that ends with it; anything else was cut short.
      if (responseSerializer_.finish() == pn::HttpAnswerReader::Progress::Done) {
        serializeHTTPResponseMessage();
      } else {
        cutShort = true;
      }
    }
  }
  if (cutShort) return failAndFinish(kKQFHTTPOperationIncompleteAnswer, "Incomplete response");
  finishTask();
}

// Each path answers authResult once. The evaluation returns a value when it objects to the chain,
// so an empty result means trusted.
void KQFHTTPOperation::onTrust(const KQFServerTrust& trust, const std::function<void(bool)>& authResult) {
  platform::security::TrustPolicy policy = platform::security::TrustPolicy::system();
  if (certData()) {
    auto anchors = platform::security::certificatesFrom(*certData());
    // Certificate data that yields no certificate refuses the server instead of falling back to
    // the system's anchors.
    if (anchors.empty()) return authResult(false);
    policy = platform::security::TrustPolicy::pinned(std::move(anchors));
  }
  authResult(!platform::security::evaluateTrust(trust.chain, trust.peerName, policy).has_value());
}

}  // namespace korvanet
