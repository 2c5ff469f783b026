/*
 * Wraps a platform timer that runs a completion on a given queue, once or repeatedly, and can be
 * started again or stopped from any thread. The mutex guards the current timer and its due date,
 * while cancelling and starting happen after it is released.
 */
#include "pelunet_client/MIKTTimer.h"

#include "platform/foundation/date.h"

namespace pelunet {

MIKTTimer::MIKTTimer(double timeout, bool repeat, std::function<void()> completion,
                     std::shared_ptr<platform::dispatch::Queue> queue)
    : timeout_(timeout), repeat_(repeat), completion_(std::move(completion)), queue_(std::move(queue)) {}

MIKTTimer::~MIKTTimer() { invalidate(); }

void MIKTTimer::start() {
  std::shared_ptr<platform::dispatch::Timer> old, timer;
  {
    std::lock_guard lock(mutex_);
    old = std::move(timer_);
    timeoutDate_ = platform::date::now() + timeout_;
    // The block holds a weak reference because this object owns the timer that owns the block; a
    // strong one would keep both alive.
    std::weak_ptr<MIKTTimer> weak = weak_from_this();
    timer = platform::dispatch::Timer::make(*queue_, platform::dispatch::seconds(timeout_ > 0 ? timeout_ : 0), repeat_,
                                            [completion = completion_, weak, repeat = repeat_] {
                                              if (completion) completion();
                                              if (!repeat) {
                                                if (auto self = weak.lock()) self->invalidate();
                                              }
                                            });
    timer_ = timer;
  }
  if (old) old->cancel();
  timer->start();
}

void MIKTTimer::invalidate() {
  std::shared_ptr<platform::dispatch::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Moving the timer out under the lock means that of two simultaneous calls just one cancels
    // it; repeated calls do nothing.
    timer = std::move(timer_);
    timeoutDate_ = 0;
  }
  if (timer) timer->cancel();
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
