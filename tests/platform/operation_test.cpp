// Operation queues: concurrency limit, asynchronous operations, cancel, lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/dispatch/operation.h"

namespace d = platform::dispatch;
using namespace std::chrono_literals;

namespace {

// Ends on a one-shot timer started in main(), holding itself only weakly (as a time-out does); its
// cancel() ends it at once.
class TimedOperation : public d::Operation {
 public:
  TimedOperation(d::Duration after, d::Semaphore& destroyed) : after_(after), destroyed_(destroyed) {}
  ~TimedOperation() override { destroyed_.signal(); }

  void cancel() override {
    d::Operation::cancel();
    if (isExecuting()) finish();
  }
  std::atomic<bool> mainRan{false}, executingAfterMain{false};

 protected:
  bool asynchronous() const override { return true; }
  void main() override {
    mainRan = true;
    std::weak_ptr<d::Operation> weak = weak_from_this();
    timer_ = d::Timer::make(d::globalQueue(), after_, false, [weak] {
      if (auto self = weak.lock()) static_cast<TimedOperation*>(self.get())->finish();
    });
    timer_->start();
    executingAfterMain = isExecuting();
  }

 private:
  d::Duration after_;
  d::Semaphore& destroyed_;
  std::shared_ptr<d::Timer> timer_;
};

}  // namespace

TEST(OperationQueueTest, RunsNoMoreThanItsMaximumAtOnce) {
  for (int max : {1, 3}) {
    SCOPED_TRACE(max);
    d::OperationQueue queue("test.ops", max);
    EXPECT_EQ(queue.name(), "test.ops");
    std::atomic<int> active{0}, peak{0}, ran{0};
    for (int i = 0; i < 12; ++i) {
      queue.addOperation([&] {
        int now = ++active;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(3ms);
        --active;
        ++ran;
      });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 12);
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_LE(peak.load(), max);
    EXPECT_GE(peak.load(), 1);
  }
}

// Without a maximum of its own a queue runs as many operations at once as the machine has cores, no more.
TEST(OperationQueueTest, TheDefaultMaximumIsTheMachinesCoreCount) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 2) GTEST_SKIP() << "a machine of one core";
  d::OperationQueue queue("test.default");
  std::atomic<int> active{0}, peak{0};
  std::atomic<bool> gaveUp{false};
  for (int i = 0; i < 2 * cores; ++i) {
    queue.addOperation([&] {
      int now = ++active;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Each waits until `cores` run together (or one has waited long enough).
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (peak.load() < cores && !gaveUp.load()) {
        if (std::chrono::steady_clock::now() > until) gaveUp = true;
        std::this_thread::sleep_for(1ms);
      }
      --active;
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(peak.load(), cores);
  EXPECT_FALSE(gaveUp.load());
}

TEST(OperationQueueTest, AsynchronousOperationFinishesLaterAndIsKeptUntilThen) {
  d::Semaphore destroyed, completed;
  d::OperationQueue queue("test.async");
  std::weak_ptr<TimedOperation> weak;
  {
    auto op = std::make_shared<TimedOperation>(20ms, destroyed);
    op->setCompletionBlock([&] { completed.signal(); });
    weak = op;
    queue.addOperation(op);
  }  // the caller drops its only reference: the queue keeps the operation until its timer ends it
  ASSERT_TRUE(completed.wait(5s));
  ASSERT_TRUE(destroyed.wait(5s));  // released once finished
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(queue.operationCount(), 0u);
  EXPECT_FALSE(completed.wait(0ms));  // the completion block ran once

  // Observed from outside while it waits for its timer; cancelled from another thread.
  auto op = std::make_shared<TimedOperation>(1h, destroyed);
  op->setCompletionBlock([&] { completed.signal(); });
  queue.addOperation(op);
  while (!op->executingAfterMain) std::this_thread::yield();
  EXPECT_TRUE(op->isExecuting());
  EXPECT_FALSE(op->isFinished());
  EXPECT_EQ(queue.operationCount(), 1u);
  std::thread([&] { queue.cancelAllOperations(); }).join();
  ASSERT_TRUE(completed.wait(5s));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(op->isFinished());
  EXPECT_TRUE(op->isCancelled());
  EXPECT_FALSE(op->isExecuting());
  // Nothing keeps it once it finished (it signals `destroyed`, a local of this test, when it goes).
  op.reset();
  EXPECT_TRUE(destroyed.wait(5s));
}

TEST(OperationQueueTest, CancelledBeforeStartFinishesWithoutMainAndWithoutASlot) {
  d::OperationQueue queue("test.cancel", 1);
  d::Semaphore blockerRunning, release, completed, destroyed;
  queue.addOperation([&] {
    blockerRunning.signal();
    release.wait();
  });
  ASSERT_TRUE(blockerRunning.wait(5s));
  auto op = std::make_shared<TimedOperation>(1ms, destroyed);
  op->setCompletionBlock([&] { completed.signal(); });
  queue.addOperation(op);
  EXPECT_EQ(queue.operationCount(), 2u);
  op->cancel();
  // It ends while the only slot is still taken by the blocker.
  ASSERT_TRUE(completed.wait(5s));
  EXPECT_TRUE(op->isFinished());
  EXPECT_FALSE(op->mainRan.load());
  queue.addOperation(op);  // a finished operation is not run again
  release.signal();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queue.operationCount(), 0u);
  EXPECT_FALSE(op->mainRan.load());
  op.reset();
  EXPECT_TRUE(destroyed.wait(5s));  // gone before the semaphore it signals
}

TEST(OperationQueueTest, DestructorWaitsAndAnOperationMayDropItsOwnQueue) {
  std::atomic<bool> finished{false};
  {
    d::OperationQueue queue;
    queue.addOperation([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());

  // The queue's last owner is its own operation: the destructor must not wait for its caller.
  auto holder = std::make_shared<std::shared_ptr<d::OperationQueue>>(std::make_shared<d::OperationQueue>("own"));
  d::Semaphore done;
  (*holder)->addOperation([holder, &done] {
    holder->reset();
    done.signal();
  });
  ASSERT_TRUE(done.wait(5s));
}
