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

// The longest wait a number of seconds converts to (about 31 years): a longer one (or an infinite one) waits
// this long instead of overflowing the nanosecond count, which would make it fire at once.
inline constexpr double kMaxWaitSeconds = 1e9;

// Seconds as a wait, saturated at +-kMaxWaitSeconds; NaN is no wait.
inline Duration seconds(double s) {
  if (!(s == s)) return Duration::zero();
  if (s > kMaxWaitSeconds) s = kMaxWaitSeconds;
  if (s < -kMaxWaitSeconds) s = -kMaxWaitSeconds;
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
  // Any thread; runs `task` on this queue and waits for it. Inline when already on this queue; a serial queue
  // with nothing queued or running also runs it on the caller's thread (as the queue's task: isCurrent holds).
  virtual void sync(Task task) = 0;
  // True when the calling thread is running a task of this queue (for the main queue: is the main thread).
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

// The main queue. Its tasks run inside run/runFor/runUntil, one at a time, in the order posted.
// sync() from another thread waits until the run loop ran the task; it never returns if nobody drives it.
Queue& mainQueue();
// The shared concurrent queue (a thread pool sized to the machine; workers are added while every one
// of them is blocked). sync() runs the task on the caller's thread.
Queue& globalQueue();
// Any thread. A new serial queue with its own worker thread; tasks run one at a time in the order
// posted. Dropping the last reference does not drop work: queued and delayed tasks, and timers on the
// queue, still run; the worker leaves when nothing refers to the queue and nothing is left to run.
std::shared_ptr<Queue> makeSerialQueue(std::string label);
// Any thread. Runs `body` once on a thread of its own for as long as it takes (it may block): a thread whose
// earlier work of this kind has ended when one is parked, else a new one; a thread parks for a few seconds
// after its work. Serial queues' workers come from here.
void runOnOwnThread(Task body);

// --- The main run loop ---------------------------------------------------------------------------
// The run functions may nest (a main-queue task may call runUntil); the calling thread becomes the
// main thread.
// Main thread. Runs main-queue tasks until stop() is called (a stop() made before run() counts).
void run();
// Main thread. Runs main-queue tasks for `d` of the run loop's clock, and then every task that is ready (so
// runFor(0) runs what is ready on either clock). Virtual clock: moves the clock by `d` without waiting,
// running delayed work and timers in time order and ready tasks in between.
void runFor(Duration d);
// Main thread. Runs main-queue tasks until `pred` is true (checked first, after every task and every
// few milliseconds) or `timeout` of real time passed; returns pred's last answer. It never moves the
// virtual clock.
bool runUntil(const std::function<bool()>& pred, Duration timeout);
// Any thread. Makes run() return.
void stop();
// Any thread. True on the thread that drives (or last drove) the main run loop; until some thread has
// driven it, the main thread is the process's initial thread (the one that ran main()).
bool isMainThread();
// Any thread. Runs `task` once: inline when on the main thread, else later on the main queue.
void onMain(Task task);
// Any thread. From another thread: posts `task` to the main queue and waits until it ran (the main
// thread must be driving the run loop). On the main thread: inline, so it never deadlocks there.
void syncOnMain(Task task);

// --- The run loop's clock ------------------------------------------------------------------------
// The clock of main-queue delays, main-queue timers and animations. Real (steady) by default; in
// virtual mode it moves only through runFor/advance, so page and timer tests never sleep.
// Any thread.
TimePoint now();
// Any thread. Turning it on starts the virtual clock at the real clock's present time.
void setVirtualClock(bool on);
bool isVirtualClock();
// Main thread. Virtual mode: moves the clock by `d`, running main-queue work that falls due (same as
// runFor; with the real clock it runs the loop for `d`).
void advance(Duration d);

// --- Timers ---------------------------------------------------------------------------------------
// A one-shot or repeating timer source on a queue, zero leeway. The handler runs on the queue; once for a
// one-shot, every `interval` for a repeating one. After cancel() returns, no handler starts; cancel() may
// be called from inside the handler, and the handler may drop the last reference to the timer.
// Dropping the last reference cancels the timer. A handler already running when cancel() is called
// from another thread runs to its end (cancel() does not wait for it). Main-queue timers follow the
// run loop's clock (virtual or real); a repeating timer never runs two handlers at once, and it fires
// every `interval` counted from start (a late tick does not push the later ones back).
class Timer {
 public:
  // Any thread. The timer keeps a serial `queue` running while it exists. Starts disarmed.
  static std::shared_ptr<Timer> make(Queue& queue, Duration interval, bool repeating, Task handler);
  virtual ~Timer() = default;  // releasing the last reference cancels the timer
  virtual void start() = 0;   // any thread; the first firing comes `interval` after start; once only
  virtual void cancel() = 0;  // idempotent, any thread, also inside the handler
  virtual bool isCancelled() const = 0;  // any thread
};

// --- Semaphores -----------------------------------------------------------------------------------
// A counting semaphore. Any thread.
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
