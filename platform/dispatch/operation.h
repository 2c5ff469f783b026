// Operations and operation queues. An operation runs `main` on a worker of its queue; an asynchronous
// operation stays executing after `main` returns until it calls finish(). The queue keeps every operation
// alive until it has finished, even when its caller dropped every reference.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;

  // Any thread. Marks the operation cancelled; a cancelled operation not yet started finishes without main
  // (at once, without waiting for a free slot of its queue). A running operation decides itself.
  // Overrides call the base.
  virtual void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

  // Any thread, before the operation finishes. `block` runs once, on the thread that finishes the
  // operation (the queue's worker for a synchronous one), after isFinished() became true.
  void setCompletionBlock(Task block);
  void setName(std::string name);  // any thread
  std::string name() const;        // any thread

  // Called by the queue, on its worker; once (later calls are ignored). Runs main() unless cancelled;
  // finishes at once unless asynchronous().
  void start();

 protected:
  // The work. Synchronous operations finish when it returns.
  virtual void main() {}
  // True for operations whose work ends later; they call finish() exactly once (later calls are ignored).
  virtual bool asynchronous() const { return false; }
  // Any thread. Ends the operation: runs the completion block and lets the queue drop it.
  void finish();

 private:
  friend class OperationQueue;
  std::atomic<bool> cancelled_{false}, executing_{false}, finished_{false};
  mutable std::mutex mutex_;
  Task completion_;
  std::string name_;
  std::function<void()> onFinished_;  // set by the queue
  std::function<void()> onCancelled_;  // set by the queue
  bool started_ = false, queued_ = false;
};

// An operation made of a block.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(Task block) : block_(std::move(block)) {}

 protected:
  void main() override {
    if (block_) block_();
  }

 private:
  Task block_;
};

class OperationQueue {
 public:
  explicit OperationQueue(std::string name = {}, int maxConcurrent = -1);  // -1: the machine's default
  // Waits as waitUntilAllOperationsAreFinished does (pending operations still run first). Do not drop
  // the queue on a thread that an unfinished operation needs (e.g. main, when it finishes via main).
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Any thread. The operation starts when a slot is free; the queue holds it until it finished.
  // An operation belongs to one queue; adding it again, or adding a finished one, does nothing.
  // Operations run on the global queue's workers.
  void addOperation(std::shared_ptr<Operation> op);
  void addOperation(Task block);
  // Any thread. Cancels every operation added and not yet finished.
  void cancelAllOperations();
  // Any thread. Operations added and not yet finished (their completion blocks included).
  std::size_t operationCount() const;
  // Any thread. Waits until every operation added has finished, except those the calling thread is
  // running or finishing itself (so an operation may wait for, or drop, its own queue).
  void waitUntilAllOperationsAreFinished();
  const std::string& name() const { return name_; }
  // Any thread. n <= 0: the machine's default (its number of cores).
  void setMaxConcurrentOperationCount(int n);

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
