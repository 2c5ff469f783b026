#include "platform/net/async_socket.h"

#include <openssl/err.h>

#include <thread>

#include "platform/net/async_socket_core.h"

namespace platform::net {
namespace detail {

namespace {

// Members are built in declaration order, so the context and its guard exist before the thread
// uses them. The guard counts as outstanding work and keeps run() from returning while no socket
// has anything pending.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread{[this] {
    for (;;) {
      try {
        // run() lets a handler's exception through and may be called again without a restart, so
        // the loop resumes with the remaining handlers.
        io.run();
        return;
      } catch (...) {
        // A handler must not throw; keep serving the other sockets if one did.
      }
    }
  }};
};

}  // namespace

asio::io_context& ioContext() {
  // Initialised once even when several threads arrive together. The object is not deleted, because
  // destroying a std::thread that is still joinable terminates the process.
  static IoThread* t = new IoThread;
  return t->io;
}

Error withText(std::string domain, std::int64_t code, std::string text, Value info) {
  // `info` must be an object or null; indexing any other kind by key throws.
  info["NSLocalizedDescription"] = text;
  return Error(std::move(domain), code, std::move(text), std::move(info));
}

Error posixError(const asio::error_code& ec) { return withText(kPOSIXErrorDomain, ec.value(), ec.message()); }
Error posixError(int err) { return posixError(asio::error_code(err, asio::system_category())); }

std::chrono::steady_clock::duration toDuration(double seconds) {
  // Saturated like every other wait: a huge time-out must not overflow into one that fires at once.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(dispatch::seconds(seconds));
}

std::string opensslErrorText() {
  // Reads the oldest entry of the calling thread's error queue, so it must run on the thread where
  // the OpenSSL call failed. An empty queue gives empty text.
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text = buf;
  }
  // Entries left behind could make SSL_get_error misjudge a later call on this thread.
  ERR_clear_error();
  return text;
}

Bytes derOf(X509* cert) {
  // With a null output the call only returns the encoded size, which sizes the buffer for the
  // second call.
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  Bytes out(static_cast<std::size_t>(n));
  // i2d_X509 moves the pointer it is given past the bytes written, hence a separate variable.
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

}  // namespace detail

using namespace detail;

// --- the handle ----------------------------------------------------------------------------------------

std::shared_ptr<AsyncSocket> AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                               std::shared_ptr<dispatch::Queue> delegateQueue,
                                               unsigned interfaceIndex) {
  std::shared_ptr<AsyncSocket> s(new AsyncSocket());
  s->core_ = std::make_shared<Core>(std::move(delegateQueue), interfaceIndex);
  s->core_->delegate = std::move(delegate);
  // Held weakly: the handle owns Core, so a strong reference back would be a cycle and the
  // destructor would not run.
  s->core_->owner = s;
  return s;
}

std::shared_ptr<AsyncSocket> AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                               dispatch::Queue& delegateQueue, unsigned interfaceIndex) {
  // The empty deleter makes this a borrowed pointer, so the queue must outlive every use by Core.
  return make(std::move(delegate), std::shared_ptr<dispatch::Queue>(&delegateQueue, [](dispatch::Queue*) {}),
              interfaceIndex);
}

AsyncSocket::~AsyncSocket() {
  bool closing;
  {
    std::lock_guard lock(core_->mu);
    core_->released = true;
    core_->events.clear();
    closing = core_->userClosed;
  }
  if (!closing) core_->post([](Core& c) { c.close(std::nullopt); });  // else disconnect() posted the close
}

void AsyncSocket::setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate) {
  std::lock_guard lock(core_->mu);
  core_->delegate = std::move(delegate);
}

std::optional<Error> AsyncSocket::connect(std::string host, std::uint16_t port, double timeout) {
  if (host.empty() || port == 0) return makeError(AsyncSocketError::BadParam);
  {
    std::lock_guard lock(core_->mu);
    // Test and set happen under one lock, so of two racing calls one gets BadConfig. The flag is
    // not reset after a failure: each handle connects at most once, and not after disconnect().
    if (core_->connectAccepted || core_->userClosed) return makeError(AsyncSocketError::BadConfig);
    core_->connectAccepted = true;
  }
  core_->post([host = std::move(host), port, timeout](Core& c) { c.doConnect(host, port, timeout); });
  return std::nullopt;
}

void AsyncSocket::startTLS(TlsSettings settings) {
  // The upgrade waits in the read queue: no read may pass it on the shelf.
  (void)core_->readFromShelf(Core::ReadOp::Kind::TlsMarker, {}, 0, 0);
  core_->post([settings = std::move(settings)](Core& c) mutable {
    c.readArrived();
    if (c.state == Core::State::Closed || c.tls != Core::Tls::None) return;
    c.tls = Core::Tls::Queued;
    c.tlsSettings = std::move(settings);
    c.reads.push_back({.kind = Core::ReadOp::Kind::TlsMarker, .id = c.nextOpId++});
    c.writes.push_back({.tlsMarker = true, .id = c.nextOpId++});
    c.pumpWrites();
    c.pumpReads();
  });
}

void AsyncSocket::write(Bytes data, double timeout, long tag) {
  write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), timeout, tag);
}

void AsyncSocket::write(std::string_view text, double timeout, long tag) {
  core_->post([data = std::string(text), timeout, tag](Core& c) mutable {
    if (c.state == Core::State::Closed) return;
    // Accepted before the connection is open too; onConnected() pumps whatever has queued up by
    // then.
    c.writes.push_back({.data = std::move(data), .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpWrites();
  });
}

bool AsyncSocket::readToData(Bytes terminator, double timeout, long tag, std::size_t maxLength) {
  return readToData(std::string_view(reinterpret_cast<const char*>(terminator.data()), terminator.size()), timeout,
                    tag, maxLength);
}

bool AsyncSocket::readToData(std::string_view terminator, double timeout, long tag, std::size_t maxLength) {
  if (terminator.empty() || (maxLength && maxLength < terminator.size())) return false;
  // Bytes already received that hold the terminator: answered without a trip to the I/O thread.
  if (core_->readFromShelf(Core::ReadOp::Kind::Terminator, terminator, maxLength, tag)) return true;
  core_->post([term = std::string(terminator), timeout, tag, maxLength](Core& c) mutable {
    c.readArrived();
    if (c.state == Core::State::Closed) return;
    c.reads.push_back({.kind = Core::ReadOp::Kind::Terminator, .terminator = std::move(term), .length = maxLength,
                       .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

bool AsyncSocket::readToLength(std::size_t length, double timeout, long tag) {
  if (length == 0) return false;
  if (core_->readFromShelf(Core::ReadOp::Kind::Length, {}, length, tag)) return true;
  core_->post([length, timeout, tag](Core& c) {
    c.readArrived();
    if (c.state == Core::State::Closed) return;
    c.reads.push_back(
        {.kind = Core::ReadOp::Kind::Length, .length = length, .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

bool AsyncSocket::read(double timeout, long tag) {
  if (core_->readFromShelf(Core::ReadOp::Kind::Available, {}, 0, tag)) return true;
  core_->post([timeout, tag](Core& c) {
    c.readArrived();
    if (c.state == Core::State::Closed) return;
    c.reads.push_back({.kind = Core::ReadOp::Kind::Available, .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

void AsyncSocket::disconnect() {
  {
    std::lock_guard lock(core_->mu);
    std::erase_if(core_->events, [](const Core::Event& e) { return e.kind != Core::Event::Kind::Disconnected; });
    if (core_->userClosed) return;  // the close is on its way to the I/O thread
    core_->userClosed = true;
  }
  core_->post([](Core& c) { c.close(std::nullopt); });
}

bool AsyncSocket::isConnected() const {
  std::lock_guard lock(core_->mu);
  return core_->snapConnected;
}

bool AsyncSocket::isSecure() const {
  std::lock_guard lock(core_->mu);
  return core_->snapSecure;
}

std::string AsyncSocket::connectedHost() const {
  std::lock_guard lock(core_->mu);
  // close() clears the flag but leaves the old host and ports in place, so the flag decides
  // whether they still count.
  return core_->snapConnected ? core_->snapHost : std::string();
}

std::uint16_t AsyncSocket::connectedPort() const {
  std::lock_guard lock(core_->mu);
  return core_->snapConnected ? core_->snapPort : 0;
}

std::uint16_t AsyncSocket::localPort() const {
  std::lock_guard lock(core_->mu);
  return core_->snapConnected ? core_->snapLocalPort : 0;
}

unsigned AsyncSocket::interfaceIndex() const { return core_->ifIndex; }

std::string AsyncSocket::errorText(AsyncSocketError code) {
  switch (code) {
    case AsyncSocketError::NoError: return "No error";
    case AsyncSocketError::BadConfig: return "The socket has already been connected or closed; use a new socket";
    case AsyncSocketError::BadParam: return "Invalid host or port";
    case AsyncSocketError::ConnectTimeout: return "Attempt to connect to host timed out";
    case AsyncSocketError::ReadTimeout: return "Read operation timed out";
    case AsyncSocketError::WriteTimeout: return "Write operation timed out";
    case AsyncSocketError::ReadMaxedOut: return "Read operation reached set maximum length";
    case AsyncSocketError::Closed: return "Socket closed by remote peer";
    case AsyncSocketError::Other: return "Socket operation failed";
  }
  // Reached for a value cast from outside the enumerators.
  return "Socket operation failed";
}

Error AsyncSocket::makeError(AsyncSocketError code) {
  return withText(kAsyncSocketErrorDomain, static_cast<std::int64_t>(code), errorText(code));
}

}  // namespace platform::net
