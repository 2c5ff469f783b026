// Operations and operation queues over the global queue's workers. The queue's state is shared with the
// hooks it gives each operation, so an operation that finishes after its queue was dropped still finds
// the bookkeeping it reports to.
#include "platform/dispatch/operation.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "platform/dispatch/executor.h"

namespace platform::dispatch {
namespace {

// Operations whose start() or finish() the current thread is inside: waiting for them would deadlock.
thread_local std::vector<const Operation*> tlsActive;

// Pushes the operation for the length of a scope. start() can call finish() on the same thread, so
// a synchronous operation is on the stack twice, and each pop removes only the inner entry.
struct ActiveGuard {
  explicit ActiveGuard(const Operation* op) { tlsActive.push_back(op); }
  ~ActiveGuard() { tlsActive.pop_back(); }
};

bool activeHere(const Operation* op) {
  return std::find(tlsActive.begin(), tlsActive.end(), op) != tlsActive.end();
}

// Read once: the count comes from a file of the system, and queues are made often.
int defaultConcurrency() {
  static const int cores = [] {
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
  }();
  return cores;
}

}  // namespace

// --- Operation -----------------------------------------------------------------------------------

void Operation::cancel() {
  // Only the first call goes on. The flag is set before the hook is read, so if addOperation()
  // installs the hook after that read, its own pump still sees the flag.
  if (cancelled_.exchange(true)) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = onCancelled_;
  }
  // Runs with mutex_ released because the hook takes the queue's lock and pumps. It is empty when
  // no queue took the operation or when it has finished.
  if (hook) hook();
}

void Operation::setCompletionBlock(Task block) {
  std::lock_guard<std::mutex> lock(mutex_);
  completion_ = std::move(block);
}

void Operation::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

std::string Operation::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void Operation::start() {
  auto self = weak_from_this().lock();  // main() may drop the last outside reference
  ActiveGuard guard(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested and set under one lock, so main() is reached by one caller at most, and not at all
    // once the operation has finished.
    if (started_ || finished_) return;
    started_ = true;
  }
  if (isCancelled()) {
    finish();
    return;
  }
  executing_ = true;
  detail::invoke([this] { main(); });
  if (!asynchronous()) finish();
}

void Operation::finish() {
  auto self = weak_from_this().lock();  // the queue drops its reference below
  ActiveGuard guard(this);
  Task completion;
  std::function<void()> onFinished, onCancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    executing_ = false;
    // Moving the hooks out lets them run without mutex_ and breaks a reference cycle: the
    // operation holds the hook, the hook the queue's state, and the state the operation.
    completion = std::move(completion_);
    onFinished = std::move(onFinished_);
    onCancelled = std::move(onCancelled_);
  }
  detail::invoke(completion);
  // Drops the block before the queue is told, so its captures are not kept until after a waiting
  // thread wakes.
  completion = nullptr;
  if (onFinished) onFinished();
}

// --- OperationQueue ------------------------------------------------------------------------------

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  struct Running {
    std::shared_ptr<Operation> op;
    bool holdsSlot;  // false for an operation started only to finish it as cancelled
  };

  // Guards pending, running and maxConcurrent. Methods ending in Locked expect the caller to hold
  // it.
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Operation>> pending;
  std::vector<Running> running;
  int maxConcurrent = 1;

  // Starts what may start: every cancelled pending operation, then others while slots are free.
  void pumpLocked() {
    // With maxConcurrent 2, one slot taken and A (cancelled), B and C pending, A starts without a
    // slot, B takes the second slot and C stays pending. Entries move to running before they
    // start, so the next pump counts them.
    std::vector<std::shared_ptr<Operation>> starting;
    for (auto it = pending.begin(); it != pending.end();) {
      if ((*it)->isCancelled()) {
        running.push_back({*it, false});
        starting.push_back(*it);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    auto slots = std::count_if(running.begin(), running.end(), [](const Running& r) { return r.holdsSlot; });
    while (!pending.empty() && slots < maxConcurrent) {
      running.push_back({pending.front(), true});
      starting.push_back(pending.front());
      pending.pop_front();
      ++slots;
    }
    // Handed to a worker rather than called here: start() may reach finished(), which locks the
    // mutex this thread already holds. The task copies the pointer and so keeps the operation
    // alive.
    for (auto& op : starting) globalQueue().async([op] { op->start(); });
  }

  void finished(const Operation* op) {
    std::shared_ptr<Operation> last;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(running.begin(), running.end(), [op](const Running& r) { return r.op.get() == op; });
    if (it != running.end()) {
      last = std::move(it->op);
      running.erase(it);
    } else {
      // An operation whose finish() came before its start is still in pending.
      auto p = std::find_if(pending.begin(), pending.end(), [op](const auto& o) { return o.get() == op; });
      if (p != pending.end()) {
        last = std::move(*p);
        pending.erase(p);
      }
    }
    // The removal may have freed a slot, so the next pending operation is started before waiters
    // look again.
    pumpLocked();
    cv.notify_all();
  }

  void cancelled() {
    std::lock_guard<std::mutex> lock(mutex);
    pumpLocked();
  }

  // Operations that the calling thread may wait for.
  bool othersLeftLocked() const {
    for (const auto& r : running)
      if (!activeHere(r.op.get())) return true;
    for (const auto& op : pending)
      if (!activeHere(op.get())) return true;
    return false;
  }
};

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  state_->maxConcurrent = maxConcurrent <= 0 ? defaultConcurrency() : maxConcurrent;
}

OperationQueue::~OperationQueue() { waitUntilAllOperationsAreFinished(); }

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
  if (!op) return;
  {
    std::lock_guard<std::mutex> lock(op->mutex_);
    // queued_ is not cleared afterwards, so an operation cannot be added again, even to another
    // queue.
    if (op->queued_ || op->finished_ || op->started_) return;
    op->queued_ = true;
    // The operation owns this hook, so capturing a shared_ptr would make it own itself. finished()
    // only compares the raw address.
    const Operation* raw = op.get();
    std::shared_ptr<State> state = state_;
    op->onFinished_ = [state, raw] { state->finished(raw); };
    op->onCancelled_ = [state] { state->cancelled(); };
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->pending.push_back(std::move(op));
  state_->pumpLocked();
}

void OperationQueue::addOperation(Task block) { addOperation(std::make_shared<BlockOperation>(std::move(block))); }

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> all;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& r : state_->running) all.push_back(r.op);
    all.insert(all.end(), state_->pending.begin(), state_->pending.end());
  }
  // Called on a copied list with the lock released, because cancel() comes back through
  // State::cancelled(), which takes the same mutex.
  for (auto& op : all) op->cancel();
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pending.size() + state_->running.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->cv.wait(lock, [this] { return !state_->othersLeftLocked(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int n) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Lowering the limit stops nothing: with 4 running and a new limit of 2, no slot opens until
  // fewer than 2 remain.
  state_->maxConcurrent = n <= 0 ? defaultConcurrency() : n;
  state_->pumpLocked();
}

}  // namespace platform::dispatch
