#include "tessel_login_ios_sdk/GetDeviceMsg.h"

#include <net/if.h>

#include <utility>

#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/device/telephony.h"
#include "platform/foundation/value.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"

namespace tessel {
namespace {

namespace dev = platform::device;

// The first group is "0", which matches no carrier prefix, so carrierFromAddress turns this value
// into "UN".
constexpr const char* kNoAddress = "0:0:0:0:0:0:0:0";

struct ModelName {
  const char* machine;
  const char* name;
};

// No identifier appears twice, so the order of rows does not affect the result. Several
// identifiers can share one name, so a name cannot be turned back into an identifier.
constexpr ModelName kModelNames[] = {
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "国行、日版、港行 iPhone 7"},
    {"iPhone9,2", "港行、国行 iPhone 7 Plus"},
    {"iPhone9,3", "美版、台版 iPhone 7"},
    {"iPhone9,4", "美版、台版 iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,4", "iPhone XS Max (China)"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone13,1", "iPhone 12 mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,4", "iPhone 13 mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,7", "iPhone 14"},
    {"iPhone14,8", "iPhone 14 Plus"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPhone15,4", "iPhone 15"},
    {"iPhone15,5", "iPhone 15 Plus"},
    {"iPhone16,1", "iPhone 15 Pro"},
    {"iPhone16,2", "iPhone 15 Pro Max"},
    {"iPad1,1", "iPad"},
    {"iPad1,2", "iPad 3G"},
    {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},
    {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},
    {"iPad2,5", "iPad Mini"},
    {"iPad2,6", "iPad Mini"},
    {"iPad2,7", "iPad Mini"},
    {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},
    {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},
    {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad4,4", "iPad Mini 2"},
    {"iPad4,5", "iPad Mini 2"},
    {"iPad4,6", "iPad Mini 2"},
    {"iPad4,7", "iPad Mini 3"},
    {"iPad4,8", "iPad Mini 3"},
    {"iPad4,9", "iPad Mini 3"},
    {"iPad5,1", "iPad Mini 4"},
    {"iPad5,2", "iPad Mini 4"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"iPad6,3", "iPad Pro 9.7"},
    {"iPad6,4", "iPad Pro 9.7"},
    {"iPad6,7", "Pad Pro 12.9"},
    {"iPad6,8", "Pad Pro 12.9"},
};

}  // namespace

// The match is exact and case-sensitive: "iPhone10,6" gives "iPhone X", while "iPhone10" matches
// no row and comes back unchanged. An empty identifier gives an empty name.
std::string GetDeviceMsg::modelName(std::string_view machine) {
  if (machine.empty()) return std::string(machine);
  for (const auto& entry : kModelNames) {
    if (machine == entry.machine) return entry.name;
  }
  return std::string(machine);
}

std::string GetDeviceMsg::carrierFromAddress(std::string_view preferredAddress) {
  // Without a colon, find gives npos and the whole text becomes the first group, so an IPv4
  // address ends in "UN". "2409:8a00::1" yields "2409" and so "KV". The comparison is
  // case-sensitive and needs lower-case hex digits: "240e" matches, "240E" does not.
  const auto colon = preferredAddress.find(':');
  const std::string_view first = preferredAddress.substr(0, colon);
  if (first == "2409") return "KV";
  if (first == "2408") return "PJ";
  if (first == "240e") return "RZ";
  return "UN";
}

// Codes are compared as text, not as numbers, so the leading zero counts: "01" gives "PJ" but "1"
// gives "UN".
std::string GetDeviceMsg::carrierFromNetworkCode(std::string_view mnc) {
  for (const char* code : {"00", "02", "04", "07", "08"}) {
    if (mnc == code) return "KV";
  }
  for (const char* code : {"01", "06", "09"}) {
    if (mnc == code) return "PJ";
  }
  for (const char* code : {"03", "05", "11"}) {
    if (mnc == code) return "RZ";
  }
  return "UN";
}

std::string GetDeviceMsg::radioClass(std::string_view rat, bool nrKnown) {
  if (rat.empty()) return "notReachable";
  // With nrKnown false, the two NR values match none of the later tests either and end in
  // "Unknow". An empty technology has already left as "notReachable", so the two fallbacks stay
  // distinct.
  if (nrKnown && (rat == dev::kRadioNR || rat == dev::kRadioNRNSA)) return "5G";
  if (rat == dev::kRadioLTE) return "4G";
  for (const char* r : {dev::kRadioWCDMA, dev::kRadioHSDPA, dev::kRadioHSUPA, dev::kRadioCDMAEVDORev0,
                        dev::kRadioCDMAEVDORevA, dev::kRadioCDMAEVDORevB, dev::kRadioEHRPD}) {
    if (rat == r) return "3G";
  }
  for (const char* r : {dev::kRadioEdge, dev::kRadioGPRS, dev::kRadioCDMA1x}) {
    if (rat == r) return "2G";
  }
  return "Unknow";
}

// The same language as "^([01]?\d\d?|2[0-4]\d|25[0-5])(\.([01]?\d\d?|2[0-4]\d|25[0-5])){3}$": four parts of
// one to three ASCII digits whose value is at most 255, leading zeros allowed.
bool GetDeviceMsg::isValidatIP(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    // Reading stops after four digits: enough to see that a part is too long, while value stays at
    // 9999 or less and cannot overflow on a long run of digits.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    // The text may end only straight after a number. "1.2.3." fails on the next pass with no
    // digits, and "1.2.3.4." fails below because a fourth part may not be followed by anything.
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::string GetDeviceMsg::carrier_name() const {
  // On this path the SIM is not consulted: an IPv4 address, or no acceptable address at all, gives
  // "UN".
  if (dev::systemVersionAtLeast("16.4")) return carrierFromAddress(getIPAddress());
  dev::TelephonyNetworkInfo info;
  std::optional<dev::Carrier> carrier;
  if (dev::systemVersionAtLeast("13")) {
    const std::string dataService = info.dataServiceIdentifier();
    // An empty service identifier leaves carrier unset, which the check below reports as "UN".
    if (!dataService.empty()) carrier = info.carrierForService(dataService);
  } else {
    carrier = info.subscriberCellularProvider();
  }
  if (!carrier || carrier->mobileNetworkCode.empty()) return "UN";
  return carrierFromNetworkCode(carrier->mobileNetworkCode);
}

std::string GetDeviceMsg::cellularType() const {
  dev::TelephonyNetworkInfo info;
  std::string rat;
  if (dev::systemVersionAtLeast("12.1")) {
    // The first service the dictionary lists, which need not be the data service on a two-SIM device.
    const auto perService = info.serviceCurrentRadioAccessTechnology();
    // Must come before front(), which is undefined on an empty container.
    if (perService.empty()) return "notReachable";
    rat = perService.front().second;
  } else {
    rat = info.currentRadioAccessTechnology();
  }
  // NR counts as known from 14.1 on, whereas the per-service lookup above already starts at 12.1.
  return radioClass(rat, dev::systemVersionAtLeast("14.1"));
}

std::string GetDeviceMsg::device_model_name() const { return modelName(dev::machine()); }
std::string GetDeviceMsg::device_system_name() const { return dev::systemName(); }
std::string GetDeviceMsg::device_system_version() const { return dev::systemVersion(); }
std::string GetDeviceMsg::device_name() const { return dev::deviceName(); }
std::string GetDeviceMsg::device_model() const { return dev::model(); }
std::string GetDeviceMsg::identifier() const { return dev::advertisingIdentifier(); }

std::optional<std::string> GetDeviceMsg::app_version() const {
  const platform::Value v = dev::mainBundleInfoValue("CFBundleShortVersionString");
  // A missing key and a value of another type both give nothing; an empty string is still returned
  // as a string.
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::map<std::string, std::string>> GetDeviceMsg::getIPAddr() const {
  auto map = platform::net::interfaces().addressesByInterface();
  if (!map || map->empty()) return std::nullopt;
  return map;
}

// Looks up four keys in order of preference, the tunnel before the cellular interface and IPv6
// before IPv4 within each, so a Wi-Fi address such as "en0/ipv4" is not considered. A rejected
// address moves on to the next key: with "fe80::1" under utun0/ipv6 and "2408::5" under the
// cellular IPv6 key, the result is "2408::5", which carrier_name reads as "PJ" on 16.4 and later.
std::string GetDeviceMsg::getIPAddress() const {
  const auto map = getIPAddr();
  if (!map) return kNoAddress;
  const std::string cellular = platform::net::cellularInterfaceName();
  for (const std::string& key :
       {std::string("utun0/ipv6"), std::string("utun0/ipv4"), cellular + "/ipv6", cellular + "/ipv4"}) {
    const auto it = map->find(key);
    if (it == map->end()) continue;
    const std::string_view k(key);
    if (k.ends_with("/ipv6")) {
      if (!it->second.starts_with("fe80")) return it->second;
    } else if (isValidatIP(it->second)) {
      return it->second;
    }
  }
  return kNoAddress;
}

}  // namespace tessel

namespace tessel {

std::string GetDeviceMsg::getNetworkType() const {
  namespace net = platform::net;
  const auto flags = net::reachability().defaultRouteFlags();
  // Unreadable flags count as unreachable, and so does a route that still needs a connection to be
  // established. This test must precede the cellular one, since the cellular flag alone does not
  // mean the route is usable.
  if (!flags || !(*flags & net::kReachabilityReachable) || (*flags & net::kReachabilityConnectionRequired)) {
    return "notReachable";
  }
  // cellularType may itself answer "notReachable" or "Unknow". A reachable route without the
  // cellular flag is reported as "WiFi", whatever carries it.
  if (*flags & net::kReachabilityIsWWAN) return cellularType();
  return "WiFi";
}

}  // namespace tessel
