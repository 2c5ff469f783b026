// The watchdog's timer: a one-shot fires once and stops itself, a repeating one fires until invalidated, the
// expiry date it reports, firing at once, and a released timer that never fires.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pelunet_client/MIKTTimer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"

namespace pelunet::testing {
namespace {

using namespace std::chrono_literals;

// Counts fires; waits for a count with a bound.
struct Fires {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void fire() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool waitFor(int n, std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return count >= n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

TEST(WatchdogTimer, OneShotRepeatingAndTheirDates) {
  auto queue = platform::dispatch::makeSerialQueue("test.pelunet.timer");
  auto fires = std::make_shared<Fires>();

  auto once = std::make_shared<MIKTTimer>(0.05, false, [fires] { fires->fire(); }, queue);
  EXPECT_EQ(once->mibetimeoutDate(), 2147483647.0);
  EXPECT_FALSE(once->isRunning());
  const double before = platform::date::now();
  once->start();
  EXPECT_TRUE(once->isRunning());
  EXPECT_GE(once->mibetimeoutDate(), before + 0.05);
  EXPECT_LE(once->mibetimeoutDate(), platform::date::now() + 0.05);
  ASSERT_TRUE(fires->waitFor(1));
  // It stops itself after its one fire.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (once->isRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(once->isRunning());
  EXPECT_EQ(once->mibetimeoutDate(), 0);
  EXPECT_FALSE(fires->waitFor(2, 200ms));

  auto repeating = std::make_shared<MIKTTimer>(0.02, true, [fires] { fires->fire(); }, queue);
  repeating->start();
  ASSERT_TRUE(fires->waitFor(4));
  EXPECT_TRUE(repeating->isRunning());
  repeating->invalidate();
  EXPECT_FALSE(repeating->isRunning());
  EXPECT_EQ(repeating->mibetimeoutDate(), 0);
  const int stopped = fires->now();
  std::this_thread::sleep_for(100ms);  // five periods: none may fire after invalidate
  EXPECT_EQ(fires->now(), stopped);
  repeating->invalidate();  // harmless when stopped
}

TEST(WatchdogTimer, FireAtOnceAndRelease) {
  auto queue = platform::dispatch::makeSerialQueue("test.pelunet.timer2");
  auto fires = std::make_shared<Fires>();
  auto timer = std::make_shared<MIKTTimer>(10, true, [fires] { fires->fire(); }, queue);
  timer->start();
  timer->fireAndInvalidate();
  EXPECT_EQ(fires->now(), 1) << "the completion runs on the calling thread, at once";
  EXPECT_FALSE(timer->isRunning());
  EXPECT_EQ(timer->mibetimeoutDate(), 0);

  auto released = std::make_shared<MIKTTimer>(0.05, false, [fires] { fires->fire(); }, queue);
  released->start();
  released.reset();
  EXPECT_FALSE(fires->waitFor(2, 300ms)) << "a released timer never fires";
}

}  // namespace
}  // namespace pelunet::testing
