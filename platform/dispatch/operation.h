// Operations and operation queues. An operation runs `main` on a worker of its queue; an asynchronous
// operation stays executing after `main` returns until it calls finish(). The queue keeps every operation
// alive until it has finished.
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

  // Any thread. Marks the operation cancelled; a cancelled operation not yet started finishes without main.
  virtual void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }

  // Runs once on the worker thread of the queue, after the completion block is set.
  void setCompletionBlock(Task block);
  void setName(std::string name);
  std::string name() const;

  // Called by the queue. Runs main() unless cancelled; finishes at once unless asynchronous().
  void start();

 protected:
  // The work. Synchronous operations finish when it returns.
  virtual void main() {}
  // True for operations whose work ends later; they call finish() exactly once (later calls are ignored).
  virtual bool asynchronous() const { return false; }
  void finish();

 private:
  friend class OperationQueue;
  std::atomic<bool> cancelled_{false}, executing_{false}, finished_{false};
  mutable std::mutex mutex_;
  Task completion_;
  std::string name_;
  std::function<void()> onFinished_;  // set by the queue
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
  ~OperationQueue();  // waits for running operations to finish
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Any thread. The operation starts when a slot is free; the queue holds it until it finished.
  void addOperation(std::shared_ptr<Operation> op);
  void addOperation(Task block);
  void cancelAllOperations();
  // Operations added and not yet finished.
  std::size_t operationCount() const;
  void waitUntilAllOperationsAreFinished();
  const std::string& name() const { return name_; }
  void setMaxConcurrentOperationCount(int n);

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
