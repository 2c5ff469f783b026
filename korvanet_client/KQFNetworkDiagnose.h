// The network facts of the moment for the Korvanet client: the SIMs' carriers and radio technologies from the
// telephony service (the data SIM on dual-SIM devices), the carrier guessed from a cellular IPv6 address, and
// the network type from the reachability of a public host (the setting "korvanet_reachability_host").
// Made fresh for each use; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device/profile.h"
#include "platform/device/telephony.h"
#include "platform/foundation/value.h"

namespace korvanet {

class KQFNetworkDiagnose {
 public:
  // Service key -> carrier; nothing stands for "not a dictionary".
  using CellularProviders = std::optional<std::map<std::string, platform::device::Carrier>>;

  KQFNetworkDiagnose();

  // "0" no network, "1" cellular, "2" reachable otherwise.
  std::string reachableType() const;
  // Carriers with an ISO country code by service key: the single-SIM one under "0000000100000001", and from
  // system 12.0 on the per-service ones (or those of the private "_serviceSubscriberCellularProvider").
  CellularProviders carrierInfo() const;
  // Radio technology by service key, in the same way.
  std::map<std::string, std::string> generationInfo() const;
  // The data SIM's service key: from 13.0 on the data service identifier when set, else "0000000100000001".
  std::string cellularProviderIdentifier() const;
  // The carrier name of one entry, or of the data SIM's of two; "未知" otherwise.
  std::string networkCarrierNameWithCellularProviders(const CellularProviders& providers) const;
  // "Korvanet" for "2409...", "Pelunet" for "2408...", "Razotel" for "240e...", else "未知".
  static std::string privateIPv6ToCarrierName(std::string_view ipv6);
  static bool isCellularProvidersPrivateIPv6(std::string_view ipv6);
  static bool isKorvanetPrivateIPv6(std::string_view ipv6);
  static bool isPelunetPrivateIPv6(std::string_view ipv6);

  // Option 0: the code ("-1", "1", "2", "3") of the first operator name contained in `text`, "0" when none.
  // Option 1: "中国" + the name of code `text` ("未知" for an unknown code). Nothing -> "", another option -> "".
  static std::string carrierConvertWithString(std::optional<std::string_view> text, int option);
  // "1" 2G, "2" 3G, "3" LTE, "4" NR, "0" anything else; "" for nothing.
  static std::string generationConvertWithString(std::optional<std::string_view> technology);

  const std::string& osVersion() const { return osVersion_; }

 private:
  std::string osVersion_;
  platform::device::TelephonyNetworkInfo telephonyNetworkInfo_;
  std::string reachabilityHost_;
};

}  // namespace korvanet
