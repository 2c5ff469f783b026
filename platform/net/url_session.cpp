// The public classes of the URL session: requests, responses, tasks and sessions. The transfers themselves
// run in the engine (url_session_engine.cpp).
#include "platform/net/url_session.h"

#include "platform/net/url_session_engine.h"
#include "platform/foundation/text.h"

namespace platform::net {

using detail::Engine;
using detail::joinedValue;

// --- Requests and responses ---------------------------------------------------------------------------

void URLRequest::setValue(std::string v, std::string_view field) {
  // Erases every match, not just the first, and appends the new one at the end. With A:1, B:2,
  // a:3, setting A to 4 leaves B:2, A:4.
  std::erase_if(headers, [&](const auto& h) { return platform::text::equalsIgnoringCase(h.first, field); });
  headers.emplace_back(std::string(field), std::move(v));
}

void URLRequest::addValue(std::string v, std::string_view field) {
  // Only the first match is extended, and it keeps its own spelling and place in the list.
  for (auto& h : headers) {
    if (platform::text::equalsIgnoringCase(h.first, field)) {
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
  // The first spelling received becomes the key, and later ones are folded into it in order:
  // "Vary: a" then "vary: b" gives one entry, "Vary" with "a, b". The scan is needed because a
  // plain key lookup would not match names that differ in case.
  for (const auto& [name, v] : headers) {
    bool merged = false;
    for (auto& [key, existing] : out.items()) {
      if (platform::text::equalsIgnoringCase(key, name)) {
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

// --- Tasks --------------------------------------------------------------------------------------------

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request,
                               DataTaskCompletion completion, std::uint64_t id)
    : session_(std::move(session)), original_(std::move(request)), id_(id), core_(std::make_shared<Core>()) {
  // From here on the members are read, not the parameters: `session` and `request` were moved from
  // in the initializer list.
  core_->id = id;
  core_->self = core_;
  core_->session = session_->core_;
  // Taken when the task is created, so resume() decides about challenges from this delegate.
  core_->delegate = core_->session->delegateSnapshot();
  core_->completion = std::move(completion);
  core_->current = original_;
}

URLSessionTask::~URLSessionTask() = default;

// Claims the start under the task's lock, registers with the session under the session's lock,
// then posts the work to the engine. The two locks are held one after the other, never together,
// which keeps clear of the session-before-task order used elsewhere.
void URLSessionTask::resume() {
  auto session = core_->session;
  bool rejected = false;
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(core_->mutex);
    // Stops a second resume(), and also a resume() after cancel(), which has already moved the
    // state on.
    if (core_->state != TaskState::Suspended) return;
    core_->state = TaskState::Running;
    // The caller may drop its handle right after resume(); this reference keeps the task object
    // alive. invalidateAndCancel() also reaches the task through it.
    core_->keepAlive = shared_from_this();
    // A trust question may wait for the delegate: such a task runs on an engine of its own.
    core_->asksTrust = core_->delegate && core_->delegate->didReceiveChallenge;
    core_->engine = core_->asksTrust ? Engine::dedicated() : Engine::shared();
    engine = core_->engine;
  }
  {
    std::lock_guard lock(session->mutex);
    // The flag is read and the task inserted in one hold of the lock, so an invalidation can't
    // slip between the two.
    rejected = session->invalidated;
    session->running.insert(core_);
  }
  auto core = core_;
  if (rejected) {
    // A session that was invalidated starts nothing: the task ends as cancelled.
    core->cancelRequested = true;
    // The job holds its own references to the engine and the core, so both outlive this call.
    engine->post([engine, core] { engine->cancel(core); });
    return;
  }
  engine->post([engine, core] { engine->begin(core); });
}

// Handles two starting points: a running task already has an engine and a place in the session's
// running set, while a suspended one is given both here, so that its end can be delivered the same
// way.
void URLSessionTask::cancel() {
  bool neverResumed = false;
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->state == TaskState::Completed || core_->state == TaskState::Canceling) return;
    neverResumed = core_->state == TaskState::Suspended;
    // A task cancelled before resume still completes once, as cancelled.
    if (neverResumed) core_->keepAlive = shared_from_this();
    if (!core_->engine) core_->engine = Engine::shared();
    engine = core_->engine;
    // Set in the same hold of the lock as the check above, so of two concurrent cancels only one
    // goes on, and a later resume() finds the task no longer suspended.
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
  // Posted last, when the flag is already set and the task is registered.
  engine->post([engine, core] { engine->cancel(core); });
}

TaskState URLSessionTask::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard lock(core_->mutex);
  // Returned as a copy made under the lock; a reference would be read after the lock is gone.
  return core_->current;
}

ResponsePtr URLSessionTask::response() const {
  std::lock_guard lock(core_->mutex);
  return core_->response;
}

// --- Sessions -----------------------------------------------------------------------------------------

namespace {
// One counter for the whole process, so task identifiers differ across sessions too, not just
// within one.
std::atomic<std::uint64_t> nextTaskId{1};
}

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<dispatch::Queue> queue, bool shared)
    : configuration_(std::move(configuration)), queue_(std::move(queue)), shared_(shared),
      core_(std::make_shared<Core>()) {
  // Copied from the members, since the configuration and queue parameters have already been moved
  // from.
  core_->configuration = configuration_;
  core_->queue = queue_;
  core_->shared = shared;
  core_->delegate = std::move(delegate);
}

URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::shared() {
  // Intentionally leaked, as the engine is: workers may still start tasks of it while the process exits.
  static const std::shared_ptr<URLSession>* session = [] {
    // A non-owning handle on the global queue.
    std::shared_ptr<dispatch::Queue> global(&dispatch::globalQueue(), [](dispatch::Queue*) {});
    return new std::shared_ptr<URLSession>(new URLSession(URLSessionConfiguration::defaultConfiguration(), nullptr,
                                                          std::move(global), true));
  }();
  return *session;
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration,
                                             std::shared_ptr<URLSessionDelegate> delegate,
                                             std::shared_ptr<dispatch::Queue> delegateQueue) {
  // A serial queue runs its blocks one at a time, which the delegate's callbacks rely on; a queue
  // passed in is used as it is.
  if (!delegateQueue) delegateQueue = dispatch::makeSerialQueue("platform.net.urlsession.delegate");
  return std::shared_ptr<URLSession>(
      new URLSession(std::move(configuration), std::move(delegate), std::move(delegateQueue), false));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, DataTaskCompletion completion) {
  // shared_from_this() needs the session to be owned by a shared_ptr, which the factories ensure.
  // The task then holds the session, so a session stays alive while its tasks do.
  return std::shared_ptr<URLSessionTask>(
      new URLSessionTask(shared_from_this(), std::move(request), std::move(completion), nextTaskId++));
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(std::string url, DataTaskCompletion completion) {
  // Passes the session's time-out explicitly, because URLRequest would otherwise take its own
  // default of 60 seconds.
  return dataTask(URLRequest(std::move(url), configuration_.timeoutIntervalForRequest), std::move(completion));
}

namespace {
// Does nothing for a null delegate, so callers can hand over whatever invalidateLocked() returned.
// The block holds the delegate until it has run.
void tellInvalid(dispatch::Queue& queue, std::shared_ptr<URLSessionDelegate> delegate) {
  if (!delegate) return;
  queue.async([delegate] {
    if (delegate->didBecomeInvalid) delegate->didBecomeInvalid(std::nullopt);
  });
}
}  // namespace

void URLSession::finishTasksAndInvalidate() {
  if (shared_) return;  // the shared session is never invalidated
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    std::lock_guard lock(core_->mutex);
    // Only the state change happens under the lock; the delegate is told after it is released.
    delegate = core_->invalidateLocked();
  }
  tellInvalid(*queue_, std::move(delegate));
}

void URLSession::invalidateAndCancel() {
  if (shared_) return;
  std::vector<std::shared_ptr<URLSessionTask>> tasks;
  std::shared_ptr<URLSessionDelegate> delegate;
  {
    // The running tasks and the invalidation under one lock: a task resumed meanwhile is either among them
    // or sees the session invalidated (and ends as cancelled).
    std::lock_guard lock(core_->mutex);
    // Gathers strong references first and cancels later, because cancel() takes the task's lock
    // itself and must not be called while it is held here. Locking the session and then each task
    // follows the order stated in cancel().
    for (const auto& core : core_->running) {
      std::lock_guard taskLock(core->mutex);
      if (core->keepAlive) tasks.push_back(core->keepAlive);
    }
    delegate = core_->invalidateLocked();
  }
  tellInvalid(*queue_, std::move(delegate));
  // A task that completed in the meantime is harmless here: cancel() returns at its state check.
  for (auto& task : tasks) task->cancel();
}

bool URLSession::isInvalidated() const {
  std::lock_guard lock(core_->mutex);
  return core_->invalidated;
}

}  // namespace platform::net
