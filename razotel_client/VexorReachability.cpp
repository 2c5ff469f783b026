/*
 * Turns the current radio technology into a small class number and that number into a network
 * text, reading the device anew at each call. A system before 7 and a missing technology both give
 * -1 and so "unknown", while class 2 has no case of its own and falls to "null".
 */
#include "razotel_client/VexorReachability.h"

#include "platform/device/device.h"
#include "platform/device/telephony.h"

namespace razotel {

int VexorReachability::accessTypeForString(std::string_view t) {
  namespace d = platform::device;
  if (t == d::kRadioLTE) return 0;
  // Before 14.1 the two NR texts match none of the lists and end as kOtherTechnology.
  if (platform::device::systemVersionAtLeast("14.1") &&
      (t == "CTRadioAccessTechnologyNRNSA" || t == "CTRadioAccessTechnologyNR")) {
    return 0;
  }
  if (t == d::kRadioHSDPA || t == d::kRadioWCDMA || t == d::kRadioHSUPA || t == d::kRadioCDMAEVDORev0 ||
      t == d::kRadioCDMAEVDORevA || t == d::kRadioCDMAEVDORevB || t == d::kRadioEHRPD) {
    return 1;
  }
  if (t == d::kRadioEdge || t == d::kRadioGPRS || t == d::kRadioCDMA1x) return 3;
  return kOtherTechnology;
}

int VexorReachability::currentWWANtype() {
  if (platform::device::systemVersionBelow("7")) return -1;
  const std::string technology = platform::device::TelephonyNetworkInfo().currentRadioAccessTechnology();
  if (technology.empty()) return kNoTechnology;
  return accessTypeForString(technology);
}

std::string VexorReachability::WWANType() {
  switch (currentWWANtype()) {
    case 0: return "4G";
    case 1: return "3G";
    case 3: return "2G";
    case -1: return "unknown";
    default: return "null";
  }
}

}  // namespace razotel
