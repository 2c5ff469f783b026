/*
 * Builds the log record and guards its fields with one mutex per record. Each accessor locks by
 * itself, so reading several fields in a row is not one consistent snapshot.
 */
#include "razotel_client/VexorLogEntity.h"

#include <cmath>

#include "platform/foundation/date.h"

namespace razotel {

std::shared_ptr<VexorLogEntity> VexorLogEntity::make() {
  auto e = std::make_shared<VexorLogEntity>();
  // One clock reading feeds both fields, so the number and the text name the same moment.
  const double now = platform::date::now();
  e->beginRequestTime_ = std::floor(now * 1000.0);
  e->date_ = platform::date::format(now, platform::date::kDateTimeMillis);
  return e;
}

// Getters return a copy made under the lock, so no caller holds a reference into guarded state.
#define VEXOR_FIELD(Type, getter, setter, member)            \
  Type VexorLogEntity::getter() const {                      \
    std::lock_guard lock(mutex_);                            \
    return member;                                           \
  }                                                          \
  void VexorLogEntity::setter(Type v) {                      \
    std::lock_guard lock(mutex_);                            \
    member = std::move(v);                                   \
  }

VEXOR_FIELD(double, beginRequestTime, setBeginRequestTime, beginRequestTime_)
VEXOR_FIELD(double, totalTime, setTotalTime, totalTime_)
VEXOR_FIELD(std::string, ep, setEp, ep_)
VEXOR_FIELD(std::int64_t, rt, setRt, rt_)
VEXOR_FIELD(std::string, date, setDate, date_)
VEXOR_FIELD(std::string, errorParams, setErrorParams, errorParams_)
VEXOR_FIELD(std::string, msg, setMsg, msg_)
VEXOR_FIELD(std::string, api, setApi, api_)

#undef VEXOR_FIELD

void VexorLogEntity::markEnd() {
  // Uses the members directly, since the accessors would lock this non-recursive mutex again. With
  // a start of 5000 and a clock at 5.2507 s, the difference 250.7 is stored as 250.
  std::lock_guard lock(mutex_);
  totalTime_ = std::floor(platform::date::now() * 1000.0 - beginRequestTime_);
}

}  // namespace razotel
