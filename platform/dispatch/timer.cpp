// Timer sources. A firing is a task handed to the timer's queue at its due time (on the queue's clock);
// the task checks, under the timer's lock, that the timer is still live before the handler starts, which
// is what makes "no handler starts after cancel() returns" hold. Repeating timers schedule each firing
// from the previous due time, not from when the handler ran, so ticks do not drift.
#include <thread>

#include "platform/dispatch/executor.h"

namespace platform::dispatch {
namespace {

using detail::Executor;
using detail::invoke;
using detail::saturatingAdd;
using detail::Ticket;

// For a queue from outside this library: runs at a steady-clock time through asyncAfter.
class ForeignExecutor final : public Executor {
 public:
  explicit ForeignExecutor(Queue& q) : queue_(q) {}
  void post(Task task) override { queue_.async(std::move(task)); }
  Ticket runAt(TimePoint when, Task task) override {
    queue_.asyncAfter(when - clock(), std::move(task));
    return {};
  }
  void cancelRunAt(const Ticket&) override {}
  TimePoint clock() const override { return std::chrono::steady_clock::now(); }

 private:
  Queue& queue_;
};

class TimerCore : public std::enable_shared_from_this<TimerCore> {
 public:
  TimerCore(std::shared_ptr<Executor> exec, Duration interval, bool repeating, Task handler)
      : exec_(std::move(exec)), interval_(interval), repeating_(repeating), handler_(std::move(handler)) {
    // A repeating timer with no interval would spin; one millisecond is the shortest period.
    if (repeating_ && interval_ < std::chrono::milliseconds(1)) interval_ = std::chrono::milliseconds(1);
    if (interval_ < Duration::zero()) interval_ = Duration::zero();
  }

  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ || cancelled_) return;
    started_ = true;
    due_ = saturatingAdd(exec_->clock(), interval_);
    armLocked();
  }

  void cancel() {
    Task dropped;  // the handler's captures are released outside the lock
    Ticket ticket;
    bool armed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      if (!inHandler_) dropped = std::move(handler_);
      ticket = ticket_;
      armed = armed_;
      armed_ = false;
    }
    if (armed) exec_->cancelRunAt(ticket);
  }

  bool isCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

 private:
  void armLocked() {
    armed_ = true;
    std::weak_ptr<TimerCore> weak = weak_from_this();
    ticket_ = exec_->runAt(due_, [weak] {
      if (auto self = weak.lock()) self->fire();
    });
  }

  // Runs on the timer's queue.
  void fire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      armed_ = false;
      if (cancelled_ || inHandler_ || fired_) return;
      inHandler_ = true;
    }
    // The handler may cancel this timer or drop the last reference to it: the caller of fire() holds
    // the core, and cancel() leaves handler_ in place while it runs.
    invoke(handler_);
    Task dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    inHandler_ = false;
    if (cancelled_) {
      dropped = std::move(handler_);
    } else if (repeating_) {
      due_ = saturatingAdd(due_, interval_);
      armLocked();
    } else {
      fired_ = true;
      dropped = std::move(handler_);
    }
  }

  std::shared_ptr<Executor> exec_;
  Duration interval_;
  bool repeating_;
  Task handler_;
  mutable std::mutex mutex_;
  bool started_ = false, cancelled_ = false, inHandler_ = false, fired_ = false, armed_ = false;
  TimePoint due_{};
  Ticket ticket_;
};

class TimerImpl final : public Timer {
 public:
  explicit TimerImpl(std::shared_ptr<TimerCore> core) : core_(std::move(core)) {}
  ~TimerImpl() override { core_->cancel(); }
  void start() override { core_->start(); }
  void cancel() override { core_->cancel(); }
  bool isCancelled() const override { return core_->isCancelled(); }

 private:
  std::shared_ptr<TimerCore> core_;
};

}  // namespace

std::shared_ptr<Timer> Timer::make(Queue& queue, Duration interval, bool repeating, Task handler) {
  std::shared_ptr<Executor> exec;
  if (auto* base = dynamic_cast<detail::QueueBase*>(&queue)) {
    exec = base->executor();
  } else {
    exec = std::make_shared<ForeignExecutor>(queue);
  }
  auto core = std::make_shared<TimerCore>(std::move(exec), interval, repeating, std::move(handler));
  return std::make_shared<TimerImpl>(std::move(core));
}

}  // namespace platform::dispatch
