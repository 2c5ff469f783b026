// The one delivery of a request's outcome to its answer block, shared by both transports: on the main
// queue, the first outcome (answer, error or time-out) runs its record work and the block and sets the
// done-mark; every later outcome finds the mark and does nothing, so no block runs twice and a late answer
// files no record.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorRequestDelivery : public std::enable_shared_from_this<VexorRequestDelivery> {
 public:
  // `doneMark` is the text the mark takes ("VexorURLSessionCallBackDone", "VexorSocketCallBackDone").
  static std::shared_ptr<VexorRequestDelivery> make(VexorResponseBlock block, std::string doneMark);

  // Any thread; runs later on the main queue. Unless delivered: `onDeliver` (the record's updates and
  // filing), then the done-mark, then the block with the given values.
  void deliver(platform::Value answer, platform::Bytes body, platform::net::ResponsePtr response,
               std::optional<platform::Error> error, std::string tag, std::function<void()> onDeliver = {});
  // Any thread; the done-mark ("" until delivered).
  std::string hadCallback() const;
  bool isDelivered() const { return !hadCallback().empty(); }

  // Record work of the delivering event (main queue). An answer with result `result`: total time, "rt", the
  // gateway's "msg" of a failure, "p" emptied on success, the record held back under `reqId` for 30002 and
  // -10020; a failure: total time, "ep" and "rt". Either is then filed when the log level allows.
  static void recordAnswer(const std::shared_ptr<VexorLogEntity>& record, const platform::Value& object,
                           std::int64_t result, const std::string& reqId, const std::string& redirectTag,
                           const std::string& redirectOrder);
  static void recordFailure(const std::shared_ptr<VexorLogEntity>& record, std::int64_t code, const std::string& msg,
                            const std::string& reqId, const std::string& redirectTag,
                            const std::string& redirectOrder);

 private:
  VexorRequestDelivery(VexorResponseBlock block, std::string doneMark)
      : block_(std::move(block)), doneMark_(std::move(doneMark)) {}

  mutable std::mutex mutex_;
  VexorResponseBlock block_;
  std::string doneMark_;
  std::string hadCallback_;
};

}  // namespace razotel
