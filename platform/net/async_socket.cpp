#include "platform/net/async_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/net/binding.h"

namespace platform::net {
namespace {

// Plain bytes buffered ahead of the reads; the socket stops reading from the peer beyond it.
constexpr std::size_t kMaxBuffered = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr const char* kResolveFailedText = "nodename nor servname provided, or not known";

// The one I/O thread every socket shares. Never destroyed: sockets may still be closing at exit.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread{[this] {
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler must not throw; keep serving the other sockets if one did.
      }
    }
  }};
};

asio::io_context& ioContext() {
  static IoThread* t = new IoThread;
  return t->io;
}

Error withText(std::string domain, std::int64_t code, std::string text, Value info = Value::object()) {
  info["NSLocalizedDescription"] = text;
  return Error(std::move(domain), code, std::move(text), std::move(info));
}

Error posixError(const asio::error_code& ec) { return withText(kPOSIXErrorDomain, ec.value(), ec.message()); }
Error posixError(int err) { return posixError(asio::error_code(err, asio::system_category())); }

std::chrono::steady_clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

std::string opensslErrorText() {
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text;
}

Bytes derOf(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  Bytes out(static_cast<std::size_t>(n));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

}  // namespace

// --- the shared state of one socket ---------------------------------------------------------------------

struct AsyncSocket::Core : std::enable_shared_from_this<Core> {
  struct Event {
    enum class Kind { Connected, Trust, Secure, Read, Written, Disconnected } kind;
    std::string host;
    std::uint16_t port = 0;
    Bytes data;
    long tag = 0;
    std::optional<Error> error;
    PeerTrust trust;
    std::function<void(bool)> completion;
  };

  struct ReadOp {
    enum class Kind { Terminator, Length, Available, TlsMarker } kind;
    std::string terminator;
    std::size_t length = 0;  // Length: the count; Terminator: the maximum (0: none)
    double timeout = kNoTimeout;
    long tag = 0;
    std::uint64_t id = 0;
  };

  struct WriteOp {
    bool tlsMarker = false;
    std::string data;
    double timeout = kNoTimeout;
    long tag = 0;
    std::uint64_t id = 0;
  };

  // The socket's I/O state; only the I/O thread touches it.
  enum class State {
    Idle,        // no connect yet
    Resolving,   // looking up the host name
    Connecting,  // TCP connect to one of the addresses in flight
    Open,        // connected (plain or TLS)
    Closed,      // ended; nothing happens any more
  };
  // Progress of the TLS upgrade.
  enum class Tls {
    None,         // no upgrade asked for
    Queued,       // startTLS markers wait in the read and write queues
    Starting,     // both queues reached the markers; waiting for the raw read watch to stop
    Handshaking,  // the handshake runs (possibly waiting for the delegate's trust answer)
    Secure,       // the handshake completed
  };

  Core(std::shared_ptr<dispatch::Queue> q, unsigned index)
      : queue(std::move(q)),
        ifIndex(index),
        sock(ioContext()),
        resolver(ioContext()),
        connectTimer(ioContext()),
        readTimer(ioContext()),
        writeTimer(ioContext()) {}

  ~Core() { freeTls(); }

  // Fixed at creation.
  std::shared_ptr<dispatch::Queue> queue;
  const unsigned ifIndex;
  std::weak_ptr<AsyncSocket> owner;

  // Shared with the callers' threads, under `mu`.
  mutable std::mutex mu;
  std::weak_ptr<AsyncSocketDelegate> delegate;
  std::deque<Event> events;
  bool draining = false;
  bool userClosed = false;
  bool released = false;
  bool connectAccepted = false;
  bool snapConnected = false;
  bool snapSecure = false;
  std::string snapHost;
  std::uint16_t snapPort = 0;
  std::uint16_t snapLocalPort = 0;

  // I/O thread only.
  asio::ip::tcp::socket sock;
  asio::ip::tcp::resolver resolver;
  asio::steady_timer connectTimer, readTimer, writeTimer;
  State state = State::Idle;
  Tls tls = Tls::None;
  std::string hostAsked;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::optional<Error> lastConnectError;
  std::deque<ReadOp> reads;
  std::deque<WriteOp> writes;
  std::uint64_t nextOpId = 1;
  std::uint64_t readTimerId = 0, writeTimerId = 0;
  std::string inbuf;  // plain (decrypted) bytes not yet read
  bool eof = false;
  bool watchingRead = false;
  bool writeActive = false;
  std::uint64_t writeTarget = 0;  // rawQueued after the current write's bytes
  std::string rawOut;             // bytes for the wire, not yet handed to async_write
  std::string rawSending;
  bool sending = false;
  std::uint64_t rawQueued = 0, rawSent = 0;
  bool readAtTls = false, writeAtTls = false;
  TlsSettings tlsSettings;
  SSL_CTX* sslCtx = nullptr;
  SSL* ssl = nullptr;
  BIO* netIn = nullptr;   // owned by ssl: what the peer sent, for OpenSSL to read
  BIO* netOut = nullptr;  // owned by ssl: what OpenSSL wrote, for the wire
  bool trustAsked = false;
  std::optional<bool> trustAnswer;

  // --- events ----------------------------------------------------------------------------------------

  void emit(Event e) {
    std::lock_guard lock(mu);
    if (released) return;
    if (userClosed && e.kind != Event::Kind::Disconnected) return;
    events.push_back(std::move(e));
    if (!draining) {
      draining = true;
      queue->async([self = shared_from_this()] { self->drain(); });
    }
  }

  // Runs queued events one after another on the delegate queue; a strong reference to the owner is held while
  // an event runs, so the owner may drop its own reference inside it.
  void drain() {
    for (;;) {
      Event e;
      std::shared_ptr<AsyncSocketDelegate> d;
      std::shared_ptr<AsyncSocket> o;
      {
        std::lock_guard lock(mu);
        if (events.empty() || released) {
          events.clear();
          draining = false;
          return;
        }
        e = std::move(events.front());
        events.pop_front();
        d = delegate.lock();
        o = owner.lock();
      }
      if (!o || !d) {
        if (e.completion) e.completion(false);
        continue;
      }
      switch (e.kind) {
        case Event::Kind::Connected:
          if (d->didConnect) d->didConnect(*o, e.host, e.port);
          break;
        case Event::Kind::Trust:
          if (d->didReceiveTrust) {
            d->didReceiveTrust(*o, e.trust, std::move(e.completion));
          } else {
            e.completion(false);
          }
          break;
        case Event::Kind::Secure:
          if (d->didSecure) d->didSecure(*o);
          break;
        case Event::Kind::Read:
          if (d->didRead) d->didRead(*o, e.data, e.tag);
          break;
        case Event::Kind::Written:
          if (d->didWrite) d->didWrite(*o, e.tag);
          break;
        case Event::Kind::Disconnected:
          if (d->didDisconnect) d->didDisconnect(*o, e.error);
          break;
      }
    }
  }

  void post(std::function<void(Core&)> f) {
    asio::post(ioContext(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
  }

  // --- ending ----------------------------------------------------------------------------------------

  void freeTls() {
    if (ssl) SSL_free(ssl);  // frees both BIOs
    if (sslCtx) SSL_CTX_free(sslCtx);
    ssl = nullptr;
    sslCtx = nullptr;
    netIn = netOut = nullptr;
  }

  // Ends the connection once: with `error`, or none for the owner's own disconnect.
  void close(std::optional<Error> error) {
    if (state == State::Closed) return;
    bool hadConnect = state != State::Idle;
    state = State::Closed;
    asio::error_code ignored;
    connectTimer.cancel();
    readTimer.cancel();
    writeTimer.cancel();
    resolver.cancel();
    sock.close(ignored);
    freeTls();
    reads.clear();
    writes.clear();
    inbuf.clear();
    rawOut.clear();
    {
      std::lock_guard lock(mu);
      snapConnected = false;
      snapSecure = false;
    }
    if (hadConnect) emit({.kind = Event::Kind::Disconnected, .error = std::move(error)});
  }

  // --- connecting ------------------------------------------------------------------------------------

  void doConnect(std::string host, std::uint16_t port, double timeout) {
    if (state != State::Idle) return;
    state = State::Resolving;
    hostAsked = host;
    if (timeout > 0) {
      connectTimer.expires_after(toDuration(timeout));
      connectTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || (self->state != State::Resolving && self->state != State::Connecting)) return;
        self->close(makeError(AsyncSocketError::ConnectTimeout));
      });
    }
    std::string literal = host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(literal, ec);
    if (!ec) {
      endpoints = {asio::ip::tcp::endpoint(address, port)};
      tryEndpoint(0);
      return;
    }
    resolver.async_resolve(
        literal, std::to_string(port), asio::ip::resolver_base::numeric_service,
        [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
          if (self->state != State::Resolving) return;
          for (const auto& r : results) self->endpoints.push_back(r.endpoint());
          if (ec || self->endpoints.empty()) {
            Value info = Value::object();
            info["resolver_error"] = ec ? ec.message() : std::string("no address");
            self->close(withText(kAsyncSocketErrorDomain, static_cast<std::int64_t>(AsyncSocketError::Other),
                                 kResolveFailedText, std::move(info)));
            return;
          }
          self->tryEndpoint(0);
        });
  }

  void tryEndpoint(std::size_t i) {
    if (state != State::Resolving && state != State::Connecting) return;
    state = State::Connecting;
    if (i >= endpoints.size()) {
      close(lastConnectError ? *lastConnectError : makeError(AsyncSocketError::Other));
      return;
    }
    asio::error_code ec;
    sock.close(ec);
    sock.open(endpoints[i].protocol(), ec);
    if (ec) {
      close(posixError(ec));
      return;
    }
    if (ifIndex != 0) {
      // The binding fails closed: a socket that can't be bound never leaves through another interface.
      if (int err = bindToInterface(sock.native_handle(), ifIndex)) {
        close(posixError(err));
        return;
      }
    }
    sock.async_connect(endpoints[i], [self = shared_from_this(), i](const asio::error_code& ec) {
      if (self->state != State::Connecting) return;
      if (ec) {
        self->lastConnectError = posixError(ec);
        self->tryEndpoint(i + 1);
        return;
      }
      self->onConnected();
    });
  }

  void onConnected() {
    state = State::Open;
    connectTimer.cancel();
    asio::error_code ec;
    sock.set_option(asio::ip::tcp::no_delay(true), ec);
    sock.non_blocking(true, ec);
    auto remote = sock.remote_endpoint(ec);
    auto local = sock.local_endpoint(ec);
    std::string host = remote.address().to_string();
    {
      std::lock_guard lock(mu);
      snapConnected = true;
      snapHost = host;
      snapPort = remote.port();
      snapLocalPort = local.port();
    }
    emit({.kind = Event::Kind::Connected, .host = host, .port = remote.port()});
    pumpWrites();
    pumpReads();
  }

  // --- raw input -------------------------------------------------------------------------------------

  // Keeps one readiness watch on the socket while input is wanted. A watch (rather than a read) can be
  // cancelled without losing bytes, which the TLS upgrade needs.
  void watchRead() {
    if (state != State::Open || watchingRead || eof || tls == Tls::Starting) return;
    if (tls != Tls::Handshaking && inbuf.size() >= kMaxBuffered) return;
    watchingRead = true;
    sock.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
      self->watchingRead = false;
      if (self->state != State::Open) return;
      if (self->tls == Tls::Starting) {
        self->beginHandshake();
        return;
      }
      if (ec) {
        if (ec != asio::error::operation_aborted) self->close(posixError(ec));
        return;
      }
      self->readAvailable();
    });
  }

  void readAvailable() {
    char buf[kReadChunk];
    for (;;) {
      asio::error_code ec;
      std::size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec == asio::error::eof || (!ec && n == 0)) {
        onEof();
        return;
      }
      if (ec) {
        close(posixError(ec));
        return;
      }
      if (!onRawInput(buf, n)) return;
      if (tls != Tls::Handshaking && inbuf.size() >= kMaxBuffered) break;
    }
    pumpReads();
  }

  // False when the connection ended.
  bool onRawInput(const char* data, std::size_t n) {
    if (!ssl) {
      inbuf.append(data, n);
      return true;
    }
    BIO_write(netIn, data, static_cast<int>(n));
    if (tls == Tls::Handshaking) {
      if (!trustAsked || trustAnswer) continueHandshake();
    } else {
      decrypt();
    }
    return state == State::Open;
  }

  void onEof() {
    eof = true;
    if (tls == Tls::Handshaking) {
      close(makeError(AsyncSocketError::Closed));  // the peer gave up on the handshake
      return;
    }
    pumpReads();
  }

  // Moves decrypted bytes into inbuf; false when the connection ended.
  bool decrypt() {
    char buf[kReadChunk];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) {
        inbuf.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      int e = SSL_get_error(ssl, n);
      if (e == SSL_ERROR_WANT_READ) break;
      if (e == SSL_ERROR_ZERO_RETURN) {
        eof = true;
        break;
      }
      close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "TLS error: " + opensslErrorText()));
      return false;
    }
    ERR_clear_error();
    flushTls();
    return true;
  }

  // --- raw output ------------------------------------------------------------------------------------

  void queueRaw(std::string_view bytes) {
    rawOut.append(bytes);
    rawQueued += bytes.size();
  }

  void flushTls() {
    if (!netOut) return;
    char buf[kReadChunk];
    int n;
    while ((n = BIO_read(netOut, buf, sizeof buf)) > 0) queueRaw(std::string_view(buf, static_cast<std::size_t>(n)));
    startSend();
  }

  // Hands queued bytes to the system: at once as far as the socket takes them, so a write whose bytes all went
  // out completes before any answer to it can be read; the rest through an asynchronous write.
  void startSend() {
    if (state != State::Open || sending || rawOut.empty()) return;
    asio::error_code ec;
    std::size_t n = sock.write_some(asio::buffer(rawOut), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      close(posixError(ec));
      return;
    }
    if (!ec) {
      rawOut.erase(0, n);
      rawSent += n;
    }
    if (rawOut.empty()) return;
    sending = true;
    rawSending.swap(rawOut);
    rawOut.clear();
    asio::async_write(sock, asio::buffer(rawSending),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                        self->sending = false;
                        self->rawSending.clear();
                        if (self->state != State::Open) return;
                        if (ec) {
                          self->close(posixError(ec));
                          return;
                        }
                        self->rawSent += n;
                        self->startSend();
                        self->checkWriteDone();
                      });
  }

  // --- writes ----------------------------------------------------------------------------------------

  void pumpWrites() {
    if (state != State::Open || writeActive || writes.empty()) return;
    WriteOp& op = writes.front();
    if (op.tlsMarker) {
      writeAtTls = true;
      maybeStartTls();
      return;
    }
    if (tls == Tls::Starting || tls == Tls::Handshaking) return;
    writeActive = true;
    if (op.timeout > 0) {
      writeTimerId = op.id;
      writeTimer.expires_after(toDuration(op.timeout));
      writeTimer.async_wait([self = shared_from_this(), id = op.id](const asio::error_code& ec) {
        if (ec || self->state != State::Open || self->writes.empty() || self->writes.front().id != id) return;
        self->close(makeError(AsyncSocketError::WriteTimeout));
      });
    }
    if (ssl) {
      std::size_t done = 0;
      while (done < op.data.size()) {
        int n = SSL_write(ssl, op.data.data() + done, static_cast<int>(op.data.size() - done));
        if (n <= 0) {
          close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "TLS error: " + opensslErrorText()));
          return;
        }
        done += static_cast<std::size_t>(n);
      }
      flushTls();
    } else {
      queueRaw(op.data);
    }
    writeTarget = rawQueued;
    startSend();
    checkWriteDone();
  }

  void checkWriteDone() {
    if (!writeActive || rawSent < writeTarget || writes.empty()) return;
    WriteOp op = std::move(writes.front());
    writes.pop_front();
    writeActive = false;
    if (writeTimerId == op.id) {
      writeTimer.cancel();
      writeTimerId = 0;
    }
    emit({.kind = Event::Kind::Written, .tag = op.tag});
    pumpWrites();
  }

  // --- reads -----------------------------------------------------------------------------------------

  void pumpReads() {
    while (state == State::Open && !reads.empty()) {
      ReadOp& op = reads.front();
      if (op.kind == ReadOp::Kind::TlsMarker) {
        readAtTls = true;
        maybeStartTls();
        return;
      }
      if (tls == Tls::Starting || tls == Tls::Handshaking) return;
      std::optional<std::string> out;
      switch (op.kind) {
        case ReadOp::Kind::Terminator: {
          std::size_t at = inbuf.find(op.terminator);
          std::size_t end = at == std::string::npos ? std::string::npos : at + op.terminator.size();
          if (op.length && (end == std::string::npos ? inbuf.size() >= op.length : end > op.length)) {
            close(makeError(AsyncSocketError::ReadMaxedOut));
            return;
          }
          if (end != std::string::npos) out = inbuf.substr(0, end);
          break;
        }
        case ReadOp::Kind::Length:
          if (inbuf.size() >= op.length) out = inbuf.substr(0, op.length);
          break;
        case ReadOp::Kind::Available:
          if (!inbuf.empty()) out = inbuf;
          break;
        case ReadOp::Kind::TlsMarker: break;
      }
      if (!out) {
        if (eof) {
          close(makeError(AsyncSocketError::Closed));
          return;
        }
        if (op.timeout > 0 && readTimerId != op.id) {
          readTimerId = op.id;
          readTimer.expires_after(toDuration(op.timeout));
          readTimer.async_wait([self = shared_from_this(), id = op.id](const asio::error_code& ec) {
            if (ec || self->state != State::Open || self->reads.empty() || self->reads.front().id != id) return;
            self->close(makeError(AsyncSocketError::ReadTimeout));
          });
        }
        break;
      }
      inbuf.erase(0, out->size());
      if (readTimerId == op.id) {
        readTimer.cancel();
        readTimerId = 0;
      }
      long tag = op.tag;
      reads.pop_front();
      emit({.kind = Event::Kind::Read, .data = Bytes(out->begin(), out->end()), .tag = tag});
    }
    // A remote close is reported once every buffered byte has been read.
    if (state == State::Open && eof && reads.empty() && inbuf.empty()) {
      close(makeError(AsyncSocketError::Closed));
      return;
    }
    watchRead();
  }

  // --- TLS -------------------------------------------------------------------------------------------

  void maybeStartTls() {
    if (tls != Tls::Queued || !readAtTls || !writeAtTls || writeActive) return;
    tls = Tls::Starting;
    if (watchingRead) {
      asio::error_code ignored;
      sock.cancel(ignored);  // the watch's handler begins the handshake
      return;
    }
    beginHandshake();
  }

  static int verifyCallback(X509_STORE_CTX* store, void* arg) {
    auto* core = static_cast<Core*>(arg);
    if (core->trustAnswer) {
      if (!*core->trustAnswer) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return *core->trustAnswer ? 1 : 0;
    }
    if (!core->trustAsked) {
      core->trustAsked = true;
      PeerTrust trust;
      trust.peerName = core->tlsSettings.peerName;
      X509* leaf = X509_STORE_CTX_get0_cert(store);
      if (leaf) trust.chain.push_back(derOf(leaf));
      if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
          X509* c = sk_X509_value(sent, i);
          if (c != leaf) trust.chain.push_back(derOf(c));
        }
      }
      core->askTrust(std::move(trust));
    }
    SSL* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Suspends the handshake until the delegate answers (OpenSSL wants success returned with the retry mark).
    return s && SSL_set_retry_verify(s) ? 1 : 0;
  }

  void askTrust(PeerTrust trust) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Core> weak = weak_from_this();
    auto completion = [weak, answered](bool ok) {
      if (answered->exchange(true)) return;
      if (auto core = weak.lock()) core->post([ok](Core& c) { c.onTrustAnswer(ok); });
    };
    emit({.kind = Event::Kind::Trust, .trust = std::move(trust), .completion = std::move(completion)});
  }

  void onTrustAnswer(bool ok) {
    if (state != State::Open || tls != Tls::Handshaking || trustAnswer) return;
    trustAnswer = ok;
    continueHandshake();
  }

  void beginHandshake() {
    if (state != State::Open || tls != Tls::Starting) return;
    // Plain bytes nobody read before the upgrade never pass for protected data.
    inbuf.clear();
    if (eof) {
      close(makeError(AsyncSocketError::Closed));
      return;
    }
    tls = Tls::Handshaking;
    if (tlsSettings.peerName.empty()) {
      tlsSettings.peerName = hostAsked;
      if (tlsSettings.peerName.size() > 2 && tlsSettings.peerName.front() == '[')
        tlsSettings.peerName = tlsSettings.peerName.substr(1, tlsSettings.peerName.size() - 2);
    }
    sslCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(sslCtx, TLS1_2_VERSION);
    ssl = SSL_new(sslCtx);
    netIn = BIO_new(BIO_s_mem());
    netOut = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(netIn, -1);
    SSL_set_bio(ssl, netIn, netOut);
    SSL_set_connect_state(ssl);
    const std::string& name = tlsSettings.peerName;
    if (tlsSettings.manualTrustEvaluation) {
      SSL_CTX_set_cert_verify_callback(sslCtx, &Core::verifyCallback, this);
      SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      asio::error_code ec;
      asio::ip::make_address(name, ec);
      if (ec && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
    } else if (auto failed = security::configureClient(ssl, name, tlsSettings.policy)) {
      close(*failed);
      return;
    }
    continueHandshake();
  }

  void continueHandshake() {
    int r = SSL_do_handshake(ssl);
    flushTls();
    if (state != State::Open) return;
    if (r == 1) {
      tls = Tls::Secure;
      readAtTls = writeAtTls = false;
      if (!reads.empty() && reads.front().kind == ReadOp::Kind::TlsMarker) reads.pop_front();
      if (!writes.empty() && writes.front().tlsMarker) writes.pop_front();
      {
        std::lock_guard lock(mu);
        snapSecure = true;
      }
      emit({.kind = Event::Kind::Secure});
      if (!decrypt()) return;
      pumpWrites();
      pumpReads();
      return;
    }
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      watchRead();
      return;
    }
    if (e == SSL_ERROR_WANT_RETRY_VERIFY) {
      ERR_clear_error();
      watchRead();
      return;
    }
    long verify = SSL_get_verify_result(ssl);
    std::string detail = opensslErrorText();
    if (trustAnswer && !*trustAnswer) {
      close(withText(kOSStatusErrorDomain, kTlsPeerNotTrusted, "The peer's certificate was refused"));
    } else if (verify != X509_V_OK) {
      Value info = Value::object();
      info["verify_result"] = verify;
      close(withText(kOSStatusErrorDomain, kTlsPeerNotTrusted,
                     std::string("The peer's certificate is not trusted: ") + X509_verify_cert_error_string(verify),
                     std::move(info)));
    } else {
      close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "TLS handshake failed: " + detail));
    }
  }
};

// --- the handle ----------------------------------------------------------------------------------------

std::shared_ptr<AsyncSocket> AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                               std::shared_ptr<dispatch::Queue> delegateQueue,
                                               unsigned interfaceIndex) {
  std::shared_ptr<AsyncSocket> s(new AsyncSocket());
  s->core_ = std::make_shared<Core>(std::move(delegateQueue), interfaceIndex);
  s->core_->delegate = std::move(delegate);
  s->core_->owner = s;
  return s;
}

std::shared_ptr<AsyncSocket> AsyncSocket::make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                               dispatch::Queue& delegateQueue, unsigned interfaceIndex) {
  return make(std::move(delegate), std::shared_ptr<dispatch::Queue>(&delegateQueue, [](dispatch::Queue*) {}),
              interfaceIndex);
}

AsyncSocket::~AsyncSocket() {
  {
    std::lock_guard lock(core_->mu);
    core_->released = true;
    core_->events.clear();
  }
  core_->post([](Core& c) { c.close(std::nullopt); });
}

void AsyncSocket::setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate) {
  std::lock_guard lock(core_->mu);
  core_->delegate = std::move(delegate);
}

std::optional<Error> AsyncSocket::connect(std::string host, std::uint16_t port, double timeout) {
  if (host.empty() || port == 0) return makeError(AsyncSocketError::BadParam);
  {
    std::lock_guard lock(core_->mu);
    if (core_->connectAccepted || core_->userClosed) return makeError(AsyncSocketError::BadConfig);
    core_->connectAccepted = true;
  }
  core_->post([host = std::move(host), port, timeout](Core& c) { c.doConnect(host, port, timeout); });
  return std::nullopt;
}

void AsyncSocket::startTLS(TlsSettings settings) {
  core_->post([settings = std::move(settings)](Core& c) mutable {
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
  core_->post([term = std::string(terminator), timeout, tag, maxLength](Core& c) mutable {
    if (c.state == Core::State::Closed) return;
    c.reads.push_back({.kind = Core::ReadOp::Kind::Terminator, .terminator = std::move(term), .length = maxLength,
                       .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

bool AsyncSocket::readToLength(std::size_t length, double timeout, long tag) {
  if (length == 0) return false;
  core_->post([length, timeout, tag](Core& c) {
    if (c.state == Core::State::Closed) return;
    c.reads.push_back(
        {.kind = Core::ReadOp::Kind::Length, .length = length, .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

bool AsyncSocket::read(double timeout, long tag) {
  core_->post([timeout, tag](Core& c) {
    if (c.state == Core::State::Closed) return;
    c.reads.push_back({.kind = Core::ReadOp::Kind::Available, .timeout = timeout, .tag = tag, .id = c.nextOpId++});
    c.pumpReads();
  });
  return true;
}

void AsyncSocket::disconnect() {
  {
    std::lock_guard lock(core_->mu);
    core_->userClosed = true;
    std::erase_if(core_->events, [](const Core::Event& e) { return e.kind != Core::Event::Kind::Disconnected; });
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
  return "Socket operation failed";
}

Error AsyncSocket::makeError(AsyncSocketError code) {
  return withText(kAsyncSocketErrorDomain, static_cast<std::int64_t>(code), errorText(code));
}

}  // namespace platform::net
