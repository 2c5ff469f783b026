#include "platform/device/telephony.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace platform::device {

TelephonyNetworkInfo::TelephonyNetworkInfo() : profile_(current()) {}

std::optional<Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const { return profile_.subscriberCarrier; }

std::vector<std::pair<std::string, Carrier>> TelephonyNetworkInfo::serviceSubscriberCellularProviders() const {
  std::vector<std::pair<std::string, Carrier>> out;
  for (const auto& s : profile_.services) {
    if (s.carrier) out.emplace_back(s.identifier, *s.carrier);
  }
  return out;
}

std::optional<Carrier> TelephonyNetworkInfo::carrierForService(std::string_view identifier) const {
  for (const auto& s : profile_.services) {
    // The first match decides: a matching service without a carrier yields none, and later
    // duplicates are not searched.
    if (s.identifier == identifier) return s.carrier;
  }
  return std::nullopt;
}

std::string TelephonyNetworkInfo::dataServiceIdentifier() const { return profile_.dataServiceIdentifier; }

std::optional<Carrier> TelephonyNetworkInfo::dataServiceCarrier() const {
  // Without this check, an empty identifier could match a service whose own identifier is empty.
  if (profile_.dataServiceIdentifier.empty()) return std::nullopt;
  return carrierForService(profile_.dataServiceIdentifier);
}

std::string TelephonyNetworkInfo::currentRadioAccessTechnology() const {
  return profile_.currentRadioAccessTechnology;
}

std::vector<std::pair<std::string, std::string>> TelephonyNetworkInfo::serviceCurrentRadioAccessTechnology() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : profile_.services) {
    if (!s.radioAccessTechnology.empty()) out.emplace_back(s.identifier, s.radioAccessTechnology);
  }
  return out;
}

Value TelephonyNetworkInfo::privateValue(std::string_view key) const { return get(profile_.privateValues, key); }

std::optional<StatusBar> statusBar() { return current().statusBar; }

struct CellularData::State {
  std::mutex mutex;
  Notifier notifier;
  // Tells each thread whether its notifier is still the latest: set A (1), then B (2), and A's
  // thread sees 2 != 1 and leaves.
  std::uint64_t generation = 0;
};

CellularData::CellularData() : state_(std::make_shared<State>()) {}
CellularData::~CellularData() = default;

CellularDataRestriction CellularData::restrictedState() const { return current().cellularDataRestriction; }

void CellularData::setCellularDataRestrictionDidUpdateNotifier(Notifier notifier) {
  std::uint64_t generation;
  {
    std::lock_guard lock(state_->mutex);
    state_->notifier = std::move(notifier);
    generation = ++state_->generation;
    if (!state_->notifier) return;
  }
  // The platform reports on a thread of its own: one of the global queue's (a report per call must not start a
  // thread each time); the state keeps itself alive until then.
  dispatch::globalQueue().async([state = state_, generation] {
    Notifier n;
    {
      std::lock_guard lock(state->mutex);
      if (state->generation != generation) return;  // replaced or removed meanwhile
      n = std::move(state->notifier);
      state->notifier = nullptr;
    }
    if (n) n(current().cellularDataRestriction);
  });
}

}  // namespace platform::device
