// Counters by name (the taps of a login page: "authBtnClick", "authClickSuccess", "authClickFailed").
// Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/value.h"

namespace korvanet {

class KQFStatistics {
 public:
  void increaseForKey(const std::string& key);
  void resetForKey(const std::string& key);
  // Every existing key := 0; the keys stay.
  void resetAllStatistics();
  void removeAllStatistics();
  std::uint64_t statisticsForKey(const std::string& key) const;
  // {key: count as decimal text}.
  platform::Value statisticsResult() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::uint64_t> statistics_;
};

}  // namespace korvanet
