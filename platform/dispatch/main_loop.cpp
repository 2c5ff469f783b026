// The main queue and the run loop that drives it, with its clock (real, or virtual for tests).
// Delayed main-queue work and main-queue timers share one ordered table, so they fire in time order
// on either clock.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "platform/dispatch/executor.h"

namespace platform::dispatch {
namespace {

using detail::invoke;
using detail::saturatingAdd;
using detail::Ticket;
using SteadyClock = std::chrono::steady_clock;

// The process's initial thread, the main thread until some thread drives the run loop.
bool onInitialThread() { return ::syscall(SYS_gettid) == ::getpid(); }

class MainLoop final : public detail::Executor {
 public:
  static MainLoop& instance() {
    static MainLoop* loop = new MainLoop();  // intentionally leaked: other threads may post at exit
    return *loop;
  }

  void post(Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(task));
    cv_.notify_all();
  }

  Ticket runAt(TimePoint when, Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Ticket t{when, ++nextId_};
    delayed_.emplace(std::make_pair(when, t.id), std::move(task));
    cv_.notify_all();
    return t;
  }

  void cancelRunAt(const Ticket& t) override {
    Task dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = delayed_.find({t.when, t.id});
    if (it == delayed_.end()) return;
    dropped = std::move(it->second);
    delayed_.erase(it);
  }

  TimePoint clock() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return clockLocked();
  }

  bool isMain() const {
    auto id = main_.load();
    if (id == std::thread::id()) return onInitialThread();
    return id == std::this_thread::get_id();
  }
  void claim() { main_.store(std::this_thread::get_id()); }

  // Runs one task that is due, waiting for one until `until` (real time). With `forRun`, a stop
  // request also ends the wait. Returns whether a task ran.
  bool step(SteadyClock::time_point until, bool forRun) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int round = 0; round < 2; ++round) {
      Task task = takeLocked();
      if (task) {
        lock.unlock();
        invoke(task);
        task = nullptr;
        return true;
      }
      if (round == 1 || SteadyClock::now() >= until || (forRun && stop_.load())) break;
      auto wake = until;
      if (!virtual_ && !delayed_.empty()) wake = std::min(wake, delayed_.begin()->first.first);
      cv_.wait_until(lock, wake);
    }
    return false;
  }

  // Virtual clock: moves it forward by `d`, running everything that falls due in time order and
  // every ready task in between. Never waits.
  void runVirtual(Duration d) {
    std::unique_lock<std::mutex> lock(mutex_);
    TimePoint target = saturatingAdd(virtualNow_, d);
    while (virtual_) {
      Task task = takeLocked();
      if (task) {
        lock.unlock();
        invoke(task);
        task = nullptr;
        lock.lock();
        continue;
      }
      if (!delayed_.empty() && delayed_.begin()->first.first <= target) {
        virtualNow_ = std::max(virtualNow_, delayed_.begin()->first.first);
        continue;
      }
      virtualNow_ = std::max(virtualNow_, target);
      return;
    }
  }

  void requestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    cv_.notify_all();
  }
  bool takeStop() { return stop_.exchange(false); }

  void setVirtual(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on && !virtual_) virtualNow_ = SteadyClock::now();
    virtual_ = on;
    cv_.notify_all();
  }
  bool isVirtual() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return virtual_;
  }

 private:
  TimePoint clockLocked() const { return virtual_ ? virtualNow_ : SteadyClock::now(); }

  // Due delayed work first (earliest first), then ready tasks in the order they were posted.
  Task takeLocked() {
    Task task;
    if (!delayed_.empty() && delayed_.begin()->first.first <= clockLocked()) {
      task = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      if (!task) task = [] {};  // an empty task still counts as one that ran
    } else if (!ready_.empty()) {
      task = std::move(ready_.front());
      ready_.pop_front();
      if (!task) task = [] {};
    }
    return task;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> ready_;
  std::map<std::pair<TimePoint, std::uint64_t>, Task> delayed_;
  std::uint64_t nextId_ = 0;
  bool virtual_ = false;
  TimePoint virtualNow_{};
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> main_{};
};

class MainQueue final : public detail::QueueBase {
 public:
  void async(Task task) override { MainLoop::instance().post(std::move(task)); }
  void asyncAfter(Duration delay, Task task) override {
    auto& loop = MainLoop::instance();
    loop.runAt(saturatingAdd(loop.clock(), delay), std::move(task));
  }
  void sync(Task task) override { syncOnMain(std::move(task)); }
  bool isCurrent() const override { return MainLoop::instance().isMain(); }
  const std::string& label() const override { return label_; }
  std::shared_ptr<detail::Executor> executor() override {
    // The loop is never destroyed: a non-owning pointer.
    return std::shared_ptr<detail::Executor>(&MainLoop::instance(), [](detail::Executor*) {});
  }

 private:
  std::string label_ = "main";
};

}  // namespace

Queue& mainQueue() {
  static MainQueue* q = new MainQueue();  // intentionally leaked
  return *q;
}

void run() {
  auto& loop = MainLoop::instance();
  loop.claim();
  while (!loop.takeStop()) loop.step(SteadyClock::now() + std::chrono::milliseconds(100), true);
}

void runFor(Duration d) {
  auto& loop = MainLoop::instance();
  loop.claim();
  if (loop.isVirtual()) {
    loop.runVirtual(d);
    return;
  }
  auto end = saturatingAdd(SteadyClock::now(), d);
  while (SteadyClock::now() < end) loop.step(end, false);
  // Then what is ready (all that runFor(0) does), as on the virtual clock.
  while (loop.step(end, false)) {
  }
}

bool runUntil(const std::function<bool()>& pred, Duration timeout) {
  auto& loop = MainLoop::instance();
  loop.claim();
  if (!pred) {
    runFor(loop.isVirtual() ? Duration::zero() : timeout);
    return false;
  }
  auto end = saturatingAdd(SteadyClock::now(), timeout);
  for (;;) {
    if (pred()) return true;
    auto now = SteadyClock::now();
    if (now >= end) return false;
    // Short waits, so a predicate that other threads make true without posting is seen soon.
    loop.step(std::min(end, now + std::chrono::milliseconds(5)), false);
  }
}

void stop() { MainLoop::instance().requestStop(); }

bool isMainThread() { return MainLoop::instance().isMain(); }

void onMain(Task task) {
  if (isMainThread()) {
    detail::invoke(task);
  } else {
    MainLoop::instance().post(std::move(task));
  }
}

void syncOnMain(Task task) {
  if (isMainThread()) {
    detail::invoke(task);
    return;
  }
  Semaphore done;
  MainLoop::instance().post([&] {
    detail::invoke(task);
    done.signal();
  });
  done.wait();
}

TimePoint now() { return MainLoop::instance().clock(); }
void setVirtualClock(bool on) { MainLoop::instance().setVirtual(on); }
bool isVirtualClock() { return MainLoop::instance().isVirtual(); }
void advance(Duration d) { runFor(d); }

}  // namespace platform::dispatch
