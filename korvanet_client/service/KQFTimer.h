// The one-shot timer of a service chain: fires once `duration` milliseconds after it was started and calls
// its target's action (the chain's time-out), unless it was stopped first. Each timer has its own serial
// queue "com.korv.queue.timer"; tests may put every timer on one queue of theirs (the main queue, to run it
// on the virtual clock).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace korvanet {

class KQFTimer : public std::enable_shared_from_this<KQFTimer> {
 public:
  static std::shared_ptr<KQFTimer> make();

  // Any thread, before startTimer.
  void setDuration(double milliseconds);
  double duration() const;
  // The action runs on the timer's queue, and only while `target` is alive.
  void setEvent(std::weak_ptr<void> target, std::function<void()> action);

  // Any thread. Arms the timer once; a stopped timer never starts again.
  void startTimer();
  // Any thread. Cancels the timer: after it returns the action does not start.
  void stopTimer();
  // True once the timer has fired.
  bool isTimeout() const;

  // Tests: every timer started afterwards runs on `queue` (nothing: each on its own serial queue again).
  static void setQueueForTesting(platform::dispatch::Queue* queue);

 private:
  KQFTimer() = default;
  void fire();

  mutable std::mutex mutex_;
  double duration_ = 0;
  bool timeout_ = false;
  bool stopped_ = false;
  std::weak_ptr<void> eventTarget_;
  std::function<void()> eventAction_;
  std::shared_ptr<platform::dispatch::Queue> timerQueue_;
  std::shared_ptr<platform::dispatch::Timer> timerSource_;
};

}  // namespace korvanet
