// The main run loop (real and virtual clock), serial queues, the global pool and semaphores.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/executor.h"
#include "tests/platform/dispatch_support.h"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

using dispatchtest::VirtualClock;

double secondsSince(d::TimePoint start) { return std::chrono::duration<double>(d::now() - start).count(); }

}  // namespace

TEST(MainLoopTest, SyncOnMainFromWorkerWhileMainRunsRunUntil) {
  std::atomic<bool> done{false};
  bool ranOnMain = false, workerIsMain = true;
  int value = 0;
  std::thread worker([&] {
    workerIsMain = d::isMainThread();
    d::syncOnMain([&] {
      ranOnMain = d::isMainThread();
      value = 42;
    });
    // The value is visible here: syncOnMain returned after the task ran.
    EXPECT_EQ(value, 42);
    d::mainQueue().sync([&] { ++value; });
    done = true;
  });
  EXPECT_TRUE(d::runUntil([&] { return done.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(workerIsMain);
  EXPECT_EQ(value, 43);

  // On the main thread itself both run inline instead of deadlocking.
  int inline_ = 0;
  d::syncOnMain([&] { ++inline_; });
  d::mainQueue().sync([&] { ++inline_; });
  d::onMain([&] { ++inline_; });
  EXPECT_EQ(inline_, 3);
  EXPECT_TRUE(d::mainQueue().isCurrent());
}

TEST(MainLoopTest, RunUntilHonoursItsTimeoutAndChecksAfterEveryTask) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d::runUntil([] { return false; }, 50ms));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 2s);

  // The predicate is checked after each task: it stops between two queued tasks.
  int ran = 0;
  for (int i = 0; i < 3; ++i) d::mainQueue().async([&] { ++ran; });
  EXPECT_TRUE(d::runUntil([&] { return ran == 2; }, 5s));
  EXPECT_EQ(ran, 2);
  d::runFor(0ms);  // runs what is ready: the third task, which refers to this frame
  EXPECT_EQ(ran, 3);

  // A predicate made true by another thread without posting anything is still noticed.
  std::atomic<bool> flag{false};
  std::thread t([&] { flag = true; });
  EXPECT_TRUE(d::runUntil([&] { return flag.load(); }, 5s));
  t.join();
}

TEST(MainLoopTest, StopEndsRunAlsoWhenRequestedFromAWorker) {
  bool posted = false;
  d::globalQueue().async([&] {
    d::mainQueue().async([&] {
      posted = true;
      d::stop();
    });
  });
  d::run();
  EXPECT_TRUE(posted);
}

TEST(MainLoopTest, VirtualClockFiresDelayedWorkAndTimersInTimeOrder) {
  VirtualClock clock;
  auto start = d::now();
  std::vector<std::string> log;
  auto note = [&](std::string what) {
    log.push_back(what + "@" + std::to_string(static_cast<int>(secondsSince(start) * 1000 + 0.5)));
  };
  d::mainQueue().asyncAfter(d::seconds(0.3), [&] { note("after300"); });
  d::mainQueue().asyncAfter(d::seconds(0.1), [&] {
    note("after100");
    d::mainQueue().asyncAfter(d::seconds(0.05), [&] { note("nested150"); });
    d::mainQueue().async([&] { note("async"); });
  });
  auto once = d::Timer::make(d::mainQueue(), d::seconds(0.2), false, [&] { note("once200"); });
  auto tick = d::Timer::make(d::mainQueue(), d::seconds(0.25), true, [&] { note("tick"); });
  once->start();
  tick->start();

  // runUntil runs ready work but never moves the virtual clock.
  EXPECT_FALSE(d::runUntil([] { return false; }, 10ms));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(d::now(), start);

  d::runFor(d::seconds(0.099));
  EXPECT_TRUE(log.empty());
  d::advance(d::seconds(0.501));
  EXPECT_EQ(d::now() - start, d::seconds(0.6));
  std::vector<std::string> expected = {"after100@100", "async@100", "nested150@150", "once200@200",
                                       "tick@250",     "after300@300", "tick@500"};
  EXPECT_EQ(log, expected);

  tick->cancel();
  d::runFor(d::seconds(1));
  EXPECT_EQ(log.size(), expected.size());
}

// A serial queue that was dropped hands its thread on: the next queue runs on a thread that already existed
// (its kernel thread id is among the process's threads before the queue was made), and that thread no longer
// counts as the old queue's.
TEST(SerialQueueTest, TheNextQueueRunsOnTheThreadADroppedQueueLeft) {
  auto threadIds = [] {
    std::set<long> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(std::stol(entry.path().filename()));
    return ids;
  };
  for (int round = 0; round < 3; ++round) {
    auto first = d::makeSerialQueue("test.serial.first");
    // Asynchronous tasks: a synchronous one of an idle queue would run on this thread.
    d::Semaphore ran;
    long firstThread = 0;
    first->async([&] {
      firstThread = static_cast<long>(::gettid());
      ran.signal();
    });
    ASSERT_TRUE(ran.wait(5s));
    const int parkedBefore = d::detail::parkedThreads();
    first.reset();
    ASSERT_TRUE(d::runUntil([&] { return d::detail::parkedThreads() > parkedBefore; }, 5s));
    const auto existing = threadIds();
    auto next = d::makeSerialQueue("test.serial.next");
    long nextThread = 0;
    bool current = false;
    next->async([&] {
      nextThread = static_cast<long>(::gettid());
      current = next->isCurrent();
      ran.signal();
    });
    ASSERT_TRUE(ran.wait(5s));
    EXPECT_NE(nextThread, static_cast<long>(::gettid()));
    EXPECT_TRUE(existing.count(nextThread)) << "the queue started a thread of its own";
    EXPECT_TRUE(current);
  }
}

TEST(SerialQueueTest, RunsInOrderOneAtATimeAndFinishesAfterTheLastReferenceIsDropped) {
  auto queue = d::makeSerialQueue("test.serial");
  EXPECT_EQ(queue->label(), "test.serial");
  EXPECT_FALSE(queue->isCurrent());
  constexpr int kTasks = 500;
  std::vector<int> order;  // touched only by the queue's tasks
  std::atomic<int> inside{0}, overlaps{0}, notCurrent{0};
  d::Semaphore allRan;
  for (int i = 0; i < kTasks; ++i) {
    queue->async([&, i, q = queue.get()] {
      if (inside.fetch_add(1) != 0) ++overlaps;
      if (!q->isCurrent()) ++notCurrent;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  // sync from outside waits for everything before it; sync from inside runs inline.
  bool nested = false;
  queue->sync([&] { queue->sync([&] { nested = true; }); });
  EXPECT_TRUE(nested);
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(notCurrent.load(), 0);

  // Work queued (and delayed) before the handle is dropped still runs.
  int late = 0;
  queue->async([&] { ++late; });
  queue->asyncAfter(20ms, [&] {
    ++late;
    allRan.signal();
  });
  queue.reset();
  ASSERT_TRUE(allRan.wait(5s));
  EXPECT_EQ(late, 2);
}

// A synchronous task of an idle serial queue runs on the caller's thread as the queue's task: it is the
// queue's current task, and work posted meanwhile (from inside or from another thread) waits until it ends.
TEST(SerialQueueTest, ASyncTaskOfAnIdleQueueRunsOnTheCallerAsItsOnlyTask) {
  auto queue = d::makeSerialQueue("test.serial.idle");
  queue->sync([] {});  // the worker is up and idle
  const long caller = static_cast<long>(::gettid());
  long ranOn = 0;
  bool current = false;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::vector<int> order;
  d::Semaphore done;
  queue->sync([&] {
    inside = true;
    ranOn = static_cast<long>(::gettid());
    current = queue->isCurrent();
    queue->async([&] {
      if (inside) ++overlaps;
      order.push_back(2);
    });
    std::thread other([&] {
      queue->async([&] {
        if (inside) ++overlaps;
        order.push_back(3);
        done.signal();
      });
    });
    other.join();
    std::this_thread::sleep_for(30ms);  // time enough for a worker that does not wait to run them
    order.push_back(1);
    inside = false;
  });
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue->isCurrent());
  ASSERT_TRUE(done.wait(5s));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A queue whose worker is running a task is not idle, though nothing else is queued: a synchronous task waits
// for that one to end.
TEST(SerialQueueTest, ASyncTaskWaitsForTheTaskTheWorkerIsRunning) {
  auto queue = d::makeSerialQueue("test.serial.busy");
  d::Semaphore started;
  std::atomic<bool> finished{false};
  queue->async([&] {
    started.signal();
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  ASSERT_TRUE(started.wait(5s));
  bool finishedFirst = false;
  queue->sync([&] { finishedFirst = finished.load(); });
  EXPECT_TRUE(finishedFirst);
}

TEST(GlobalQueueTest, TasksWaitingOnEachOtherDoNotStarveThePool) {
  // More tasks than cores, each blocked until all of them run at once.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) * 2;
  std::latch together(n);
  d::Semaphore done;
  for (int i = 0; i < n; ++i) {
    d::globalQueue().async([&] {
      together.arrive_and_wait();
      done.signal();
    });
  }
  for (int i = 0; i < n; ++i) ASSERT_TRUE(done.wait(10s)) << i;
  bool current = false;
  d::globalQueue().async([&] {
    current = d::globalQueue().isCurrent();
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));
  EXPECT_TRUE(current);
  EXPECT_FALSE(d::globalQueue().isCurrent());
}

TEST(SemaphoreTest, WaitTimesOutOrTakesASignal) {
  d::Semaphore s;
  EXPECT_FALSE(s.wait(10ms));
  s.signal();
  s.signal();
  EXPECT_TRUE(s.wait(0ms));
  EXPECT_TRUE(s.wait());
  EXPECT_FALSE(s.wait(0ms));
  d::Semaphore two(2);
  EXPECT_TRUE(two.wait(0ms));
  EXPECT_TRUE(two.wait(0ms));
  EXPECT_FALSE(two.wait(0ms));
}

namespace {

// Waits of 1e10 s and more (beyond the clock's nanoseconds) saturate instead of overflowing into "now":
// delayed work and a timer given one do not run early.
// The real-clock scheduler sleeps until its earliest entry: a sooner one added while it sleeps (for a later entry,
// for one removed meanwhile, or for nothing) still runs on time.
TEST(GlobalQueueTest, SoonerDelayedWorkAddedWhileTheSchedulerSleepsRunsOnTime) {
  auto queue = d::makeSerialQueue("test.scheduler");
  struct Case {
    const char* name;
    std::function<std::shared_ptr<d::Timer>()> before;  // what the scheduler sleeps for
  } cases[] = {
      {"a later entry", [&] {
         auto t = d::Timer::make(*queue, 30s, false, [] {});
         t->start();
         return t;
       }},
      {"a removed entry", [&] {
         auto t = d::Timer::make(*queue, 20s, false, [] {});
         t->start();
         t->cancel();
         return t;
       }},
      {"nothing", [] { return std::shared_ptr<d::Timer>(); }},
  };
  for (const auto& c : cases) {
    auto held = c.before();
    std::this_thread::sleep_for(20ms);  // the scheduler is asleep by now
    d::Semaphore ran;
    const auto start = std::chrono::steady_clock::now();
    queue->asyncAfter(30ms, [&] { ran.signal(); });
    d::globalQueue().asyncAfter(30ms, [&] { ran.signal(); });
    EXPECT_TRUE(ran.wait(d::seconds(2)) && ran.wait(d::seconds(2))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    if (held) held->cancel();
  }
}

TEST(DispatchSecondsTest, HugeWaitsSaturateInsteadOfFiringAtOnce) {
  EXPECT_EQ(d::seconds(1e10), d::seconds(d::kMaxWaitSeconds));
  EXPECT_EQ(d::seconds(std::numeric_limits<double>::infinity()), d::seconds(d::kMaxWaitSeconds));
  EXPECT_EQ(d::seconds(-1e300), d::seconds(-d::kMaxWaitSeconds));
  EXPECT_EQ(d::seconds(std::numeric_limits<double>::quiet_NaN()), d::Duration::zero());
  EXPECT_EQ(d::seconds(1.5), 1500ms);
  for (double huge : {1e10, 1e19, 1e300}) {
    SCOPED_TRACE(huge);
    std::atomic<int> fired{0};
    auto queue = d::makeSerialQueue("test.huge.wait");
    queue->asyncAfter(d::seconds(huge), [&] { ++fired; });
    d::mainQueue().asyncAfter(d::seconds(huge), [&] { ++fired; });
    auto timer = d::Timer::make(*queue, d::seconds(huge), false, [&] { ++fired; });
    timer->start();
    d::runFor(200ms);
    EXPECT_EQ(fired.load(), 0);
    timer->cancel();
  }
}

}  // namespace
