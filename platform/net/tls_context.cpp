/*
 * Runs the client side of a TLS connection entirely in memory: received bytes go in through
 * appendIncoming, and takeOutgoing hands over what has to be sent. The caller repeats handshake()
 * around these two until it succeeds, then uses read and write in the same way. During the
 * handshake OpenSSL calls State::verify, which keeps the peer's chain, checks the name and then
 * either verifies the chain or suspends until setPeerTrusted gives a verdict. State::status maps
 * failed OpenSSL calls to kTls codes. The shared State has no lock, so calls on one context must
 * not overlap.
 */
#include "platform/net/tls_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform::net {

struct TlsClientContext::State {
  enum class Verdict { None, Pending, Accepted, Refused };

  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;  // owned by ssl
  std::string peerName;
  bool isIp = false;
  bool breakOnServerAuth = false;
  Verdict verdict = Verdict::None;
  bool nameMismatch = false;
  bool closed = false;
  std::optional<PeerTrust> trust;
  std::string reason;  // OpenSSL's text for the last failure

  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }

  bool nameMatches(X509* leaf) const {
    if (!leaf) return false;
    if (isIp) return X509_check_ip_asc(leaf, peerName.c_str(), 0) == 1;
    // A result below 0 means an error, hence the test for exactly 1. The flag rejects a wildcard
    // that is part of a label, such as "www*.example.com"; "*.example.com" can still match.
    return X509_check_host(leaf, peerName.data(), peerName.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  }

  void captureChain(X509_STORE_CTX* x) {
    PeerTrust t;
    t.peerName = peerName;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(x);
    X509* leaf = X509_STORE_CTX_get0_cert(x);
    auto add = [&](X509* cert) {
      int n = i2d_X509(cert, nullptr);
      if (n <= 0) return;
      Bytes der(static_cast<std::size_t>(n));
      // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy; the
      // first call only measured the length.
      unsigned char* p = der.data();
      i2d_X509(cert, &p);
      t.chain.push_back(std::move(der));
    };
    if (leaf) add(leaf);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
      X509* cert = sk_X509_value(chain, i);
      if (cert != leaf) add(cert);
    }
    trust = std::move(t);
  }

  // The chain arrived: the name is checked here; the chain itself is judged by the caller (break) or by
  // the policy's store (OpenSSL's own verification, when no break was asked for).
  static int verify(X509_STORE_CTX* x, void* arg) {
    auto* s = static_cast<State*>(arg);
    // This callback runs again after a suspension, so the chain is captured once. Capturing before
    // the name check lets copyPeerTrust return it even after a mismatch.
    if (!s->trust) s->captureChain(x);
    if (!s->nameMatches(X509_STORE_CTX_get0_cert(x))) {
      s->nameMismatch = true;
      X509_STORE_CTX_set_error(x, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
    if (!s->breakOnServerAuth) return X509_verify_cert(x);
    switch (s->verdict) {
      case Verdict::None:
        // A handshake() repeated before the verdict finds Pending and suspends again.
        s->verdict = Verdict::Pending;
        [[fallthrough]];
      case Verdict::Pending:
        // Suspends the handshake until the verdict; OpenSSL wants success returned with the retry mark.
        return SSL_set_retry_verify(s->ssl) == 1 ? 1 : 0;
      case Verdict::Accepted:
        return 1;
      case Verdict::Refused:
        X509_STORE_CTX_set_error(x, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    return 0;
  }

  // The status of a failed OpenSSL call `result`.
  std::int64_t status(int result) {
    // Needs the error queue as the failed call left it, so it comes before ERR_clear_error.
    // Clearing afterwards keeps old entries from being blamed on the next call.
    int err = SSL_get_error(ssl, result);
    switch (err) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return kTlsWouldBlock;
      case SSL_ERROR_WANT_RETRY_VERIFY:
        return kTlsPeerAuthCompleted;
      case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        return kTlsClosedGraceful;
      default:
        break;
    }
    unsigned long e = ERR_peek_last_error();
    char text[256] = {0};
    if (e) ERR_error_string_n(e, text, sizeof text);
    reason = text;
    ERR_clear_error();
    // Specific causes come first: without a break, a name mismatch also leaves a verify result
    // other than X509_V_OK and would be reported as kTlsPeerNotTrusted.
    if (nameMismatch) return kTlsBadCertificate;
    if (verdict == Verdict::Refused) return kTlsPeerNotTrusted;
    if (!breakOnServerAuth && SSL_get_verify_result(ssl) != X509_V_OK) return kTlsPeerNotTrusted;
    if (err == SSL_ERROR_SYSCALL) return kTlsClosedAbort;
    return kTlsProtocolError;
  }
};

std::unique_ptr<TlsClientContext> TlsClientContext::make(Options options, Error* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<TlsClientContext> {
    ERR_clear_error();
    if (error) *error = Error(kOSStatusErrorDomain, kTlsBadParam, std::move(why));
    return nullptr;
  };
  std::unique_ptr<TlsClientContext> c(new TlsClientContext());
  c->state_ = std::make_unique<State>();
  State& s = *c->state_;
  s.peerName = options.peerName;
  // "[::1]" becomes "::1"; a2i_IPADDRESS below would not parse the brackets, and the address would
  // be matched as a host name.
  if (s.peerName.size() >= 2 && s.peerName.front() == '[' && s.peerName.back() == ']') {
    s.peerName = s.peerName.substr(1, s.peerName.size() - 2);
  }
  s.breakOnServerAuth = options.breakOnServerAuth;
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (!s.ctx) return fail("no TLS context");
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  s.ssl = SSL_new(s.ctx);
  if (!s.ssl) return fail("no TLS connection");
  if (auto failed = security::configureClient(s.ssl, s.peerName, options.policy)) {
    if (error) *error = *failed;
    return nullptr;
  }
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(s.peerName.c_str());
  s.isIp = ip != nullptr;
  if (ip) ASN1_OCTET_STRING_free(ip);
  ERR_clear_error();
  // State sits on the heap behind state_, so the address handed to OpenSSL stays the same for the
  // life of the context.
  SSL_CTX_set_cert_verify_callback(s.ctx, &State::verify, &s);
  SSL_set_verify(s.ssl, SSL_VERIFY_PEER, nullptr);
  s.rbio = BIO_new(BIO_s_mem());
  s.wbio = BIO_new(BIO_s_mem());
  if (!s.rbio || !s.wbio) {
    // The buffers are not yet owned by ssl, so they are freed here; after SSL_set_bio, SSL_free
    // does it. BIO_free accepts null.
    BIO_free(s.rbio);
    BIO_free(s.wbio);
    return fail("no TLS buffers");
  }
  BIO_set_mem_eof_return(s.rbio, -1);  // an empty buffer means "more to come", not the end
  BIO_set_mem_eof_return(s.wbio, -1);
  SSL_set_bio(s.ssl, s.rbio, s.wbio);
  SSL_set_connect_state(s.ssl);
  return c;
}

TlsClientContext::~TlsClientContext() = default;

void TlsClientContext::appendIncoming(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // BIO_write takes an int length, so large input is split: 2.5 MiB goes in as 1, 1 and 0.5 MiB.
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    int n = BIO_write(state_->rbio, data, chunk);
    if (n <= 0) break;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

Bytes TlsClientContext::takeOutgoing() {
  Bytes out;
  char* p = nullptr;
  // Borrows the buffer's own memory, so the bytes are copied before the reset empties it.
  long n = BIO_get_mem_data(state_->wbio, &p);
  if (n > 0 && p) out.assign(p, p + n);
  (void)BIO_reset(state_->wbio);
  return out;
}

bool TlsClientContext::hasOutgoing() const { return BIO_ctrl_pending(state_->wbio) > 0; }

// After kTlsWouldBlock, send the pending output, append what arrives and call again; after
// kTlsPeerAuthCompleted, call again once setPeerTrusted has been given the verdict.
std::int64_t TlsClientContext::handshake() {
  State& s = *state_;
  if (s.closed) return kTlsBadParam;
  int r = SSL_do_handshake(s.ssl);
  if (r == 1) return kTlsSuccess;
  return s.status(r);
}

bool TlsClientContext::handshakeFinished() const { return SSL_is_init_finished(state_->ssl) == 1; }

std::optional<PeerTrust> TlsClientContext::copyPeerTrust() const { return state_->trust; }

void TlsClientContext::setPeerTrusted(bool trusted) {
  // A verdict counts only while the handshake is waiting for it: an early call is ignored, and so
  // is a second one.
  if (state_->verdict != State::Verdict::Pending) return;
  state_->verdict = trusted ? State::Verdict::Accepted : State::Verdict::Refused;
}

std::int64_t TlsClientContext::write(const std::uint8_t* data, std::size_t size, std::size_t& processed) {
  processed = 0;
  State& s = *state_;
  if (s.closed || !handshakeFinished()) return kTlsBadParam;
  if (size == 0) return kTlsSuccess;
  std::size_t n = 0;
  int r = SSL_write_ex(s.ssl, data, size, &n);
  if (r == 1) {
    processed = n;
    return kTlsSuccess;
  }
  return s.status(r);
}

std::int64_t TlsClientContext::read(std::uint8_t* out, std::size_t capacity, std::size_t& processed) {
  processed = 0;
  State& s = *state_;
  if (s.closed || !handshakeFinished()) return kTlsBadParam;
  if (capacity == 0) return kTlsSuccess;
  std::size_t n = 0;
  // With no complete record buffered this ends as kTlsWouldBlock, because of the -1 set on rbio;
  // the peer's close_notify ends as kTlsClosedGraceful.
  int r = SSL_read_ex(s.ssl, out, capacity, &n);
  if (r == 1) {
    processed = n;
    return kTlsSuccess;
  }
  return s.status(r);
}

void TlsClientContext::close() {
  State& s = *state_;
  if (s.closed) return;
  s.closed = true;
  // SSL_shutdown writes close_notify into wbio, so takeOutgoing has to be called once more to send
  // it. During an unfinished handshake the call would be an error.
  if (handshakeFinished()) SSL_shutdown(s.ssl);
  ERR_clear_error();
}

std::string TlsClientContext::statusText(std::int64_t status) const {
  std::string text;
  switch (status) {
    case kTlsSuccess: text = "No error."; break;
    case kTlsProtocolError: text = "SSL protocol error"; break;
    case kTlsWouldBlock: text = "SSL operation would block"; break;
    case kTlsClosedGraceful: text = "Connection closed gracefully"; break;
    case kTlsClosedAbort: text = "Connection closed via error"; break;
    case kTlsPeerNotTrusted: text = "Invalid certificate chain"; break;
    case kTlsBadCertificate: text = "The certificate does not name the server"; break;
    case kTlsPeerAuthCompleted: text = "Server authentication completed"; break;
    case kTlsBadParam: text = "One or more parameters passed to a function were not valid."; break;
    default: text = "OSStatus " + std::to_string(status); break;
  }
  if (!state_->reason.empty() && status != kTlsWouldBlock && status != kTlsSuccess) text += " (" + state_->reason + ")";
  return text;
}

}  // namespace platform::net
