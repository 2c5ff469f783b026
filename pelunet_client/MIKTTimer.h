// A dispatch timer source: fires after `mibetimeout` seconds (and every `mibetimeout` when repeating) on
// `mibequeue`, running `mibecompletion`; a one-shot timer invalidates itself after its fire. Releasing the
// timer cancels it. Made with std::make_shared; start/invalidate from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace pelunet {

class MIKTTimer : public std::enable_shared_from_this<MIKTTimer> {
 public:
  MIKTTimer(double timeout, bool repeat, std::function<void()> completion,
            std::shared_ptr<platform::dispatch::Queue> queue);
  ~MIKTTimer();
  MIKTTimer(const MIKTTimer&) = delete;
  MIKTTimer& operator=(const MIKTTimer&) = delete;

  void start();
  // Stops the source; harmless when not running.
  void invalidate();
  // Runs the completion at once (on the calling thread), then invalidates.
  void fireAndInvalidate();

  double mibetimeout() const { return timeout_; }
  bool miberepeat() const { return repeat_; }
  // 2147483647.0 after creation, start time + timeout (seconds since 1970) once started, 0 after invalidate.
  double mibetimeoutDate() const;
  bool isRunning() const;

 private:
  const double timeout_;
  const bool repeat_;
  std::function<void()> completion_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::dispatch::Timer> timer_;
  double timeoutDate_ = 2147483647.0;
};

}  // namespace pelunet
