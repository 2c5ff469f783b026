#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/dispatch.h"
#include "platform/net/interfaces.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session_engine.h"
#include "platform/security/trust.h"
#include "platform/foundation/text.h"

namespace platform::net::detail {

const std::shared_ptr<Engine>& Engine::shared() {
  static const std::shared_ptr<Engine>* engine = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);  // once, before any engine
    auto* e = new std::shared_ptr<Engine>(new Engine(false));  // intentionally leaked: see the header
    (*e)->start();
    return e;
  }();
  return *engine;
}

namespace {

// Dedicated engines whose thread has not ended yet, and the trust questions they wait for. At exit the
// process ends those waits (as cancels) and gives the engines a moment to finish their teardown, so that no
// half-freed connection is left behind.
struct Ending {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool exiting = false;
  std::map<TaskCore*, std::weak_ptr<TaskCore>> waits;
};
Ending& ending() {
  static Ending* e = new Ending;  // intentionally leaked: used from exit handlers and engine threads
  return *e;
}
// Without the ending lock (a task's lock is never taken under it).
void endWait(TaskCore& core) {
  {
    std::lock_guard lock(core.mutex);
    core.cancelRequested = true;
  }
  core.changed.notify_all();
}
void awaitDedicatedEngines() {
  std::vector<CorePtr> waiting;
  {
    std::lock_guard lock(ending().mutex);
    ending().exiting = true;
    for (auto& [raw, weak] : ending().waits) {
      if (CorePtr core = weak.lock()) waiting.push_back(std::move(core));
    }
  }
  for (auto& core : waiting) endWait(*core);
  waiting.clear();
  std::unique_lock lock(ending().mutex);
  ending().ended.wait_for(lock, std::chrono::seconds(2), [] { return ending().running == 0; });
}

}  // namespace

void Engine::trustWaitBegins(TaskCore& core) {
  bool exiting = false;
  {
    std::lock_guard lock(ending().mutex);
    ending().waits[&core] = core.self;
    exiting = ending().exiting;
  }
  if (exiting) endWait(core);
}

void Engine::trustWaitEnds(TaskCore& core) {
  std::lock_guard lock(ending().mutex);
  ending().waits.erase(&core);
}

std::shared_ptr<Engine> Engine::dedicated() {
  shared();
  static const bool registered = std::atexit(&awaitDedicatedEngines) == 0;
  (void)registered;
  std::shared_ptr<Engine> e(new Engine(true));
  e->start();
  return e;
}

Engine::Engine(bool dedicated) : dedicated_(dedicated), multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
}

void Engine::start() {
  if (dedicated_) {
    std::lock_guard lock(ending().mutex);
    ++ending().running;
  }
  // The thread holds its engine until the loop has ended.
  dispatch::runOnOwnThread([self = shared_from_this()] {
    self->loop();
    self->shutdown();
    if (self->dedicated_) {
      std::lock_guard lock(ending().mutex);
      --ending().running;
      ending().ended.notify_all();
    }
  });
}

void Engine::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stop_) return;
  inbox_.push_back(std::move(job));
  curl_multi_wakeup(multi_);
}

void Engine::stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  inbox_.clear();
  curl_multi_wakeup(multi_);  // the loop may be about to sleep in its poll
}

void Engine::shutdown() {
  for (auto& [easy, core] : transfers_) {
    curl_multi_remove_handle(multi_, easy);
    release(*core);
  }
  transfers_.clear();
  waiting_.clear();
  std::lock_guard lock(mutex_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  for (auto& [key, share] : pools_) curl_share_cleanup(share);
  pools_.clear();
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
    if (core->leftOrigin && isCredentialHeader(name)) continue;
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
  // A connection serves one task only, unless nothing tells this task's connection from a later one's (see
  // poolFor): then it is kept in the pool of its trust configuration.
  if (CURLSH* pool = poolFor(*core)) {
    curl_easy_setopt(easy, CURLOPT_SHARE, pool);
  } else {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust module decides the anchors: its store, shared by every connection under one trust
  // configuration, is put on the context in onSslContext. libcurl loads no CA file or directory into it,
  // keeps no store of its own across connections (its cache would hand one connection's store to the next,
  // whatever that one's trust), and leaves its flags alone (partial chains only where anchors are pinned).
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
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

CURLSH* Engine::poolFor(const TaskCore& core) {
  if (!core.session->shared || !core.boundInterface.empty() || core.asksTrust) return nullptr;
  std::string key = security::trustConfigurationKey(core.session->configuration.trust);
  if (pools_.empty() || pools_.back().first != key) {
    CURLSH* share = curl_share_init();
    if (share == nullptr || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
      if (share != nullptr) curl_share_cleanup(share);
      return nullptr;
    }
    pools_.emplace_back(std::move(key), share);
  }
  // The pools of earlier configurations close their connections once no transfer uses them.
  for (auto it = pools_.begin(); it + 1 < pools_.end();) {
    it = curl_share_cleanup(it->second) == CURLSHE_OK ? pools_.erase(it) : it + 1;
  }
  return pools_.back().second;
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
  std::string method = platform::text::lowercased(proposed.method);
  if ((status == 303 && method != "get" && method != "head") || ((status == 301 || status == 302) && method == "post")) {
    proposed.method = "GET";
    proposed.body.clear();
    std::erase_if(proposed.headers, [](const auto& h) {
      return platform::text::equalsIgnoringCase(h.first, "Content-Type") || platform::text::equalsIgnoringCase(h.first, "Content-Length");
    });
  }
  // Credentials go only where they were meant for: a redirect to another scheme, host or port drops them.
  ParsedURL next;
  if (parseURL(proposed.url, next) == 0 &&
      (next.scheme != core->target.scheme || next.host != core->target.host || next.port != core->target.port)) {
    core->leftOrigin = true;
  }
  if (core->leftOrigin) std::erase_if(proposed.headers, [](const auto& h) { return isCredentialHeader(h.first); });
  Bytes redirectBody = std::move(core->body);
  if (!checkNext(core, proposed, redirect)) {
    succeed(core, redirect, std::move(redirectBody));
    return;
  }
  ++core->redirects;
  const auto& delegate = core->delegate;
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
  std::weak_ptr<Engine> engine = weak_from_this();
  core->session->queue->async([engine, core, task, delegate, redirect, proposed = std::move(proposed), body]() mutable {
    auto once = std::make_shared<std::atomic<bool>>(false);
    delegate->willPerformHTTPRedirection(
        *task, *redirect, std::move(proposed), [engine, core, redirect, body, once](std::optional<URLRequest> next) {
          if (once->exchange(true)) return;
          auto e = engine.lock();
          if (!e) return;
          e->post([e, core, redirect, body, next = std::move(next)]() mutable {
            e->redirectAnswered(core, std::move(next), redirect, std::move(*body));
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
  auto delegate = core->delegate;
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
  if (dedicated_) stop();  // its one task has completed
}

}  // namespace platform::net::detail
