#include "pelunet_client/MIKTTimer.h"

#include "platform/foundation/date.h"

namespace pelunet {

MIKTTimer::MIKTTimer(double timeout, bool repeat, std::function<void()> completion,
                     std::shared_ptr<platform::dispatch::Queue> queue)
    : timeout_(timeout), repeat_(repeat), completion_(std::move(completion)), queue_(std::move(queue)) {}

MIKTTimer::~MIKTTimer() { invalidate(); }

void MIKTTimer::start() {
  // The replaced timer is cancelled as it goes (timer_ is its only holder), after the lock is released: its
  // handler's captures are let go outside it.
  std::shared_ptr<platform::dispatch::Timer> old;
  std::lock_guard lock(mutex_);
  old = std::move(timer_);
  timeoutDate_ = platform::date::now() + timeout_;
  std::weak_ptr<MIKTTimer> weak = weak_from_this();
  // A negative or NaN time-out fires at once (the source takes no negative wait).
  timer_ = platform::dispatch::Timer::make(*queue_, platform::dispatch::seconds(timeout_), repeat_,
                                           [completion = completion_, weak, repeat = repeat_] {
                                             if (completion) completion();
                                             if (!repeat) {
                                               if (auto self = weak.lock()) self->invalidate();
                                             }
                                           });
  // Started under the lock: an invalidate() on another thread never finds it made but not yet started.
  timer_->start();
}

void MIKTTimer::invalidate() {
  std::shared_ptr<platform::dispatch::Timer> timer;  // cancelled as it goes, after the lock is released
  std::lock_guard lock(mutex_);
  timer = std::move(timer_);
  timeoutDate_ = 0;
}

void MIKTTimer::fireAndInvalidate() {
  // Runs on the calling thread, not on `queue_`.
  if (completion_) completion_();
  invalidate();
}

double MIKTTimer::mibetimeoutDate() const {
  std::lock_guard lock(mutex_);
  return timeoutDate_;
}

bool MIKTTimer::isRunning() const {
  std::lock_guard lock(mutex_);
  return timer_ && !timer_->isCancelled();
}

}  // namespace pelunet
