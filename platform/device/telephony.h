// Telephony facts: the SIMs' carriers, the service that carries data, the radio access technology, and
// the cellular-data permission with its one-time notifier. Backed by the current device profile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device/profile.h"
#include "platform/foundation/value.h"

namespace platform::device {

// Radio access technology names, as the platform's constants read.
inline constexpr const char* kRadioGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* kRadioEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* kRadioWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* kRadioHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* kRadioHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* kRadioCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* kRadioCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* kRadioCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* kRadioCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* kRadioEHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* kRadioLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* kRadioNRNSA = "CTRadioAccessTechnologyNRNSA";
inline constexpr const char* kRadioNR = "CTRadioAccessTechnologyNR";

// The service identifier the single-SIM carrier is known by.
inline constexpr const char* kSingleSIMServiceIdentifier = "0000000100000001";

// A snapshot of the telephony network information (CTTelephonyNetworkInfo's role). Each instance reads
// the current profile when made; any thread.
class TelephonyNetworkInfo {
 public:
  TelephonyNetworkInfo();

  // The single-SIM carrier ("subscriberCellularProvider"), or none.
  std::optional<Carrier> subscriberCellularProvider() const;
  // Carriers per service identifier, in the platform's order; services without a SIM are left out.
  std::vector<std::pair<std::string, Carrier>> serviceSubscriberCellularProviders() const;
  // The carrier of service `identifier`, or none.
  std::optional<Carrier> carrierForService(std::string_view identifier) const;
  // The identifier of the service that carries data; empty when none.
  std::string dataServiceIdentifier() const;
  // The carrier of the data service, or none.
  std::optional<Carrier> dataServiceCarrier() const;
  // The single-SIM radio technology ("currentRadioAccessTechnology"); empty when none.
  std::string currentRadioAccessTechnology() const;
  // Radio technology per service, in the platform's order; services without radio are left out.
  std::vector<std::pair<std::string, std::string>> serviceCurrentRadioAccessTechnology() const;
  // A private value read by key (an instance variable's stand-in); null when the profile has none.
  Value privateValue(std::string_view key) const;

 private:
  Profile profile_;
};

// The iOS 12 status bar as its key paths read, or none when there is no status bar.
std::optional<StatusBar> statusBar();

// The cellular-data permission (CTCellularData's role).
class CellularData {
 public:
  using Notifier = std::function<void(CellularDataRestriction)>;
  CellularData();
  ~CellularData();

  // The restriction state now. Any thread.
  CellularDataRestriction restrictedState() const;
  // Sets the notifier: it runs once, later, on a thread of the global queue (never inside this call), with the
  // state at that time. Setting an empty notifier removes a pending one. The object may be released before the call;
  // the notifier still runs once. Any thread.
  void setCellularDataRestrictionDidUpdateNotifier(Notifier notifier);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::device
