/*
 * Counts events in one map whose reads and writes each hold the same lock, so a result is a
 * consistent snapshot.
 */
#include "korvanet_client/service/KQFStatistics.h"

namespace korvanet {

void KQFStatistics::increaseForKey(const std::string& key) {
  std::lock_guard lock(lock_);
  // A new key starts at 0, so its first increase gives 1.
  ++statistics_[key];
}

void KQFStatistics::resetForKey(const std::string& key) {
  std::lock_guard lock(lock_);
  // This also creates an unknown key, which then appears in statisticsResult as "0".
  statistics_[key] = 0;
}

void KQFStatistics::resetAllStatistics() {
  std::lock_guard lock(lock_);
  for (auto& [key, count] : statistics_) count = 0;
}

void KQFStatistics::removeAllStatistics() {
  std::lock_guard lock(lock_);
  statistics_.clear();
}

std::uint64_t KQFStatistics::statisticsForKey(const std::string& key) const {
  std::lock_guard lock(lock_);
  // find, unlike operator[], does not add the key being asked about.
  auto it = statistics_.find(key);
  return it == statistics_.end() ? 0 : it->second;
}

platform::Value KQFStatistics::statisticsResult() const {
  std::lock_guard lock(lock_);
  platform::Value out = platform::Value::object();
  for (const auto& [key, count] : statistics_) out[key] = std::to_string(count);
  return out;
}

}  // namespace korvanet
