/*
 * A one-shot timer that either tells its delegate that time is up or runs a stored block. Firing
 * and invalidate() both move the timer out of toTimer_ under the lock, then act on it unlocked.
 * started_ is never cleared, so an object can be started once and not reused after it fired or was
 * invalidated.
 */
#include "razotel_client/VexorTimeoutTimer.h"

#include <algorithm>

namespace razotel {

void VexorTimeoutTimer::startTick(platform::dispatch::Queue* queue) { start(queue, false); }

void VexorTimeoutTimer::startTickWithBlock(std::function<void()> block, platform::dispatch::Queue* queue) {
  {
    std::lock_guard lock(mutex_);
    // A second start must not replace the block of the timer already running.
    if (started_) return;
    toblock_ = std::move(block);
  }
  start(queue, true);
}

void VexorTimeoutTimer::start(platform::dispatch::Queue* queue, bool withBlock) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  auto& q = queue ? *queue : platform::dispatch::globalQueue();
  // The handler holds the timer object until it fired (or was invalidated), as the run loop holds its target.
  auto self = shared_from_this();
  // A negative interval counts as 0, so -1 fires as soon as the queue gets to it.
  toTimer_ = platform::dispatch::Timer::make(q, platform::dispatch::seconds(std::max(tInterval, 0.0)), false,
                                             [self, withBlock] {
                                               if (withBlock) {
                                                 self->toTimerBlockTick();
                                               } else {
                                                 self->toTimerTick();
                                               }
                                             });
  toTimer_->start();
}

void VexorTimeoutTimer::toTimerTick() {
  std::shared_ptr<platform::dispatch::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Moving the timer out breaks the cycle between this object and the handler that holds it, and
    // makes isRunning() false before the delegate is told.
    timer = std::move(toTimer_);
  }
  // Called without the lock, because the delegate may call invalidate() from here, which locks
  // mutex_ again. A delegate that is gone is skipped.
  if (auto d = delegate.lock()) d->theTimeIsUp();
  if (timer) timer->cancel();
}

void VexorTimeoutTimer::toTimerBlockTick() {
  std::shared_ptr<platform::dispatch::Timer> timer;
  std::function<void()> block;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(toTimer_);
    block = std::move(toblock_);
  }
  if (block) block();
  if (timer) timer->cancel();
}

// May be called repeatedly or before a start, when there is nothing to cancel. Dropping toblock_
// also releases whatever the block captured. A tick that has already taken its block out still
// runs it.
void VexorTimeoutTimer::invalidate() {
  std::shared_ptr<platform::dispatch::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(toTimer_);
    toblock_ = nullptr;
  }
  if (timer) timer->cancel();
}

bool VexorTimeoutTimer::isRunning() const {
  std::lock_guard lock(mutex_);
  return toTimer_ != nullptr;
}

}  // namespace razotel
