#include "korvanet_client/service/KQFServiceOperation.h"

#include <limits>

#include "korvanet_client/KQFSDKDataSource.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFServiceNames.h"

namespace korvanet {
namespace {

using platform::dispatch::OperationQueue;

Value namesValue(const std::vector<std::string>& names) {
  Value v = Value::array();
  for (const auto& n : names) v.push_back(n);
  return v;
}

// The separator goes before each name but the first: {"A", "B"} with "->" gives "A->B", one name
// stays bare, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + names[i];
  return out;
}

// The queues the chains run on, one per kind, made once. No limit on how many run at once: a chain holds its
// slot until it answers, and no chain waits for another's network.
OperationQueue& chainQueue(const char* name) {
  auto* queue = new OperationQueue(name);  // lives for the process, as its operations may
  queue->setMaxConcurrentOperationCount(std::numeric_limits<int>::max());
  return *queue;
}
OperationQueue& serviceQueue() {
  static OperationQueue& queue = chainQueue("com.korv.service.queue");
  return queue;
}
OperationQueue& logQueue() {
  static OperationQueue& queue = chainQueue("com.korv.log.queue");
  return queue;
}

// A record whose "phonescrip" is missing or not text counts as not owned, so chainCompleted leaves
// the cache alone for it.
bool scripOwnedBy(const KQFChainControl& control, const Value& record) {
  const Value& scrip = platform::get(record, "phonescrip");
  return scrip.is_string() && control.ownsScrip(scrip.get<std::string>());
}

}  // namespace

std::shared_ptr<KQFServiceOperation> KQFServiceOperation::initWithServiceClassNames(std::vector<std::string> classNames,
                                                                                    Value data) {
  auto op = std::shared_ptr<KQFServiceOperation>(new KQFServiceOperation);
  op->setName(joined(classNames, "->"));
  op->classNames_ = std::move(classNames);
  if (data.is_object()) op->operationData_ = std::move(data);
  return op;
}

KQFServiceOperation::~KQFServiceOperation() = default;

Value KQFServiceOperation::operationData() const {
  std::lock_guard lock(mutex_);
  return operationData_;
}

void KQFServiceOperation::setCompletion(Completion completion) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(completion);
}

std::shared_ptr<KQFTimer> KQFServiceOperation::timer() const {
  std::lock_guard lock(mutex_);
  return timer_;
}

void KQFServiceOperation::main() {
  auto self = std::static_pointer_cast<KQFServiceOperation>(shared_from_this());
  const Value stored = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryTimeOutKey);
  double ms = platform::isNumber(stored) ? stored.get<double>() : platform::doubleOf(stored).value_or(0);
  if (!(ms > 0)) ms = kDefaultTimeoutMs;

  auto timer = KQFTimer::make();
  timer->setDuration(ms);
  std::weak_ptr<KQFServiceOperation> weak = self;
  timer->setEvent(self, [weak] {
    if (auto op = weak.lock()) op->cancel();
  });
  auto head = KQFService::serviceLinkedWithClassNames(namesValue(classNames_), networkClass());
  for (auto s = head; s; s = s->next()) s->setChainControl(control_);
  Value data;
  {
    std::lock_guard lock(mutex_);
    timer_ = timer;
    head_ = head;
    data = operationData_;
  }
  timer->startTimer();
  if (head) {
    head->accessServiceWithData(std::move(data), Value::array(),
                                [self](Value d, Value results) { self->chainCompleted(std::move(d), results); });
  }
}

// A cancel from outside takes the same path as the timer, so the caller gets kKQFTimeout in that
// case too.
void KQFServiceOperation::cancel() { timedOut(); }

void KQFServiceOperation::timedOut() {
  // Claiming the answer comes first. If the chain has already claimed it, the scrip cache, the
  // services and the operation's state stay untouched.
  if (!control_->markAnswered()) return;
  // The qualified name reaches the base class. A plain cancel() would dispatch back to this class
  // and end at the claim above, without the base ever being cancelled.
  platform::dispatch::Operation::cancel();
  Value answer = KQFService::codeResult(kKQFTimeout);
  std::shared_ptr<KQFService> head;
  {
    std::lock_guard lock(mutex_);
    // The copying goes both ways: the time-out's fields overwrite those in the chain data, then an
    // "operatortype" already known there is added to the answer.
    for (auto it = answer.begin(); it != answer.end(); ++it) operationData_[it.key()] = it.value();
    if (platform::has(operationData_, "operatortype")) answer["operatortype"] = operationData_["operatortype"];
    head = head_;
  }
  KQFService::deleteScripFromAllDomains();
  // Cancelling happens outside mutex_, which is not recursive: a cancelled request that ended the
  // chain on this thread would enter chainCompleted and lock it again.
  for (auto s = head; s; s = s->next()) s->cancelServiceNetwork();
  finishInMainForResult(answer);
}

void KQFServiceOperation::chainCompleted(Value data, const Value& results) {
  if (auto timer = this->timer()) timer->stopTimer();
  if (!control_->markAnswered()) {
    // The time-out has answered already. Remove the cached scrip only when this chain wrote or used it, so a
    // late chain never takes away the scrip of a newer one.
    const Value persistent = KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary);
    const Value memory = KQFSDKStorage::memoryObjectWithKey(kKQFScripKey);
    if (scripOwnedBy(*control_, persistent) || scripOwnedBy(*control_, memory)) KQFService::deleteScripFromAllDomains();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (data.is_object()) {
      for (auto it = data.begin(); it != data.end(); ++it) operationData_[it.key()] = std::move(it.value());
    }
  }
  Value last = results.is_array() && !results.empty() ? results.back() : Value::object();
  finishInMainForResult(last);
}

// Called just by the side that claimed the answer. It adds the closing stamps and trace id, then
// moves the completion out so that it cannot run twice.
void KQFServiceOperation::finishInMainForResult(const Value& result) {
  Value answer = result.is_object() ? result : Value::object();
  Value data;
  Completion completion;
  {
    std::lock_guard lock(mutex_);
    Value& stamps = operationData_["elapsedTime"];
    // operator[] creates a missing "elapsedTime" as null; push_back needs an array, so any other
    // type is replaced and earlier stamps in an array are kept.
    if (!stamps.is_array()) stamps = Value::array();
    stamps.push_back(KQFService::uptimeStamp());
    operationData_["responseTime"] = KQFService::currentTimestamp();
    const Value& traceId = platform::get(operationData_, "traceId");
    if (!traceId.is_null()) answer["traceId"] = traceId;
    // Copied, not moved, so operationData() still returns the full data after the operation has
    // finished.
    data = operationData_;
    completion = std::move(completion_);
    head_.reset();
  }
  // Worked out before the lambda below moves answer away; afterwards there would be nothing left
  // to judge.
  const bool success = KQFService::isSuccessfulResult(answer);
  auto self = std::static_pointer_cast<KQFServiceOperation>(shared_from_this());
  platform::dispatch::onMain([self, completion = std::move(completion), answer = std::move(answer), success,
                              data = std::move(data)] {
    if (completion) completion(answer, success, data);
    // The operation is asynchronous, so it counts as running until this call. It comes after the
    // completion, and the queue is released when the operation is done.
    self->finish();
  });
}

// --- the chains ------------------------------------------------------------------------------------------

std::string KQFServiceOperation::networkClass() { return kKQFNetworkingName; }

void KQFServiceOperation::performGetPhoneServiceCompletion(Completion completion) {
  performServicesWithNames({kKQFServiceConfigName, kKQFServiceNotifyGetPhoneName}, std::move(completion));
}

void KQFServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, Completion completion) {
  performLoginServiceForType("loginAuth_ios", useGetPhone, Value(), std::move(completion));
}

void KQFServiceOperation::performLoginServiceUseGetPhone(bool useGetPhone, const Value& data, Completion completion) {
  performLoginServiceForType("loginAuth_ios", useGetPhone, data, std::move(completion));
}

void KQFServiceOperation::performLoginServiceForType(const std::string& type, bool useGetPhone, Completion completion) {
  performLoginServiceForType(type, useGetPhone, Value(), std::move(completion));
}

void KQFServiceOperation::performLoginServiceForType(const std::string& type, bool useGetPhone, const Value& data,
                                                     Completion completion) {
  const Value facts = KQFSDKDataSource::networkDiagnoseInfo();
  const bool both = platform::stringOf(platform::get(facts, "networktype")) == "3";
  KQFSDKStorage::setMemoryObject("authz", kKQFMemoryFuncTypeKey);
  Value chainData = data;
  if (chainData.is_object()) {
    // Data handed in comes from an earlier chain (the page's pre-login): the per-call values the facade has
    // just written for this request replace the ones that chain ran with, and this chain gets its own key, ids
    // and time, so that no two requests carry the same AES key, message id or trace id.
    for (const char* key : {kKQFMemoryUserCapaidKey, kKQFMemoryRequestTypeKey, kKQFMemoryFuncTypeKey}) {
      const Value v = KQFSDKStorage::memoryObjectWithKey(key);
      if (!v.is_null()) chainData[key] = v;
    }
    const Value fresh = KQFSDKDataSource::freshChainValues();
    for (auto it = fresh.begin(); it != fresh.end(); ++it) chainData[it.key()] = it.value();
  }
  std::vector<std::string> names{kKQFServiceConfigName};
  if (useGetPhone) {
    names.push_back(kKQFServiceNotifyGetPhoneName);
    if (both) names.push_back(kKQFServiceGetTokenName);
  } else {
    names.push_back(kKQFServiceGetTokenName);
  }
  // A login chain exists to hand out a token: its success without one (the number fetch answered from the
  // cache, or a token answer without a token) is a failure, so that no caller gets a success around an empty
  // token.
  auto guarded = [completion = std::move(completion)](const Value& result, bool success, const Value& data) {
    if (!completion) return;
    if (!success || !KQFService::textOf(platform::get(result, "token")).empty()) return completion(result, success, data);
    Value failure = KQFService::codeResult(kKQFDataParseFailed);
    for (const char* key : {"traceId", "operatortype"}) {
      if (platform::has(result, key)) failure[key] = result[key];
    }
    Value failedData = data;
    if (failedData.is_object()) {
      for (auto it = failure.begin(); it != failure.end(); ++it) failedData[it.key()] = it.value();
    }
    completion(failure, false, failedData);
  };
  performServicesWithNames(names, type, std::move(chainData), std::move(guarded));
}

void KQFServiceOperation::performServicesWithNames(const std::vector<std::string>& names, Completion completion) {
  performServicesWithNames(names, std::string(), Value(), std::move(completion));
}

void KQFServiceOperation::performServicesWithNames(const std::vector<std::string>& names, const std::string& type,
                                                   Completion completion) {
  performServicesWithNames(names, type, Value(), std::move(completion));
}

void KQFServiceOperation::performServicesWithNames(const std::vector<std::string>& names, const std::string& type,
                                                   Value data, Completion completion) {
  auto start = [names, completion = std::move(completion)](Value chainData) {
    auto op = initWithServiceClassNames(names, std::move(chainData));
    op->setCompletion(completion);
    serviceQueue().addOperation(op);
  };
  if (data.is_object()) {
    start(std::move(data));
  } else {
    KQFSDKDataSource::generateDataCompletion(std::move(start));
  }
}

void KQFServiceOperation::performLogServiceWithData(const Value& data, LogCompletion completion) {
  // The operation runs its block once: the block hands its copy of the data to the chain.
  auto op = std::make_shared<platform::dispatch::BlockOperation>([data, completion = std::move(completion)]() mutable {
    auto head = KQFService::serviceLinkedWithClassNames(
        Value::array({kKQFServiceConfigName, kKQFServiceLogReportName}), networkClass());
    if (!head) return;
    head->accessServiceWithData(std::move(data), Value::array(), [completion](Value, Value results) {
      if (!completion) return;
      const Value last = results.is_array() && !results.empty() ? results.back() : Value::object();
      completion(last, KQFService::isSuccessfulResult(last));
    });
  });
  logQueue().addOperation(op);
}

}  // namespace korvanet
