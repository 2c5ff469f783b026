// libcurl's and OpenSSL's callbacks of a transfer: body, headers, progress, socket binding, TLS set-up and the
// delegate's trust question. All run on the engine thread.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

#include "platform/net/binding.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session_engine.h"
#include "platform/foundation/text.h"

namespace platform::net::detail {

std::int64_t codeForCurl(const TaskCore& core, CURLcode code, long osErrno) {
  if (core.cancelRequested || core.challengeCancelled) return kURLErrorCancelled;
  if (core.challengeTimedOut) return kURLErrorTimedOut;
  if (core.bindFailed) return kURLErrorNotConnectedToInternet;
  if (core.tooBig) return kURLErrorDataLengthExceedsMaximum;
  if (core.headerTooBig || core.badLength) return kURLErrorBadServerResponse;
  if (core.trustSetupFailed) return kURLErrorSecureConnectionFailed;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: this is an answer that is not HTTP
      return kURLErrorBadServerResponse;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ENETUNREACH ? kURLErrorNotConnectedToInternet : kURLErrorCannotConnectToHost;
    case CURLE_INTERFACE_FAILED: return kURLErrorNotConnectedToInternet;
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR: return kURLErrorBadServerResponse;
    case CURLE_FILESIZE_EXCEEDED: return kURLErrorDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return kURLErrorSecureConnectionFailed;
    default: return kURLErrorUnknown;
  }
}

size_t onBody(char* data, size_t size, size_t count, void* arg) {
  auto* core = static_cast<TaskCore*>(arg);
  size_t n = size * count;
  const std::size_t cap = core->session->configuration.maximumBodyBytes;
  if (core->body.size() + n > cap) {
    core->tooBig = true;
    return 0;  // CURLE_WRITE_ERROR ends the transfer
  }
  core->body.insert(core->body.end(), data, data + n);
  core->touch();
  return n;
}

namespace {

// Digits only, at most 18 of them (any body size the session could take, far below 64 bits).
bool isContentLength(std::string_view value) {
  if (value.empty() || value.size() > 18) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

size_t onHeader(char* data, size_t size, size_t count, void* arg) {
  auto* core = static_cast<TaskCore*>(arg);
  size_t n = size * count;
  core->touch();
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after 100 Continue): start over
    core->responseHeaders.clear();
    core->headerBytes = 0;
    core->contentLength.reset();
  }
  core->headerBytes += n;
  if (core->headerBytes > kMaxHeaderBytes) {
    core->headerTooBig = true;
    return 0;
  }
  if (line.rfind("HTTP/", 0) == 0) return n;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // the blank line, or a line without a name
  std::string name(platform::text::trimmed(line.substr(0, colon)));
  if (!isToken(name)) return n;
  std::string value(platform::text::trimmed(line.substr(colon + 1)));
  if (platform::text::equalsIgnoringCase(name, "Content-Length")) {
    // Strict, as the hand-built transports' answer reader: digits of a 64-bit size, and one value only.
    if (!isContentLength(value) || (core->contentLength && *core->contentLength != value)) {
      core->badLength = true;
      return 0;
    }
    core->contentLength = value;
  }
  core->responseHeaders.emplace_back(std::move(name), std::move(value));
  return n;
}

int onProgress(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* core = static_cast<TaskCore*>(arg);
  if (core->cancelRequested) return 1;
  if (dlnow != core->lastDown || ulnow != core->lastUp) {
    core->lastDown = dlnow;
    core->lastUp = ulnow;
    core->touch();
  }
  return 0;
}

int onSocket(void* arg, curl_socket_t fd, curlsocktype purpose) {
  auto* core = static_cast<TaskCore*>(arg);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  // Fails closed: a socket that cannot be bound never connects (it would leave through the default route).
  if (int err = bindToInterface(fd, core->boundInterface); err != 0) {
    core->bindFailed = true;
    core->bindErrno = err;
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

CURLcode onSslContext(CURL*, void* sslctx, void* arg) {
  auto* core = static_cast<TaskCore*>(arg);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  if (security::configureClientContext(ctx, core->target.host, core->session->configuration.trust)) {
    core->trustSetupFailed = true;
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (core->asksTrust) SSL_CTX_set_cert_verify_callback(ctx, &Engine::verifyChain, core);
  return CURLE_OK;
}

int Engine::verifyChain(X509_STORE_CTX* store, void* arg) {
  auto* raw = static_cast<TaskCore*>(arg);
  std::vector<Bytes> chain;
  auto addDer = [&](X509* cert) {
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) return;
    Bytes der(static_cast<std::size_t>(n));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    chain.push_back(std::move(der));
  };
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr) addDer(leaf);
  if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
      X509* cert = sk_X509_value(untrusted, i);
      if (cert != leaf && (leaf == nullptr || X509_cmp(cert, leaf) != 0)) addDer(cert);
    }
  }

  std::shared_ptr<URLSessionTask> task;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(raw->mutex);
    task = raw->keepAlive;
    generation = ++raw->challengeGeneration;
    raw->challengeAnswer.reset();
  }
  const auto& delegate = raw->delegate;
  if (!task || !delegate || !delegate->didReceiveChallenge) return X509_verify_cert(store);
  CorePtr core = raw->self.lock();
  if (!core) return 0;
  AuthenticationChallenge challenge;
  challenge.host = raw->target.host;
  challenge.port = raw->target.port;
  challenge.serverTrust.host = raw->target.host;
  challenge.serverTrust.chain = std::move(chain);
  raw->session->queue->async([core, task, delegate, challenge = std::move(challenge), generation] {
    delegate->didReceiveChallenge(*task, challenge, [core, generation](ChallengeDisposition disposition) {
      {
        std::lock_guard lock(core->mutex);
        if (core->challengeGeneration != generation || core->challengeAnswer) return;
        core->challengeAnswer = disposition;
      }
      core->changed.notify_all();
    });
  });

  std::optional<ChallengeDisposition> answer;
  trustWaitBegins(*raw);
  {
    std::unique_lock lock(raw->mutex);
    // Only this task's own engine thread waits (see Engine::dedicated).
    raw->changed.wait_until(lock, raw->deadline(), [&] { return raw->challengeAnswer || raw->cancelRequested; });
    answer = raw->challengeAnswer;
  }
  trustWaitEnds(*raw);
  if (!answer) {
    if (!raw->cancelRequested) raw->challengeTimedOut = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  switch (*answer) {
    case ChallengeDisposition::UseCredential:
      X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    case ChallengeDisposition::PerformDefaultHandling:
      return X509_verify_cert(store);
    case ChallengeDisposition::CancelAuthenticationChallenge:
    case ChallengeDisposition::RejectProtectionSpace:
      break;
  }
  raw->challengeCancelled = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace platform::net::detail
