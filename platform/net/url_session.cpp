// The URL session over libcurl: one engine thread drives every transfer with curl multi. The engine thread
// alone decides how a task ends (answer, redirect, time-out, cancel), so each task completes exactly once;
// the outcome is then posted to the session's delegate queue.
#include "platform/net/url_session.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "platform/net/binding.h"
#include "platform/net/interfaces.h"
#include "platform/net/url_errors.h"

namespace platform::net {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;  // one response's header block
constexpr double kMaxSeconds = 1e7;                  // time-outs above this count as "none" (~115 days)

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasControl(std::string_view s, bool allowTab) {
  for (unsigned char c : s) {
    if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::optional<std::string> joinedValue(const HeaderList& headers, std::string_view field) {
  std::optional<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoreCase(name, field)) continue;
    if (out) {
      *out += ", ";
      *out += value;
    } else {
      out = value;
    }
  }
  return out;
}

Clock::duration seconds(double s) {
  if (!(s > 0) || s > kMaxSeconds) s = kMaxSeconds;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// What an address is made of, as far as the session needs it.
struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // without IPv6 brackets
  int port = 0;
};

// Nothing on success; else the URL error code (-1000 bad URL, -1002 unsupported scheme).
std::int64_t parseURL(const std::string& url, ParsedURL& out) {
  if (url.empty() || hasControl(url, false) || url.find(' ') != std::string::npos) return kURLErrorBadURL;
  std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return kURLErrorUnsupportedURL;
  out.scheme = lower(url.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https") return kURLErrorUnsupportedURL;
  CURLU* u = curl_url();
  if (u == nullptr) return kURLErrorUnknown;
  std::int64_t code = 0;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    code = kURLErrorBadURL;
  } else {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0') {
      code = kURLErrorBadURL;
    } else {
      out.host = host;
      if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
        if (auto pct = out.host.find('%'); pct != std::string::npos) out.host.resize(pct);
      }
      if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
        out.port = std::atoi(port);
      }
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return code;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// --- Requests and responses ---------------------------------------------------------------------------

void URLRequest::setValue(std::string v, std::string_view field) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoreCase(h.first, field); });
  headers.emplace_back(std::string(field), std::move(v));
}

void URLRequest::addValue(std::string v, std::string_view field) {
  for (auto& h : headers) {
    if (equalsIgnoreCase(h.first, field)) {
      h.second += ", " + v;
      return;
    }
  }
  headers.emplace_back(std::string(field), std::move(v));
}

std::optional<std::string> URLRequest::value(std::string_view field) const { return joinedValue(headers, field); }

std::optional<std::string> HTTPURLResponse::value(std::string_view field) const {
  return joinedValue(headers, field);
}

Value HTTPURLResponse::allHeaderFields() const {
  Value out = Value::object();
  for (const auto& [name, v] : headers) {
    bool merged = false;
    for (auto& [key, existing] : out.items()) {
      if (equalsIgnoreCase(key, name)) {
        existing = existing.get<std::string>() + ", " + v;
        merged = true;
        break;
      }
    }
    if (!merged) out[name] = v;
  }
  return out;
}

std::optional<Error> ServerTrust::evaluate(const security::TrustPolicy& policy) const {
  return security::evaluateTrust(chain, host, policy);
}

// --- Shared state -------------------------------------------------------------------------------------

struct URLSession::Core {
  URLSessionConfiguration configuration;
  std::shared_ptr<dispatch::Queue> queue;
  bool shared = false;

  std::mutex mutex;
  std::shared_ptr<URLSessionDelegate> delegate;  // dropped once didBecomeInvalid has been posted
  bool invalidated = false;
  bool invalidEventPosted = false;
  std::set<std::shared_ptr<URLSessionTask::Core>> running;

  std::shared_ptr<URLSessionDelegate> delegateSnapshot() {
    std::lock_guard lock(mutex);
    return delegate;
  }
};

struct URLSessionTask::Core {
  std::uint64_t id = 0;
  std::weak_ptr<Core> self;
  std::shared_ptr<URLSession::Core> session;
  DataTaskCompletion completion;  // touched only on the delegate queue after resume

  // Guarded by mutex.
  mutable std::mutex mutex;
  std::condition_variable changed;
  TaskState state = TaskState::Suspended;
  URLRequest current;
  ResponsePtr response;
  std::shared_ptr<URLSessionTask> keepAlive;  // set while running: the task keeps itself alive
  std::uint64_t challengeGeneration = 0;
  std::optional<ChallengeDisposition> challengeAnswer;

  std::atomic<bool> cancelRequested{false};

  // Engine thread only.
  bool finished = false;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  Bytes hopBody;
  std::string hopMethod;
  Bytes body;
  HeaderList responseHeaders;
  std::size_t headerBytes = 0;
  ParsedURL target;
  std::string boundInterface;
  Clock::time_point resourceDeadline{};
  Clock::duration idleTimeout{};
  Clock::time_point idleDeadline{};
  curl_off_t lastDown = 0, lastUp = 0;
  int redirects = 0;
  bool bindFailed = false;
  int bindErrno = 0;
  bool challengeCancelled = false;
  bool challengeTimedOut = false;
  bool tooBig = false;
  bool headerTooBig = false;
  bool trustSetupFailed = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Clock::time_point deadline() const { return std::min(resourceDeadline, idleDeadline); }
  void touch() { idleDeadline = Clock::now() + idleTimeout; }
};

// --- The engine ---------------------------------------------------------------------------------------

namespace {

using TaskCore = URLSessionTask::Core;
using CorePtr = std::shared_ptr<TaskCore>;

class Engine {
 public:
  static Engine& instance() {
    // The global queue is made first, so that it outlives the engine at exit.
    static dispatch::Queue& global = dispatch::globalQueue();
    (void)global;
    static Engine engine;
    return engine;
  }

  // Any thread: runs `job` on the engine thread.
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

  // Engine thread. The first hop of a resumed task.
  void begin(const CorePtr& core);
  // Engine thread. Ends the task with -999 unless it has ended.
  void cancel(const CorePtr& core) {
    if (core->finished) return;
    fail(core, kURLErrorCancelled, "");
  }
  // Engine thread. The delegate's answer to a redirect.
  void redirectAnswered(const CorePtr& core, std::optional<URLRequest> next, ResponsePtr redirect, Bytes body);

  // Engine thread, inside the TLS handshake: asks the delegate and waits for its answer.
  static int verifyChain(X509_STORE_CTX* store, void* arg);

 private:
  Engine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { loop(); });
  }
  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [easy, core] : transfers_) {
      curl_multi_remove_handle(multi_, easy);
      release(*core);
    }
    transfers_.clear();
    waiting_.clear();
    curl_multi_cleanup(multi_);
  }

  void loop();
  void startHop(const CorePtr& core);
  void onDone(CURL* easy, CURLcode code);
  void checkDeadlines();
  void detach(const CorePtr& core);
  static void release(TaskCore& core);
  void succeed(const CorePtr& core, ResponsePtr response, Bytes body);
  void fail(const CorePtr& core, std::int64_t code, std::string_view underlying);
  void deliver(const CorePtr& core, Bytes body, ResponsePtr response, std::optional<Error> error);
  void handleRedirect(const CorePtr& core, ResponsePtr redirect, const std::string& location);
  bool checkNext(const CorePtr& core, const URLRequest& next, ResponsePtr redirect);
  ResponsePtr makeResponse(const CorePtr& core, long status);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> inbox_;
  bool stop_ = false;
  std::map<CURL*, CorePtr> transfers_;
  std::set<CorePtr> waiting_;  // waiting for the delegate's redirect answer
};

std::int64_t codeForCurl(const TaskCore& core, CURLcode code, long osErrno) {
  if (core.cancelRequested || core.challengeCancelled) return kURLErrorCancelled;
  if (core.challengeTimedOut) return kURLErrorTimedOut;
  if (core.bindFailed) return kURLErrorNotConnectedToInternet;
  if (core.tooBig) return kURLErrorDataLengthExceedsMaximum;
  if (core.headerTooBig) return kURLErrorBadServerResponse;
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

size_t onHeader(char* data, size_t size, size_t count, void* arg) {
  auto* core = static_cast<TaskCore*>(arg);
  size_t n = size * count;
  core->touch();
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after 100 Continue): start over
    core->responseHeaders.clear();
    core->headerBytes = 0;
  }
  core->headerBytes += n;
  if (core->headerBytes > kMaxHeaderBytes) {
    core->headerTooBig = true;
    return 0;
  }
  if (line.rfind("HTTP/", 0) == 0) return n;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // the blank line, or a line without a name
  std::string name = trim(line.substr(0, colon));
  if (!isToken(name)) return n;
  core->responseHeaders.emplace_back(std::move(name), trim(line.substr(colon + 1)));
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
  auto delegate = core->session->delegateSnapshot();
  if (delegate && delegate->didReceiveChallenge) SSL_CTX_set_cert_verify_callback(ctx, &Engine::verifyChain, core);
  return CURLE_OK;
}

void Engine::loop() {
  while (true) {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      jobs.swap(inbox_);
    }
    for (auto& job : jobs) job();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) onDone(msg->easy_handle, msg->data.result);
    }
    checkDeadlines();
    long wait = 1000;
    long curlWait = -1;
    curl_multi_timeout(multi_, &curlWait);
    if (curlWait >= 0) wait = std::min(wait, curlWait);
    auto now = Clock::now();
    auto nearest = [&](const CorePtr& c) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline() - now).count() + 1;
      wait = std::clamp<long>(static_cast<long>(std::min<long long>(ms, wait)), 0, wait);
    };
    for (auto& [easy, core] : transfers_) nearest(core);
    for (auto& core : waiting_) nearest(core);
    int ready = 0;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), &ready);
  }
}

void Engine::begin(const CorePtr& core) {
  if (core->finished) return;
  const auto& config = core->session->configuration;
  core->resourceDeadline = Clock::now() + seconds(config.timeoutIntervalForResource);
  std::string bound;
  {
    std::lock_guard lock(core->mutex);
    bound = core->current.boundInterface.empty() ? config.boundInterface : core->current.boundInterface;
  }
  core->boundInterface = bound;
  if (!bound.empty()) {
    // Fail fast, before any socket: the interface must exist, be up and hold an address.
    InterfaceState st = interfaces().state(bound);
    const char* why = !st.exists ? "is absent" : !st.up ? "is down" : (!st.hasIPv4 && !st.hasIPv6) ? "has no address" : nullptr;
    if (why != nullptr) {
      fail(core, kURLErrorNotConnectedToInternet, "interface " + bound + " " + why);
      return;
    }
  }
  startHop(core);
}

void Engine::startHop(const CorePtr& core) {
  URLRequest req;
  {
    std::lock_guard lock(core->mutex);
    req = core->current;
  }
  ParsedURL target;
  if (std::int64_t code = parseURL(req.url, target); code != 0) {
    fail(core, code, "");
    return;
  }
  core->target = target;
  std::string method = req.method.empty() ? "GET" : req.method;
  if (!isToken(method)) {
    fail(core, kURLErrorBadURL, "bad method");
    return;
  }
  const auto& config = core->session->configuration;
  HeaderList headers = req.headers;
  for (const auto& [name, v] : config.additionalHeaders) {
    if (!joinedValue(headers, name)) headers.emplace_back(name, v);
  }
  curl_slist* list = nullptr;
  bool badHeader = false;
  for (const auto& [name, v] : headers) {
    if (!isToken(name) || hasControl(v, true)) {
      badHeader = true;
      break;
    }
    std::string line = v.empty() ? name + ";" : name + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  if (!joinedValue(headers, "Expect")) list = curl_slist_append(list, "Expect:");
  if (badHeader) {
    curl_slist_free_all(list);
    fail(core, kURLErrorBadURL, "a header holds control characters");
    return;
  }

  CURL* easy = curl_easy_init();
  core->easy = easy;
  core->headerList = list;
  core->hopBody = req.body;
  core->hopMethod = method;
  core->body.clear();
  core->responseHeaders.clear();
  core->headerBytes = 0;
  core->lastDown = core->lastUp = 0;
  double idle = req.timeoutInterval > 0 ? req.timeoutInterval : config.timeoutIntervalForRequest;
  core->idleTimeout = seconds(idle);
  core->touch();

  auto remainingMs = std::chrono::duration_cast<std::chrono::milliseconds>(core->resourceDeadline - Clock::now());
  long idleMs = static_cast<long>(std::min(idle > 0 ? idle : kMaxSeconds, kMaxSeconds) * 1000);

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, core.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, core->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, core.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, core.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, core.get());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, idleMs));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remainingMs.count())));
  // A connection is never shared between tasks: each has its own binding and trust decision.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, core.get());
  if (!core->boundInterface.empty()) {
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &onSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, core.get());
  }
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST" || !core->hopBody.empty()) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(core->hopBody.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                       core->hopBody.empty() ? "" : reinterpret_cast<const char*>(core->hopBody.data()));
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, core->hopMethod.c_str());
  }
  transfers_[easy] = core;
  curl_multi_add_handle(multi_, easy);
}

void Engine::release(TaskCore& core) {
  if (core.easy != nullptr) curl_easy_cleanup(core.easy);
  core.easy = nullptr;
  curl_slist_free_all(core.headerList);
  core.headerList = nullptr;
}

void Engine::detach(const CorePtr& core) {
  if (core->easy != nullptr) {
    transfers_.erase(core->easy);
    curl_multi_remove_handle(multi_, core->easy);
  }
  release(*core);
  waiting_.erase(core);
}

ResponsePtr Engine::makeResponse(const CorePtr& core, long status) {
  auto response = std::make_shared<HTTPURLResponse>();
  {
    std::lock_guard lock(core->mutex);
    response->url = core->current.url;
  }
  response->statusCode = status;
  response->headers = core->responseHeaders;
  return response;
}

void Engine::onDone(CURL* easy, CURLcode code) {
  auto it = transfers_.find(easy);
  if (it == transfers_.end()) return;
  CorePtr core = it->second;
  long status = 0;
  long osErrno = 0;
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  std::string redirectURL;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    redirectURL = location;
  }
  std::string curlText = core->errorBuffer[0] != '\0' ? core->errorBuffer : curl_easy_strerror(code);
  detach(core);
  if (code != CURLE_OK) {
    std::string underlying = curlText;
    if (core->bindFailed) underlying = "binding to " + core->boundInterface + " failed: " + std::strerror(core->bindErrno);
    fail(core, codeForCurl(*core, code, osErrno), underlying);
    return;
  }
  ResponsePtr response = makeResponse(core, status);
  if (isRedirectStatus(status) && response->value("Location") && !redirectURL.empty()) {
    handleRedirect(core, response, redirectURL);
    return;
  }
  succeed(core, response, std::move(core->body));
}

// Whether `next` may be sent after `redirect`: false refuses the redirect (the task completes with the
// redirect response); a next request that is not http(s) fails the task with -1002.
bool Engine::checkNext(const CorePtr& core, const URLRequest& next, ResponsePtr redirect) {
  ParsedURL parsed;
  std::int64_t code = parseURL(next.url, parsed);
  if (code == kURLErrorUnsupportedURL || code == kURLErrorBadURL) return false;
  // Never from TLS down to plain text.
  if (core->target.scheme == "https" && parsed.scheme == "http") return false;
  return true;
}

void Engine::handleRedirect(const CorePtr& core, ResponsePtr redirect, const std::string& location) {
  if (core->redirects >= core->session->configuration.maximumRedirects) {
    fail(core, kURLErrorHTTPTooManyRedirects, "");
    return;
  }
  URLRequest proposed;
  {
    std::lock_guard lock(core->mutex);
    proposed = core->current;
  }
  proposed.url = location;
  long status = redirect->statusCode;
  std::string method = lower(proposed.method);
  if ((status == 303 && method != "get" && method != "head") || ((status == 301 || status == 302) && method == "post")) {
    proposed.method = "GET";
    proposed.body.clear();
    std::erase_if(proposed.headers, [](const auto& h) {
      return equalsIgnoreCase(h.first, "Content-Type") || equalsIgnoreCase(h.first, "Content-Length");
    });
  }
  Bytes redirectBody = std::move(core->body);
  if (!checkNext(core, proposed, redirect)) {
    succeed(core, redirect, std::move(redirectBody));
    return;
  }
  ++core->redirects;
  auto delegate = core->session->delegateSnapshot();
  if (!delegate || !delegate->willPerformHTTPRedirection) {
    {
      std::lock_guard lock(core->mutex);
      core->current = std::move(proposed);
    }
    startHop(core);
    return;
  }
  std::shared_ptr<URLSessionTask> task;
  {
    std::lock_guard lock(core->mutex);
    task = core->keepAlive;
  }
  waiting_.insert(core);
  core->touch();
  auto body = std::make_shared<Bytes>(std::move(redirectBody));
  core->session->queue->async([this, core, task, delegate, redirect, proposed = std::move(proposed), body]() mutable {
    auto once = std::make_shared<std::atomic<bool>>(false);
    delegate->willPerformHTTPRedirection(
        *task, *redirect, std::move(proposed), [this, core, redirect, body, once](std::optional<URLRequest> next) {
          if (once->exchange(true)) return;
          post([this, core, redirect, body, next = std::move(next)]() mutable {
            redirectAnswered(core, std::move(next), redirect, std::move(*body));
          });
        });
  });
}

void Engine::redirectAnswered(const CorePtr& core, std::optional<URLRequest> next, ResponsePtr redirect, Bytes body) {
  if (core->finished || waiting_.erase(core) == 0) return;
  if (!next) {
    succeed(core, redirect, std::move(body));
    return;
  }
  ParsedURL parsed;
  if (std::int64_t code = parseURL(next->url, parsed); code != 0) {
    fail(core, code, "");
    return;
  }
  if (!checkNext(core, *next, redirect)) {
    succeed(core, redirect, std::move(body));
    return;
  }
  {
    std::lock_guard lock(core->mutex);
    core->current = std::move(*next);
  }
  startHop(core);
}

void Engine::checkDeadlines() {
  auto now = Clock::now();
  std::vector<CorePtr> expired;
  for (auto& [easy, core] : transfers_) {
    if (now >= core->deadline()) expired.push_back(core);
  }
  for (auto& core : waiting_) {
    if (now >= core->deadline()) expired.push_back(core);
  }
  for (auto& core : expired) fail(core, kURLErrorTimedOut, "");
}

void Engine::succeed(const CorePtr& core, ResponsePtr response, Bytes body) {
  if (core->finished) return;
  detach(core);
  deliver(core, std::move(body), std::move(response), std::nullopt);
}

void Engine::fail(const CorePtr& core, std::int64_t code, std::string_view underlying) {
  if (core->finished) return;
  detach(core);
  std::string url;
  {
    std::lock_guard lock(core->mutex);
    url = core->current.url;
  }
  deliver(core, {}, nullptr, makeURLError(code, url, core->target.host, underlying));
}

void Engine::deliver(const CorePtr& core, Bytes body, ResponsePtr response, std::optional<Error> error) {
  core->finished = true;
  std::shared_ptr<URLSessionTask> task;
  {
    std::lock_guard lock(core->mutex);
    core->state = TaskState::Completed;
    if (response) core->response = response;
    task = std::move(core->keepAlive);
  }
  core->changed.notify_all();
  auto session = core->session;
  auto delegate = session->delegateSnapshot();
  session->queue->async([core, task, delegate, body = std::move(body), response, error]() mutable {
    if (core->completion) {
      auto completion = std::move(core->completion);
      core->completion = nullptr;
      completion(std::move(body), response, error);
    } else if (delegate && task) {
      if (!error && response && delegate->didReceiveResponse) delegate->didReceiveResponse(*task, *response);
      if (!error && !body.empty() && delegate->didReceiveData) delegate->didReceiveData(*task, body);
      if (delegate->didCompleteWithError) delegate->didCompleteWithError(*task, error);
    }
  });
  // Session bookkeeping: the last task of an invalidated session ends its life.
  std::shared_ptr<URLSessionDelegate> invalidDelegate;
  bool postInvalid = false;
  {
    std::lock_guard lock(session->mutex);
    session->running.erase(core);
    if (session->invalidated && session->running.empty() && !session->invalidEventPosted) {
      session->invalidEventPosted = true;
      postInvalid = true;
      invalidDelegate = std::move(session->delegate);
    }
  }
  if (postInvalid && invalidDelegate) {
    session->queue->async([invalidDelegate] {
      if (invalidDelegate->didBecomeInvalid) invalidDelegate->didBecomeInvalid(std::nullopt);
    });
  }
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
  auto delegate = raw->session->delegateSnapshot();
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
  {
    std::unique_lock lock(raw->mutex);
    raw->changed.wait_until(lock, raw->deadline(), [&] { return raw->challengeAnswer || raw->cancelRequested; });
    answer = raw->challengeAnswer;
  }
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

}  // namespace

// --- Tasks --------------------------------------------------------------------------------------------

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request,
                               DataTaskCompletion completion, std::uint64_t id)
    : session_(std::move(session)), original_(std::move(request)), id_(id), core_(std::make_shared<Core>()) {
  core_->id = id;
  core_->self = core_;
  core_->session = session_->core_;
  core_->completion = std::move(completion);
  core_->current = original_;
}

URLSessionTask::~URLSessionTask() = default;

void URLSessionTask::resume() {
  auto session = core_->session;
  bool rejected = false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->state != TaskState::Suspended) return;
    core_->state = TaskState::Running;
    core_->keepAlive = shared_from_this();
  }
  {
    std::lock_guard lock(session->mutex);
    rejected = session->invalidated;
    session->running.insert(core_);
  }
  auto core = core_;
  Engine& engine = Engine::instance();
  if (rejected) {
    // A session that was invalidated starts nothing: the task ends as cancelled.
    core->cancelRequested = true;
    engine.post([&engine, core] { engine.cancel(core); });
    return;
  }
  engine.post([&engine, core] { engine.begin(core); });
}

void URLSessionTask::cancel() {
  bool neverResumed = false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->state == TaskState::Completed || core_->state == TaskState::Canceling) return;
    neverResumed = core_->state == TaskState::Suspended;
    // A task cancelled before resume still completes once, as cancelled.
    if (neverResumed) core_->keepAlive = shared_from_this();
    core_->state = TaskState::Canceling;
  }
  if (neverResumed) {
    std::lock_guard sessionLock(core_->session->mutex);  // session before task, never the other way round
    core_->session->running.insert(core_);
  }
  {
    // Under the task's lock, so a challenge wait between its check and its sleep cannot miss the wake-up.
    std::lock_guard lock(core_->mutex);
    core_->cancelRequested = true;
  }
  core_->changed.notify_all();
  auto core = core_;
  Engine& engine = Engine::instance();
  engine.post([&engine, core] { engine.cancel(core); });
}

TaskState URLSessionTask::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard lock(core_->mutex);
  return core_->current;
}

ResponsePtr URLSessionTask::response() const {
  std::lock_guard lock(core_->mutex);
  return core_->response;
}

// --- Sessions -----------------------------------------------------------------------------------------

namespace {
std::atomic<std::uint64_t> nextTaskId{1};
}

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<dispatch::Queue> queue, bool shared)
    : configuration_(std::move(configuration)), queue_(std::move(queue)), shared_(shared),
      core_(std::make_shared<Core>()) {
  core_->configuration = configuration_;
  core_->queue = queue_;
  core_->shared = shared;
  core_->delegate = std::move(delegate);
}

URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::shared() {
  static const std::shared_ptr<URLSession> session = [] {
    // A non-owning handle on the global queue.
    std::shared_ptr<dispatch::Queue> global(&dispatch::globalQueue(), [](dispatch::Queue*) {});
    return std::shared_ptr<URLSession>(new URLSession(URLSessionConfiguration::defaultConfiguration(), nullptr,
                                                      std::move(global), true));
  }();
  return session;
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionDelegate> delegate,
                                             std::shared_ptr<dispatch::Queue> delegateQueue) {
  if (!delegateQueue) delegateQueue = dispatch::makeSerialQueue("platform.net.urlsession.delegate");
  return std::shared_ptr<URLSession>(
      new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue), false));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, DataTaskCompletion completion) {
  return std::shared_ptr<URLSessionTask>(
      new URLSessionTask(shared_from_this(), std::move(request), std::move(completion), nextTaskId++));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(std::string url, DataTaskCompletion completion) {
  return dataTask(URLRequest(std::move(url), configuration_.timeoutIntervalForRequest), std::move(completion));
}

void URLSession::finishTasksAndInvalidate() {
  if (shared_) return;  // the shared session is never invalidated
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->invalidated) return;
    core_->invalidated = true;
    if (!core_->running.empty() || core_->invalidEventPosted) return;
    core_->invalidEventPosted = true;
    delegate = std::move(core_->delegate);
  }
  if (delegate) {
    queue_->async([delegate] {
      if (delegate->didBecomeInvalid) delegate->didBecomeInvalid(std::nullopt);
    });
  }
}

void URLSession::invalidateAndCancel() {
  if (shared_) return;
  std::vector<std::shared_ptr<URLSessionTask>> tasks;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& core : core_->running) {
      std::lock_guard taskLock(core->mutex);
      if (core->keepAlive) tasks.push_back(core->keepAlive);
    }
  }
  finishTasksAndInvalidate();
  for (auto& task : tasks) task->cancel();
}

bool URLSession::isInvalidated() const {
  std::lock_guard lock(core_->mutex);
  return core_->invalidated;
}

}  // namespace platform::net
