/*
 * Reduces the competing outcomes of one request to a single call of its block and completes the
 * log record of the winning outcome. deliver queues each outcome on the main queue, where the
 * first to run takes the block under the mutex, then runs the record work and the block.
 * recordAnswer and recordFailure supply that record work: they complete the record, file it if the
 * level allows, and last release a held-back record once its redirects have ended.
 */
#include "razotel_client/VexorRequestDelivery.h"

#include "platform/dispatch/dispatch.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorResultCodes.h"

namespace razotel {

std::shared_ptr<VexorRequestDelivery> VexorRequestDelivery::make(VexorResponseBlock block, std::string doneMark) {
  // std::make_shared could not reach the private constructor. The object must be owned by a
  // shared_ptr, because deliver calls shared_from_this.
  return std::shared_ptr<VexorRequestDelivery>(new VexorRequestDelivery(std::move(block), std::move(doneMark)));
}

void VexorRequestDelivery::deliver(platform::Value answer, platform::Bytes body, platform::net::ResponsePtr response,
                                   std::optional<platform::Error> error, std::string tag,
                                   std::function<void()> onDeliver) {
  // The queued task keeps the object alive, so a transport may drop its own pointer before the
  // main queue gets to it.
  auto self = shared_from_this();
  platform::dispatch::mainQueue().async([self, answer = std::move(answer), body = std::move(body),
                                         response = std::move(response), error = std::move(error),
                                         tag = std::move(tag), onDeliver = std::move(onDeliver)] {
    VexorResponseBlock block;
    {
      // Check and mark form one step on the main queue.
      std::lock_guard lock(self->mutex_);
      if (!self->hadCallback_.empty()) return;
      // Set before onDeliver and the block run, so hadCallback already reads as delivered inside
      // both.
      self->hadCallback_ = self->doneMark_;
      block = std::move(self->block_);
      self->block_ = nullptr;
    }
    // Both calls are made outside the lock, so they may ask hadCallback without blocking on the
    // mutex.
    if (onDeliver) onDeliver();
    if (block) block(answer, body, response, error, tag);
  });
}

namespace {

// A redirect that ends its pre-login (any but the failed first of two) releases the record held back for
// it, whatever it answered and whatever the level: at level "OFF" nothing is filed, and a -10020 answer
// of a redirect is not filed either, so filing cannot be what releases it.
void releaseHeldBack(std::int64_t rt, const std::string& reqId, const std::string& redirectTag,
                     const std::string& redirectOrder) {
  if (redirectTag.empty()) return;
  // A first redirect that ends with 80000 returns here and leaves the record for the second, which
  // then releases it whatever its own result.
  if (redirectOrder == VexorAPILog::kFirstRedirect && rt != 0) return;
  VexorAPIDC::removeLgEtyfk(reqId);
}

}  // namespace

void VexorRequestDelivery::recordAnswer(const std::shared_ptr<VexorLogEntity>& record, const platform::Value& object,
                                        std::int64_t result, const std::string& reqId, const std::string& redirectTag,
                                        const std::string& redirectOrder) {
  if (!record) return;
  record->markEnd();
  record->setRt(result);
  if (result != 0) {
    const platform::Value& msg = platform::get(object, "msg");
    record->setMsg(msg.is_null() ? std::string() : platform::description(msg));
    // With an empty redirectTag the record stays stored, since releaseHeldBack returns at once; a
    // redirect that ends the chain drops it again below.
    if (result == kVexorRedirect || result == kVexorHeldBack) VexorAPIDC::setLgEty(record, reqId);
  } else {
    record->setErrorParams("");
  }
  if (VexorAPILog::levelAllows(result == 0)) {
    VexorAPILog::fileTransportRecord(reqId, record, redirectTag, redirectOrder);
  }
  releaseHeldBack(result, reqId, redirectTag, redirectOrder);
}

void VexorRequestDelivery::recordFailure(const std::shared_ptr<VexorLogEntity>& record, std::int64_t code,
                                         const std::string& msg, const std::string& reqId,
                                         const std::string& redirectTag, const std::string& redirectOrder) {
  if (!record) return;
  record->markEnd();
  record->setEp(msg);
  record->setRt(code);
  if (VexorAPILog::levelAllows(false)) VexorAPILog::fileTransportRecord(reqId, record, redirectTag, redirectOrder);
  releaseHeldBack(code, reqId, redirectTag, redirectOrder);
}

std::string VexorRequestDelivery::hadCallback() const {
  std::lock_guard lock(mutex_);
  return hadCallback_;
}

}  // namespace razotel
