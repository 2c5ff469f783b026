// Runs one service chain as an operation under one time-out and gives exactly one answer on the main thread:
// whichever of chain end and time-out comes first answers ("200023" for the time-out, which also empties the
// scrip cache and ends the chain's network work); the other only cleans up. The class methods are the fixed
// chains the facade starts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvanet_client/service/KQFService.h"
#include "korvanet_client/service/KQFTimer.h"
#include "platform/dispatch/operation.h"

namespace korvanet {

class KQFServiceOperation : public platform::dispatch::Operation {
 public:
  // (answer, success, the chain's data); on the main thread.
  using Completion = std::function<void(const Value& result, bool success, const Value& data)>;
  // (last result, success); on the thread where the log chain ended.
  using LogCompletion = std::function<void(const Value& result, bool success)>;

  // A chain time-out that is missing or not positive.
  static constexpr double kDefaultTimeoutMs = 8000;

  static std::shared_ptr<KQFServiceOperation> initWithServiceClassNames(std::vector<std::string> classNames,
                                                                        Value data);
  ~KQFServiceOperation() override;

  const std::vector<std::string>& classNames() const { return classNames_; }
  Value operationData() const;
  void setCompletion(Completion completion);
  std::shared_ptr<KQFTimer> timer() const;

  // The time-out: the operation is cancelled and answers "200023" unless the chain has answered already.
  void cancel() override;

  // --- the chains (main thread; every completion runs on the main thread) ------------------------------
  static void performGetPhoneServiceCompletion(Completion completion);
  static void performLoginServiceUseGetPhone(bool useGetPhone, Completion completion);
  static void performLoginServiceUseGetPhone(bool useGetPhone, const Value& data, Completion completion);
  // Login chains. Data handed in (an earlier chain's) gets the per-call values just written and its own key, ids
  // and time; the answer is a success only with a token (else "200021").
  static void performLoginServiceForType(const std::string& type, bool useGetPhone, Completion completion);
  static void performLoginServiceForType(const std::string& type, bool useGetPhone, const Value& data,
                                         Completion completion);
  // With data, a copy of it is the chain's data; without (null), the common request data is made first.
  static void performServicesWithNames(const std::vector<std::string>& names, Completion completion);
  static void performServicesWithNames(const std::vector<std::string>& names, const std::string& type,
                                       Completion completion);
  static void performServicesWithNames(const std::vector<std::string>& names, const std::string& type,
                                       Value data, Completion completion);
  // Configuration, then log report, without an operation, time-out or main-thread hop.
  static void performLogServiceWithData(const Value& data, LogCompletion completion);
  // The network class every chain's services use.
  static std::string networkClass();

 protected:
  void main() override;
  bool asynchronous() const override { return true; }

 private:
  KQFServiceOperation() = default;
  void chainCompleted(Value data, const Value& results);
  void timedOut();
  void finishInMainForResult(const Value& result);

  mutable std::mutex mutex_;
  std::vector<std::string> classNames_;
  Value operationData_ = Value::object();
  Completion completion_;
  std::shared_ptr<KQFTimer> timer_;
  std::shared_ptr<KQFService> head_;
  std::shared_ptr<KQFChainControl> control_ = std::make_shared<KQFChainControl>();
};

}  // namespace korvanet
