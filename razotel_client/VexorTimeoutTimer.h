// The outside timer on one request: fires once after its interval and tells its delegate (held weakly, so
// a request that is gone is simply not told) or runs its block. Both transports use it for the total
// time-out that ends a request whatever the network does.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace razotel {

// Adopted by both transports. theTimeIsUp runs on the timer's queue.
class VexorTimeoutDelegate {
 public:
  virtual ~VexorTimeoutDelegate() = default;
  virtual void theTimeIsUp() {}
};

class VexorTimeoutTimer : public std::enable_shared_from_this<VexorTimeoutTimer> {
 public:
  static std::shared_ptr<VexorTimeoutTimer> make() { return std::shared_ptr<VexorTimeoutTimer>(new VexorTimeoutTimer); }

  std::weak_ptr<VexorTimeoutDelegate> delegate;  // set before startTick
  double tInterval = 0;                          // seconds; <= 0 fires at once

  // Any thread. Starts the one-shot timer on `queue` (the global queue unless given); toTimerTick tells the
  // delegate. Once per timer; later calls do nothing.
  void startTick(platform::dispatch::Queue* queue = nullptr);
  // Any thread. The same with `block` instead of the delegate (toTimerBlockTick).
  void startTickWithBlock(std::function<void()> block, platform::dispatch::Queue* queue = nullptr);
  // Any thread. Stops a timer that has not fired (the request it guards has answered).
  void invalidate();
  bool isRunning() const;

 private:
  VexorTimeoutTimer() = default;
  void start(platform::dispatch::Queue* queue, bool withBlock);
  void toTimerTick();
  void toTimerBlockTick();

  mutable std::mutex mutex_;
  std::shared_ptr<platform::dispatch::Timer> toTimer_;
  std::function<void()> toblock_;
  bool started_ = false;
};

}  // namespace razotel
