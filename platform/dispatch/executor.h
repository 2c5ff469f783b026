// Internal to platform/dispatch: what timers and delayed work need from a queue of this library.
// An executor is the part of a queue that outlives its handle: holding one keeps a serial queue's
// worker running, so delayed tasks and timers of a dropped queue still run.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch::detail {

// Names one task of Executor::runAt, for cancelRunAt.
struct Ticket {
  TimePoint when{};
  std::uint64_t id = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Any thread; `task` runs once on the queue, soon.
  virtual void post(Task task) = 0;
  // Any thread; `task` runs once on the queue when the queue's clock reaches `when`.
  virtual Ticket runAt(TimePoint when, Task task) = 0;
  // Any thread; drops a task of runAt that has not been handed to the queue yet (else nothing).
  virtual void cancelRunAt(const Ticket& ticket) = 0;
  // Any thread; the clock `when` is read on (the run loop's clock for the main queue).
  virtual TimePoint clock() const = 0;
};

// Every queue of this library derives from QueueBase.
class QueueBase : public Queue {
 public:
  // Any thread; the executor of this queue (it keeps the queue's worker alive while held).
  virtual std::shared_ptr<Executor> executor() = 0;
};

// Runs `task`, reporting (never propagating) an exception it throws. Any thread.
void invoke(const Task& task) noexcept;

// Threads parked for the next runOnOwnThread (for tests).
int parkedThreads();

// `base + d`, saturating instead of overflowing for very long durations.
TimePoint saturatingAdd(TimePoint base, Duration d);

}  // namespace platform::dispatch::detail
