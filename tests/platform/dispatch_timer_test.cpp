// Timer sources: races with completing work, cancel rules, lifetime inside the handler, drift.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "tests/platform/dispatch_support.h"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

using dispatchtest::VirtualClock;

// A request that a time-out timer and its work both try to finish: the first one answers.
struct Request {
  std::mutex mutex;
  bool done = false;
  std::shared_ptr<d::Timer> timeout;
  std::atomic<int> answers{0};

  void finish(d::Semaphore& finished) {
    std::shared_ptr<d::Timer> timer;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (done) return;
      done = true;
      timer = std::move(timeout);  // the timer's last reference, possibly dropped inside its handler
    }
    if (timer) timer->cancel();
    ++answers;
    finished.signal();
  }
};

}  // namespace

TEST(TimerTest, TimeoutAndCompletingWorkRaceToExactlyOneAnswer) {
  constexpr int kRequests = 400;
  auto serial = d::makeSerialQueue("test.timer");
  std::vector<std::shared_ptr<Request>> requests;
  d::Semaphore finished;
  std::mt19937 rng(7);
  for (int i = 0; i < kRequests; ++i) {
    auto req = std::make_shared<Request>();
    requests.push_back(req);
    d::Queue& timerQueue = (i % 2) ? *serial : d::globalQueue();
    auto delay = std::chrono::microseconds(rng() % 300);
    auto work = std::chrono::microseconds(rng() % 300);
    {
      std::lock_guard<std::mutex> lock(req->mutex);
      req->timeout = d::Timer::make(timerQueue, delay, false, [req, &finished] { req->finish(finished); });
      req->timeout->start();
    }
    d::globalQueue().async([req, work, &finished] {
      auto until = std::chrono::steady_clock::now() + work;
      while (std::chrono::steady_clock::now() < until) {
      }
      req->finish(finished);
    });
  }
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(finished.wait(10s)) << i;
  // Give stray second answers (the fault) a moment to show: drain both queues behind everything.
  serial->sync([] {});
  d::Semaphore drained;
  d::globalQueue().asyncAfter(5ms, [&] { drained.signal(); });
  ASSERT_TRUE(drained.wait(5s));
  for (auto& r : requests) EXPECT_EQ(r->answers.load(), 1);
  EXPECT_FALSE(finished.wait(0ms));
}

TEST(TimerTest, CancelFromInsideTheHandlerStopsARepeatingTimer) {
  {  // on the main queue, virtual clock
    VirtualClock clock;
    int ticks = 0;
    std::shared_ptr<d::Timer> timer;
    timer = d::Timer::make(d::mainQueue(), d::seconds(0.1), true, [&] {
      if (++ticks == 3) timer->cancel();
    });
    timer->start();
    d::runFor(d::seconds(1));
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timer->isCancelled());
  }
  {  // on a serial queue, real clock: a marker queued after five more periods sees no fourth tick
    auto queue = d::makeSerialQueue("test.timer.cancel");
    std::atomic<int> ticks{0};
    d::Semaphore third;
    std::shared_ptr<d::Timer> timer;
    timer = d::Timer::make(*queue, 1ms, true, [&] {
      if (++ticks == 3) {
        timer->cancel();
        third.signal();
      }
    });
    timer->start();
    ASSERT_TRUE(third.wait(5s));
    d::Semaphore marker;
    queue->asyncAfter(5ms, [&] { marker.signal(); });
    ASSERT_TRUE(marker.wait(5s));
    EXPECT_EQ(ticks.load(), 3);
  }
}

TEST(TimerTest, NoHandlerStartsAfterCancelReturnsOnAnotherThread) {
  // The firing is handed to the serial queue while the queue is blocked; cancel() from this thread must
  // stop it although it is already queued.
  auto queue = d::makeSerialQueue("test.timer.blocked");
  d::Semaphore release, blocked;
  queue->async([&] {
    blocked.signal();
    release.wait();
  });
  ASSERT_TRUE(blocked.wait(5s));
  std::atomic<int> fired{0};
  auto timer = d::Timer::make(*queue, 1ms, false, [&] { ++fired; });
  timer->start();
  // Delayed work is handed over in time order by one scheduler: once this runs, the firing is queued.
  d::Semaphore handedOver;
  d::globalQueue().asyncAfter(3ms, [&] { handedOver.signal(); });
  ASSERT_TRUE(handedOver.wait(5s));
  timer->cancel();
  EXPECT_TRUE(timer->isCancelled());
  release.signal();
  queue->sync([] {});
  EXPECT_EQ(fired.load(), 0);
  timer->start();  // a cancelled timer never starts again
  queue->asyncAfter(5ms, [] {});
  queue->sync([] {});
  d::Semaphore later;
  queue->asyncAfter(5ms, [&] { later.signal(); });
  ASSERT_TRUE(later.wait(5s));
  EXPECT_EQ(fired.load(), 0);
}

TEST(TimerTest, HandlerMayDropTheLastReferenceToItsTimer) {
  for (bool repeating : {false, true}) {
    SCOPED_TRACE(repeating ? "repeating" : "one-shot");
    struct Owner {
      std::shared_ptr<d::Timer> timer;
      std::atomic<int> ticks{0};
    };
    auto owner = std::make_shared<Owner>();
    d::Semaphore dropped;
    auto queue = d::makeSerialQueue("test.timer.drop");
    owner->timer = d::Timer::make(*queue, 1ms, repeating, [o = owner.get(), &dropped] {
      ++o->ticks;
      o->timer.reset();  // destroys the timer while its handler runs
      dropped.signal();
    });
    owner->timer->start();
    ASSERT_TRUE(dropped.wait(5s));
    d::Semaphore marker;
    queue->asyncAfter(5ms, [&] { marker.signal(); });
    ASSERT_TRUE(marker.wait(5s));
    EXPECT_EQ(owner->ticks.load(), 1);  // dropping the timer cancelled the repeating one
  }
}

TEST(TimerTest, RepeatingTicksKeepToTheirScheduleWhenHandlersTakeTime) {
  // Ten 20 ms ticks whose handlers take 10 ms each: counted from start they end near 200 ms; a timer
  // that re-armed from the end of each handler would end near 300 ms. No tick may come early.
  auto queue = d::makeSerialQueue("test.timer.drift");
  constexpr int kTicks = 10;
  constexpr auto kInterval = 20ms;
  std::vector<std::chrono::steady_clock::duration> at;
  d::Semaphore last;
  auto start = std::chrono::steady_clock::now();
  std::shared_ptr<d::Timer> timer;
  timer = d::Timer::make(*queue, kInterval, true, [&] {
    at.push_back(std::chrono::steady_clock::now() - start);
    if (static_cast<int>(at.size()) == kTicks) {
      timer->cancel();
      last.signal();
      return;
    }
    std::this_thread::sleep_for(10ms);
  });
  timer->start();
  ASSERT_TRUE(last.wait(5s));
  for (int i = 0; i < kTicks; ++i) EXPECT_GE(at[i], kInterval * (i + 1)) << i;
  EXPECT_LT(at.back(), kInterval * kTicks + 70ms);
}
