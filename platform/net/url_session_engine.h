// The engine of the URL session: one thread drives every transfer with curl multi. The engine thread alone
// decides how a task ends (answer, redirect, time-out, cancel), so each task completes exactly once; the
// outcome is then posted to the session's delegate queue. Internal to the URL session's sources.
#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/url_errors.h"
#include "platform/net/url_session.h"
#include "platform/net/url_session_text.h"

namespace platform::net {

using Clock = std::chrono::steady_clock;

namespace detail {

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;  // one response's header block
constexpr double kMaxSeconds = 1e7;                  // time-outs above this count as "none" (~115 days)
// Connections open at once to one host and port, over every session of an engine: a task beyond them waits
// for one to be free (its time-outs running), as the platform limits them per host. Without it a burst of
// fire-and-forget posts opened a connection each, more than a server accepts, and most of them failed.
constexpr long kMaxConnectionsPerHost = 6;

inline Clock::duration seconds(double s) {
  if (!(s > 0) || s > kMaxSeconds) s = kMaxSeconds;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace detail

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
  // Under `mutex`. Marks the session invalidated; answers the delegate to tell at once when no task runs.
  std::shared_ptr<URLSessionDelegate> invalidateLocked() {
    if (invalidated) return nullptr;
    invalidated = true;
    if (!running.empty() || invalidEventPosted) return nullptr;
    invalidEventPosted = true;
    return std::move(delegate);
  }
};

namespace detail {
class Engine;
}  // namespace detail

struct URLSessionTask::Core {
  std::uint64_t id = 0;
  std::weak_ptr<Core> self;
  std::shared_ptr<URLSession::Core> session;
  // The session's delegate when the task was made: the task reports to it even when the session is
  // invalidated meanwhile.
  std::shared_ptr<URLSessionDelegate> delegate;
  DataTaskCompletion completion;  // touched only on the delegate queue after resume

  // Guarded by mutex.
  mutable std::mutex mutex;
  std::condition_variable changed;
  TaskState state = TaskState::Suspended;
  URLRequest current;
  ResponsePtr response;
  std::shared_ptr<URLSessionTask> keepAlive;  // set while running: the task keeps itself alive
  std::shared_ptr<detail::Engine> engine;     // set on resume (or cancel): the engine that runs the task
  std::uint64_t challengeGeneration = 0;
  std::optional<ChallengeDisposition> challengeAnswer;

  std::atomic<bool> cancelRequested{false};
  bool asksTrust = false;  // fixed on resume: the delegate answers the trust question (on a dedicated engine)

  // Engine thread only.
  bool finished = false;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  Bytes hopBody;
  std::string hopMethod;
  Bytes body;
  HeaderList responseHeaders;
  std::size_t headerBytes = 0;
  detail::ParsedURL target;
  std::string boundInterface;
  Clock::time_point resourceDeadline{};
  Clock::duration idleTimeout{};
  Clock::time_point idleDeadline{};
  curl_off_t lastDown = 0, lastUp = 0;
  int redirects = 0;
  bool leftOrigin = false;  // a redirect went to another scheme, host or port: no credentials from here on
  bool bindFailed = false;
  int bindErrno = 0;
  bool challengeCancelled = false;
  bool challengeTimedOut = false;
  bool tooBig = false;
  bool headerTooBig = false;
  bool badLength = false;                    // conflicting Content-Length values, or one that is not a number
  std::optional<std::string> contentLength;  // of the response being read
  bool trustSetupFailed = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Clock::time_point deadline() const { return std::min(resourceDeadline, idleDeadline); }
  void touch() { idleDeadline = Clock::now() + idleTimeout; }
};

namespace detail {

using TaskCore = URLSessionTask::Core;
using CorePtr = std::shared_ptr<TaskCore>;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // The engine of every task that asks no trust question. It lives until the process ends, since workers may
  // still resume tasks while the process exits.
  static const std::shared_ptr<Engine>& shared();
  // An engine with a thread of its own, for one task whose trust question may wait for the delegate: the
  // wait holds only that task's thread. It stops once its task has completed.
  static std::shared_ptr<Engine> dedicated();

  // Any thread: runs `job` on the engine thread (nothing once the engine has stopped).
  void post(std::function<void()> job);

  // Engine thread. The first hop of a resumed task.
  void begin(const CorePtr& core);
  // Engine thread. Ends the task with -999 unless it has ended.
  void cancel(const CorePtr& core) {
    if (core->finished) return;
    fail(core, kURLErrorCancelled, "");
  }
  // Engine thread. The delegate's answer to a redirect.
  void redirectAnswered(const CorePtr& core, std::optional<URLRequest> next, ResponsePtr redirect, Bytes body);

  // Engine thread, inside the TLS handshake: asks the delegate and waits for its answer (only on a dedicated
  // engine, so no other task waits with it).
  static int verifyChain(X509_STORE_CTX* store, void* arg);
  // Around that wait: while it lasts, the process's exit ends it as a cancel would.
  static void trustWaitBegins(TaskCore& core);
  static void trustWaitEnds(TaskCore& core);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  explicit Engine(bool dedicated);
  void start();
  void stop();
  void shutdown();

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
  // Engine thread. The pool of kept connections `core`'s transfer may take one from and leave its own in, or
  // null when it must have a connection of its own: only the shared session's tasks that bind to no interface
  // and ask no trust question of their own share connections, and only those made under the same trust
  // configuration (a changed CA file starts a new pool; the old one closes once unused).
  CURLSH* poolFor(const TaskCore& core);

  const bool dedicated_;
  CURLM* multi_ = nullptr;  // null once shut down
  std::mutex mutex_;
  std::vector<std::function<void()>> inbox_;
  bool stop_ = false;
  std::map<CURL*, CorePtr> transfers_;
  std::set<CorePtr> waiting_;  // waiting for the delegate's redirect answer
  std::vector<std::pair<std::string, CURLSH*>> pools_;  // trust configuration key -> kept connections; the last is current
};

// The URL error code for a finished transfer.
std::int64_t codeForCurl(const TaskCore& core, CURLcode code, long osErrno);

// libcurl's callbacks; `arg` is the task's core.
size_t onBody(char* data, size_t size, size_t count, void* arg);
size_t onHeader(char* data, size_t size, size_t count, void* arg);
int onProgress(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
int onSocket(void* arg, curl_socket_t fd, curlsocktype purpose);
CURLcode onSslContext(CURL*, void* sslctx, void* arg);

}  // namespace detail
}  // namespace platform::net
