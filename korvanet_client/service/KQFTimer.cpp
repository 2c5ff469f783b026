#include "korvanet_client/service/KQFTimer.h"

#include <atomic>
#include <chrono>

namespace korvanet {
namespace {

std::atomic<platform::dispatch::Queue*> testQueue{nullptr};

}  // namespace

std::shared_ptr<KQFTimer> KQFTimer::make() { return std::shared_ptr<KQFTimer>(new KQFTimer); }

void KQFTimer::setQueueForTesting(platform::dispatch::Queue* queue) { testQueue = queue; }

void KQFTimer::setDuration(double milliseconds) {
  std::lock_guard lock(mutex_);
  duration_ = milliseconds;
}

double KQFTimer::duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}

void KQFTimer::setEvent(std::weak_ptr<void> target, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  eventTarget_ = std::move(target);
  eventAction_ = std::move(action);
}

bool KQFTimer::isTimeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

void KQFTimer::startTimer() {
  std::lock_guard lock(mutex_);
  if (stopped_ || timerSource_) return;
  // The flag is reset before the source is armed: a timer of 0 ms may fire before this call returns.
  timeout_ = false;
  platform::dispatch::Queue* queue = testQueue.load();
  if (!queue) {
    // One queue for every timer: a timer's event is a short call, and a queue of its own held a thread for
    // each running request.
    static const std::shared_ptr<platform::dispatch::Queue>& shared =
        *new std::shared_ptr<platform::dispatch::Queue>(platform::dispatch::makeSerialQueue("com.korv.queue.timer"));
    timerQueue_ = shared;
    queue = timerQueue_.get();
  }
  const auto interval = std::chrono::duration_cast<platform::dispatch::Duration>(
      std::chrono::duration<double, std::milli>(duration_ > 0 ? duration_ : 0));
  std::weak_ptr<KQFTimer> weak = weak_from_this();
  timerSource_ = platform::dispatch::Timer::make(*queue, interval, false, [weak] {
    if (auto self = weak.lock()) self->fire();
  });
  timerSource_->start();
}

// The action is copied, because stopTimer may move the original away meanwhile, and the target is
// held so that it survives the call. The time-out is recorded even if the target is gone.
void KQFTimer::fire() {
  std::function<void()> action;
  std::shared_ptr<void> target;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    timeout_ = true;
    target = eventTarget_.lock();
    if (target) action = eventAction_;
  }
  if (action) action();
  stopTimer();
}

// May be called repeatedly, or before the start: a second call finds no source, and stopped_
// blocks a later start.
void KQFTimer::stopTimer() {
  std::shared_ptr<platform::dispatch::Timer> source;
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    source = std::move(timerSource_);
    action = std::move(eventAction_);  // its captures are released outside the lock
  }
  if (source) source->cancel();
}

}  // namespace korvanet
