// Queues, the main run loop, timers and semaphores: the stand-in for the platform's dispatch library.
// The main queue runs only while a host, the demo or a test drives the run loop (run/runFor/runUntil)
// on the thread that first drove it (the main thread). Other queues run on their own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

inline Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// A queue of tasks. Serial queues run one task at a time in order; the global queue runs many at once.
class Queue {
 public:
  virtual ~Queue() = default;
  // Any thread; `task` runs once on this queue, later.
  virtual void async(Task task) = 0;
  // Any thread; `task` runs once on this queue after `delay` (zero leeway; the main queue reads the
  // run loop's clock, virtual or real).
  virtual void asyncAfter(Duration delay, Task task) = 0;
  // Any thread; runs `task` on this queue and waits for it. Inline when already on this queue.
  virtual void sync(Task task) = 0;
  // True when the calling thread is running a task of this queue (for the main queue: is the main thread).
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

// The main queue. Its tasks run inside run/runFor/runUntil.
Queue& mainQueue();
// The shared concurrent queue (a thread pool sized to the machine).
Queue& globalQueue();
// A new serial queue with its own worker; it lives while a reference does, and finishes queued tasks first.
std::shared_ptr<Queue> makeSerialQueue(std::string label);

// --- The main run loop ---------------------------------------------------------------------------
// Runs main-queue tasks until stop() is called.
void run();
// Runs main-queue tasks for `d` (on the virtual clock: advances it by `d`, firing what falls due in order).
void runFor(Duration d);
// Runs until `pred` is true (checked after every task) or `timeout` passes; returns pred's last answer.
bool runUntil(const std::function<bool()>& pred, Duration timeout);
// Makes run() return.
void stop();
// True on the thread that drives (or last drove) the main run loop; the first thread to call any
// of the run functions or mainQueue().isCurrent() becomes the main thread.
bool isMainThread();
// Runs inline when on the main thread, else posts to the main queue.
void onMain(Task task);
// From a worker: posts `task` to the main queue and waits until it ran. On the main thread: inline.
void syncOnMain(Task task);

// --- The run loop's clock ------------------------------------------------------------------------
// The clock of main-queue delays, main-queue timers and animations. Real (steady) by default; in
// virtual mode it moves only through runFor/advance, so page and timer tests never sleep.
TimePoint now();
void setVirtualClock(bool on);
bool isVirtualClock();
// Virtual mode: moves the clock by `d`, running main-queue work that falls due (same as runFor).
void advance(Duration d);

// --- Timers ---------------------------------------------------------------------------------------
// A one-shot or repeating timer source on a queue, zero leeway. The handler runs on the queue; once for a
// one-shot, every `interval` for a repeating one. After cancel() returns, no handler starts; cancel() may
// be called from inside the handler, and the handler may drop the last reference to the timer.
class Timer {
 public:
  static std::shared_ptr<Timer> make(Queue& queue, Duration interval, bool repeating, Task handler);
  virtual ~Timer() = default;
  virtual void start() = 0;   // the first firing comes `interval` after start
  virtual void cancel() = 0;  // idempotent, any thread
  virtual bool isCancelled() const = 0;
};

// --- Semaphores -----------------------------------------------------------------------------------
class Semaphore {
 public:
  explicit Semaphore(long initial = 0) : count_(initial) {}
  void signal();
  // Waits for a signal; false when `timeout` passed first. A negative timeout waits forever.
  bool wait(Duration timeout = Duration(-1));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_;
};

}  // namespace platform::dispatch
