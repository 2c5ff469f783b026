// Queues of the dispatch stand-in: the global pool, serial queues, the real-clock scheduler of delayed
// work, and semaphores. The main queue and its run loop live in main_loop.cpp.
//
// Every singleton here is created on first use and never destroyed: worker threads may still be
// waiting on them while the process runs its static destructors, and must find them intact.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <thread>

#include "platform/dispatch/executor.h"

namespace platform::dispatch {
namespace detail {

void invoke(const Task& task) noexcept {
  if (!task) return;
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dispatch: a task threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dispatch: a task threw\n");
  }
}

TimePoint saturatingAdd(TimePoint base, Duration d) {
  if (d <= Duration::zero()) return base;
  auto room = TimePoint::max() - base;
  if (d >= room) return TimePoint::max();
  return base + d;
}

namespace {

// --- Real-clock scheduler: one thread that hands delayed tasks to their queues when they fall due ---
class Scheduler {
 public:
  static Scheduler& instance() {
    static Scheduler* s = new Scheduler();  // intentionally leaked, see the top of the file
    return *s;
  }

  // Any thread; `fire` runs once on the scheduler thread at `when` (it should only post elsewhere).
  Ticket add(TimePoint when, Task fire) {
    std::lock_guard<std::mutex> lock(mutex_);
    Ticket t{when, ++nextId_};
    entries_.emplace(std::make_pair(when, t.id), std::move(fire));
    // The thread is woken only for an entry due before it wakes anyway: most entries are time-outs that are
    // removed long before they fall due, and a wake-up for each would cost two context switches per request.
    if (when < wakeAt_) cv_.notify_one();
    return t;
  }

  // Any thread; forgets an entry that has not fired.
  void remove(const Ticket& t) {
    Task dropped;  // destroyed after the lock is released: its captures may call back in
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find({t.when, t.id});
    if (it == entries_.end()) return;
    dropped = std::move(it->second);
    entries_.erase(it);
  }

 private:
  Scheduler() { std::thread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wakeAt_ = TimePoint::max();
        cv_.wait(lock);
        wakeAt_ = TimePoint::min();  // awake: it looks at the entries before it sleeps again
        continue;
      }
      auto it = entries_.begin();
      TimePoint due = it->first.first;  // a copy: the entry may be removed while waiting
      if (due > std::chrono::steady_clock::now()) {
        // An entry removed meanwhile leaves this wait as it is: the thread wakes at its time and finds the next.
        wakeAt_ = due;
        cv_.wait_until(lock, due);
        wakeAt_ = TimePoint::min();
        continue;
      }
      Task fire = std::move(it->second);
      entries_.erase(it);
      lock.unlock();
      invoke(fire);
      fire = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::pair<TimePoint, std::uint64_t>, Task> entries_;
  std::uint64_t nextId_ = 0;
  // When the thread wakes by itself: max while it waits for an entry, the time it waits for, or min while it
  // is awake (it reads the entries before it sleeps again, so an entry added then needs no wake-up).
  TimePoint wakeAt_ = TimePoint::min();
};

thread_local bool tlsGlobalWorker = false;
thread_local const void* tlsSerialCore = nullptr;

// Runs the first of `tasks` with `lock` released; the task is destroyed before the lock is taken again
// (its captures may call back in).
void runFirst(std::deque<Task>& tasks, std::unique_lock<std::mutex>& lock) {
  Task task = std::move(tasks.front());
  tasks.pop_front();
  lock.unlock();
  invoke(task);
  task = nullptr;
  lock.lock();
}

// --- Threads of their own, reused --------------------------------------------------------------------
// A thread whose work has ended parks here for a while and takes the next work that wants a thread of its
// own (a serial queue's worker, a URL session engine), so that a login's short-lived queues do not each
// start and end a thread.
class ThreadCache {
 public:
  static ThreadCache& instance() {
    static ThreadCache* c = new ThreadCache();  // intentionally leaked, see the top of the file
    return *c;
  }

  void run(Task body) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (static_cast<std::size_t>(parked_) > work_.size()) {
        work_.push_back(std::move(body));
        cv_.notify_one();
        return;
      }
    }
    std::thread([this, body = std::move(body)]() mutable {
      invoke(body);
      body = nullptr;
      park();
    }).detach();
  }

  int parked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parked_;
  }

 private:
  static constexpr int kMaxParked = 16;
  static constexpr auto kLinger = std::chrono::seconds(10);

  // Takes work until none came for kLinger (or enough threads are parked already); then the thread ends.
  void park() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (parked_ < kMaxParked) {
      ++parked_;
      const bool got = cv_.wait_for(lock, kLinger, [this] { return !work_.empty(); });
      --parked_;
      if (!got) return;
      runFirst(work_, lock);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> work_;
  int parked_ = 0;
};


// --- The global pool -----------------------------------------------------------------------------
// As many workers as the machine has cores; when every worker is busy (a task blocks), extra workers
// are added so that tasks waiting on each other cannot starve the pool. Extra workers leave when idle.
class Pool {
 public:
  Pool() {
    unsigned hw = std::thread::hardware_concurrency();
    base_ = std::max(2u, hw == 0 ? 2u : hw);
    cap_ = base_ + 64;
  }

  void post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ > 0) cv_.notify_one();
    if (tasks_.size() > static_cast<std::size_t>(idle_) && threads_ < cap_) {
      bool extra = threads_ >= base_;
      ++threads_;
      std::thread([this, extra] { work(extra); }).detach();
    }
  }

 private:
  void work(bool extra) {
    tlsGlobalWorker = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (tasks_.empty()) {
        ++idle_;
        bool woke = true;
        if (extra) {
          woke = cv_.wait_for(lock, std::chrono::seconds(2), [this] { return !tasks_.empty(); });
        } else {
          cv_.wait(lock);
        }
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      runFirst(tasks_, lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  int threads_ = 0, idle_ = 0, base_ = 2, cap_ = 66;
};

class GlobalExecutor final : public Executor {
 public:
  void post(Task task) override { pool_.post(std::move(task)); }
  Ticket runAt(TimePoint when, Task task) override {
    return Scheduler::instance().add(when, [this, task = std::move(task)]() mutable { post(std::move(task)); });
  }
  void cancelRunAt(const Ticket& t) override { Scheduler::instance().remove(t); }
  TimePoint clock() const override { return std::chrono::steady_clock::now(); }

 private:
  Pool pool_;
};

class GlobalQueue final : public QueueBase {
 public:
  GlobalQueue() : exec_(new GlobalExecutor()) {}
  void async(Task task) override { exec_->post(std::move(task)); }
  void asyncAfter(Duration delay, Task task) override {
    exec_->runAt(saturatingAdd(exec_->clock(), delay), std::move(task));
  }
  // A concurrent queue runs a synchronous task on the caller's thread.
  void sync(Task task) override { invoke(task); }
  bool isCurrent() const override { return tlsGlobalWorker; }
  const std::string& label() const override { return label_; }
  std::shared_ptr<Executor> executor() override { return exec_; }

 private:
  std::shared_ptr<Executor> exec_;
  std::string label_ = "global";
};

// --- Serial queues -------------------------------------------------------------------------------
// The core is shared by the worker thread and the executor; the worker leaves once the executor is
// gone (no handle, delayed task or timer refers to the queue any more) and every task has run.
class SerialCore {
 public:
  void post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    cv_.notify_one();
  }
  void work() {
    tlsSerialCore = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return (!tasks_.empty() && !running_) || (tasks_.empty() && !open_); });
      if (tasks_.empty()) break;
      running_ = true;
      runFirst(tasks_, lock);
      running_ = false;
    }
    tlsSerialCore = nullptr;  // the thread goes on to other work
  }
  // A synchronous task of an idle queue (nothing queued, nothing running) runs on the caller's thread, as the
  // queue's only task meanwhile: handing it to the worker and waiting for it would cost two context switches.
  // False when the queue is busy: the task then goes to the worker behind what is queued.
  bool runIfIdle(const Task& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ || !tasks_.empty()) return false;
      running_ = true;
    }
    const void* outer = tlsSerialCore;
    tlsSerialCore = this;
    invoke(task);
    tlsSerialCore = outer;
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    if (!tasks_.empty()) cv_.notify_one();  // posted while the task ran
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool open_ = true;
  bool running_ = false;  // a task runs, on the worker or on a caller of sync
};

class SerialExecutor final : public Executor, public std::enable_shared_from_this<SerialExecutor> {
 public:
  explicit SerialExecutor(std::shared_ptr<SerialCore> core) : core_(std::move(core)) {}
  ~SerialExecutor() override { core_->close(); }
  void post(Task task) override { core_->post(std::move(task)); }
  Ticket runAt(TimePoint when, Task task) override {
    // The entry holds the executor, so the queue keeps running until the task has been handed over.
    return Scheduler::instance().add(when, [self = shared_from_this(), task = std::move(task)]() mutable {
      self->post(std::move(task));
    });
  }
  void cancelRunAt(const Ticket& t) override { Scheduler::instance().remove(t); }
  TimePoint clock() const override { return std::chrono::steady_clock::now(); }
  SerialCore* core() const { return core_.get(); }

 private:
  std::shared_ptr<SerialCore> core_;
};

class SerialQueue final : public QueueBase {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {
    auto core = std::make_shared<SerialCore>();
    exec_ = std::make_shared<SerialExecutor>(core);
    ThreadCache::instance().run([core] { core->work(); });
  }
  void async(Task task) override { exec_->post(std::move(task)); }
  void asyncAfter(Duration delay, Task task) override {
    exec_->runAt(saturatingAdd(exec_->clock(), delay), std::move(task));
  }
  void sync(Task task) override {
    if (isCurrent()) {
      invoke(task);
      return;
    }
    if (exec_->core()->runIfIdle(task)) return;
    Semaphore done;
    exec_->post([&] {
      invoke(task);
      done.signal();
    });
    done.wait();
  }
  bool isCurrent() const override { return tlsSerialCore == exec_->core(); }
  const std::string& label() const override { return label_; }
  std::shared_ptr<Executor> executor() override { return exec_; }

 private:
  std::string label_;
  std::shared_ptr<SerialExecutor> exec_;
};

}  // namespace

int parkedThreads() { return ThreadCache::instance().parked(); }

}  // namespace detail

Queue& globalQueue() {
  static detail::GlobalQueue* q = new detail::GlobalQueue();  // intentionally leaked
  return *q;
}

void runOnOwnThread(Task body) { detail::ThreadCache::instance().run(std::move(body)); }

std::shared_ptr<Queue> makeSerialQueue(std::string label) {
  return std::make_shared<detail::SerialQueue>(std::move(label));
}

// --- Semaphores ----------------------------------------------------------------------------------
void Semaphore::signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  cv_.notify_one();
}

bool Semaphore::wait(Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return count_ > 0; };
  if (timeout < Duration::zero()) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_until(lock, detail::saturatingAdd(std::chrono::steady_clock::now(), timeout), ready)) {
    return false;
  }
  --count_;
  return true;
}

}  // namespace platform::dispatch
