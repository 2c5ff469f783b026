// The TLS upgrade of one socket: OpenSSL over memory BIOs, so the trust question can wait for the delegate.
#include "platform/net/async_socket_core.h"
#include "platform/foundation/text.h"

#include <openssl/err.h>

#include <atomic>

namespace platform::net {

using namespace detail;

// Both queues must have reached their marker and the last plain write must have left, since plain
// and encrypted bytes share one stream. Each pump calls this at its marker; whichever arrives last
// starts the upgrade.
void AsyncSocket::Core::maybeStartTls() {
  if (tls != Tls::Queued || !readAtTls || !writeAtTls || writeActive) return;
  tls = Tls::Starting;
  if (watchingRead) {
    asio::error_code ignored;
    sock.cancel(ignored);  // the watch's handler begins the handshake
    return;
  }
  beginHandshake();
}

namespace {

// The slot of an SSL that names its socket's state, for the shared context's verify callback.
int coreSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// The context of every connection whose delegate judges the chain: its verify callback asks the connection's
// own socket. Made once and never changed, so connections may be made from it on any thread; never freed.
SSL_CTX* manualTrustContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_cert_verify_callback(c, &AsyncSocket::Core::verifyCallback, nullptr);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  if (ctx) SSL_CTX_up_ref(ctx);
  return ctx;
}

}  // namespace

int AsyncSocket::Core::verifyCallback(X509_STORE_CTX* store, void* /*arg*/) {
  SSL* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* core = s ? static_cast<Core*>(SSL_get_ex_data(s, coreSlot())) : nullptr;
  if (!core) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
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
  // Suspends the handshake until the delegate answers (OpenSSL wants success returned with the retry mark).
  return SSL_set_retry_verify(s) ? 1 : 0;
}

void AsyncSocket::Core::askTrust(PeerTrust trust) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Core> weak = weak_from_this();
  auto completion = [weak, answered](bool ok) {
    // Only the first answer counts, from whatever thread; exchange makes the test and the mark one
    // step.
    if (answered->exchange(true)) return;
    // The weak pointer keeps an unanswered question from holding the socket alive, and post moves
    // the answer onto the I/O context.
    if (auto core = weak.lock()) core->post([ok](Core& c) { c.onTrustAnswer(ok); });
  };
  emit({.kind = Event::Kind::Trust, .trust = std::move(trust), .completion = std::move(completion)});
}

void AsyncSocket::Core::onTrustAnswer(bool ok) {
  if (state != State::Open || tls != Tls::Handshaking || trustAnswer) return;
  trustAnswer = ok;
  continueHandshake();
}

void AsyncSocket::Core::beginHandshake() {
  if (state != State::Open || tls != Tls::Starting) return;
  // Plain bytes nobody read before the upgrade never pass for protected data. They are all in inbuf: the read
  // marker was reached in pumpReads, which took the shelf back first, and nothing has opened it since.
  inbuf.clear();
  if (eof) {
    close(makeError(AsyncSocketError::Closed));
    return;
  }
  tls = Tls::Handshaking;
  double limit = tlsSettings.handshakeTimeout == 0 ? connectTimeout : tlsSettings.handshakeTimeout;
  if (limit > 0) {
    connectTimer.expires_after(toDuration(limit));
    connectTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->state != State::Open || self->tls != Tls::Handshaking) return;
      self->close(makeError(AsyncSocketError::ConnectTimeout));
    });
  }
  if (tlsSettings.peerName.empty()) tlsSettings.peerName = std::string(platform::text::withoutBrackets(hostAsked));
  // One context per trust configuration, shared by the connections under it (making one per connection cost
  // more than the handshake's own bookkeeping); what differs per connection is set on the SSL.
  Error failed;
  SSL_CTX* ctx = tlsSettings.manualTrustEvaluation ? manualTrustContext()
                                                   : security::sharedClientContext(tlsSettings.policy, &failed);
  if (!ctx) {
    close(tlsSettings.manualTrustEvaluation ? withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "no TLS context")
                                            : failed);
    return;
  }
  ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection holds its own reference
  if (!ssl || SSL_set_ex_data(ssl, coreSlot(), this) != 1) {
    close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "no TLS connection"));
    return;
  }
  netIn = BIO_new(BIO_s_mem());
  netOut = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(netIn, -1);
  SSL_set_bio(ssl, netIn, netOut);
  SSL_set_connect_state(ssl);
  const std::string& name = tlsSettings.peerName;
  if (tlsSettings.manualTrustEvaluation) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    asio::error_code ec;
    asio::ip::make_address(name, ec);
    if (ec && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
  } else if (auto refused = security::configureConnection(ssl, name, tlsSettings.policy)) {
    close(*refused);
    return;
  }
  continueHandshake();
}

void AsyncSocket::Core::continueHandshake() {
  int r = SSL_do_handshake(ssl);
  // Flushed before the result is looked at, so an alert from a failed handshake is handed to the
  // socket before the close.
  flushTls();
  if (state != State::Open) return;
  if (r == 1) {
    tls = Tls::Secure;
    connectTimer.cancel();
    readAtTls = writeAtTls = false;
    if (!reads.empty() && reads.front().kind == ReadOp::Kind::TlsMarker) reads.pop_front();
    if (!writes.empty() && writes.front().tlsMarker) writes.pop_front();
    {
      std::lock_guard lock(mu);
      snapSecure = true;
    }
    emit({.kind = Event::Kind::Secure});
    // Application data may have arrived behind the last handshake bytes and already sit in netIn,
    // where no new readiness event would announce it.
    if (!decrypt()) return;
    pumpWrites();
    pumpReads();
    return;
  }
  int e = SSL_get_error(ssl, r);
  if (e == SSL_ERROR_WANT_READ) {
    // SSL_get_error also looks at this thread's error queue, so leftovers would distort a later
    // call.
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
  // A refusal also sets a verify error, so it is tested before the general verify case.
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

}  // namespace platform::net
