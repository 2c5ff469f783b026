/*
 * Turns telephony, reachability and address facts into the short text codes used in requests.
 * carrierInfo and generationInfo build maps by service key, and cellularProviderIdentifier
 * supplies the key that picks the data SIM's entry out of them. The system version read in the
 * constructor decides which telephony queries run. The static helpers work on text alone and need
 * no instance, so a carrier can be named from an address when the SIM gives no name. What can't be
 * determined comes back as "0", the unknown name or empty text, not as an error.
 */
#include "korvanet_client/KQFNetworkDiagnose.h"

#include <array>
#include <utility>

#include "platform/device/device.h"
#include "platform/foundation/settings.h"
#include "platform/net/reachability.h"

namespace korvanet {

namespace pd = platform::device;
namespace pn = platform::net;
using platform::Value;

namespace {

constexpr const char* kUnknown = "未知";
constexpr const char* kSingleKey = pd::kSingleSIMServiceIdentifier;

// code <-> the carriers' short names.
constexpr std::array<std::pair<const char*, const char*>, 4> kOperators{{
    {"-1", "--"}, {"1", "Korvanet"}, {"2", "Pelunet"}, {"3", "Razotel"}}};

// substr cuts at the end of a shorter text, so "24" against "2409" compares unequal instead of
// reading past the end.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A private per-service value: text (the carrier name) or a carrier record.
std::optional<pd::Carrier> carrierFromPrivate(const Value& v) {
  // Plain text has no country code to offer, so it is accepted without one; a dictionary that
  // lacks the code is dropped below.
  if (platform::isString(v)) return pd::Carrier{.carrierName = platform::stringOf(v), .isoCountryCode = ""};
  if (!platform::isDictionary(v)) return std::nullopt;
  pd::Carrier c;
  c.carrierName = platform::stringOf(platform::get(v, "carrierName"));
  c.mobileCountryCode = platform::stringOf(platform::get(v, "mobileCountryCode"));
  c.mobileNetworkCode = platform::stringOf(platform::get(v, "mobileNetworkCode"));
  c.isoCountryCode = platform::stringOf(platform::get(v, "isoCountryCode"));
  if (c.isoCountryCode.empty()) return std::nullopt;
  return c;
}

}  // namespace

KQFNetworkDiagnose::KQFNetworkDiagnose()
    : osVersion_(pd::systemVersion()),
      reachabilityHost_(platform::settings::string("korvanet_reachability_host", "www.korv.test")) {}

std::string KQFNetworkDiagnose::reachableType() const {
  // A host without flags is treated like one whose flags are all clear: no network.
  pn::ReachabilityFlags flags = pn::reachability().hostFlags(reachabilityHost_).value_or(0);
  if (flags == 0) return "0";
  bool reachable = flags & pn::kReachabilityReachable;
  bool required = flags & pn::kReachabilityConnectionRequired;
  // A required connection still counts as reachable when it comes up by itself on traffic or on
  // demand. Reachable + required + on demand gives "2" (or "1" over cellular), while intervention
  // required on top of these gives "0".
  bool automatic = (flags & (pn::kReachabilityConnectionOnTraffic | pn::kReachabilityConnectionOnDemand)) &&
                   !(flags & pn::kReachabilityInterventionRequired);
  if (reachable && (!required || automatic)) return (flags & pn::kReachabilityIsWWAN) ? "1" : "2";
  return "0";
}

KQFNetworkDiagnose::CellularProviders KQFNetworkDiagnose::carrierInfo() const {
  std::map<std::string, pd::Carrier> providers;
  if (auto single = telephonyNetworkInfo_.subscriberCellularProvider(); single && !single->isoCountryCode.empty()) {
    providers[kSingleKey] = *single;
  }
  // Runs after the single-SIM query, so a per-service entry under the same key replaces the one
  // stored above.
  if (pd::compareVersions(osVersion_, "12.0") >= 0) {
    auto services = telephonyNetworkInfo_.serviceSubscriberCellularProviders();
    // The private value is read only when the public query returns no entries; entries that all
    // lack a country code don't lead to it.
    if (!services.empty()) {
      for (auto& [key, carrier] : services) {
        if (!carrier.isoCountryCode.empty()) providers[key] = carrier;
      }
    } else {
      Value hidden = telephonyNetworkInfo_.privateValue("_serviceSubscriberCellularProvider");
      if (platform::isDictionary(hidden)) {
        for (auto& [key, v] : hidden.items()) {
          if (auto carrier = carrierFromPrivate(v)) providers[key] = *carrier;
        }
      }
    }
  }
  // The optional is filled even when no carrier was found: the caller then gets an empty map, not
  // nullopt.
  return providers;
}

std::map<std::string, std::string> KQFNetworkDiagnose::generationInfo() const {
  std::map<std::string, std::string> technologies;
  if (auto current = telephonyNetworkInfo_.currentRadioAccessTechnology(); !current.empty()) {
    technologies[kSingleKey] = current;
  }
  if (pd::compareVersions(osVersion_, "12.0") >= 0) {
    auto services = telephonyNetworkInfo_.serviceCurrentRadioAccessTechnology();
    if (!services.empty()) {
      // Copied without a filter, unlike the carriers, so an empty technology here replaces the
      // single-SIM one under the same key.
      for (auto& [key, technology] : services) technologies[key] = technology;
    } else {
      Value hidden = telephonyNetworkInfo_.privateValue("_serviceCurrentRadioAccessTechnology");
      if (platform::isDictionary(hidden)) {
        for (auto& [key, v] : hidden.items()) {
          if (platform::isString(v)) technologies[key] = platform::stringOf(v);
        }
      }
    }
  }
  return technologies;
}

std::string KQFNetworkDiagnose::cellularProviderIdentifier() const {
  if (pd::compareVersions(osVersion_, "13.0") >= 0) {
    std::string id = telephonyNetworkInfo_.dataServiceIdentifier();
    if (!id.empty()) return id;
  }
  return kSingleKey;
}

std::string KQFNetworkDiagnose::networkCarrierNameWithCellularProviders(const CellularProviders& providers) const {
  if (!providers) return kUnknown;
  const pd::Carrier* carrier = nullptr;
  // A lone entry is used whatever its key. With two, the data SIM's key decides, and with none or
  // more than two the pointer stays null and the unknown name is returned.
  if (providers->size() == 1) {
    carrier = &providers->begin()->second;
  } else if (providers->size() == 2) {
    std::string key = pd::compareVersions(osVersion_, "13.0") >= 0 ? cellularProviderIdentifier() : kSingleKey;
    auto it = providers->find(key);
    if (it != providers->end()) carrier = &it->second;
  }
  if (!carrier || carrier->carrierName.empty()) return kUnknown;
  return carrier->carrierName;
}

bool KQFNetworkDiagnose::isKorvanetPrivateIPv6(std::string_view ipv6) { return startsWith(ipv6, "2409"); }
bool KQFNetworkDiagnose::isPelunetPrivateIPv6(std::string_view ipv6) { return startsWith(ipv6, "2408"); }
bool KQFNetworkDiagnose::isCellularProvidersPrivateIPv6(std::string_view ipv6) {
  return !ipv6.empty() && (startsWith(ipv6, "2408") || startsWith(ipv6, "2409") || startsWith(ipv6, "240e"));
}

std::string KQFNetworkDiagnose::privateIPv6ToCarrierName(std::string_view ipv6) {
  // This test lets through just the three known prefixes, which is why the last return needs no
  // test of its own: "240e" is all that is left.
  if (!isCellularProvidersPrivateIPv6(ipv6)) return kUnknown;
  if (isKorvanetPrivateIPv6(ipv6)) return "Korvanet";
  if (isPelunetPrivateIPv6(ipv6)) return "Pelunet";
  return "Razotel";
}

std::string KQFNetworkDiagnose::carrierConvertWithString(std::optional<std::string_view> text, int option) {
  if (!text) return {};
  if (option == 0) {
    // The first match in table order wins and may lie anywhere in the text, so "中国Korvanet" gives
    // "1" just as "Korvanet" does.
    for (auto& [code, name] : kOperators) {
      if (text->find(name) != std::string_view::npos) return code;
    }
    return "0";
  }
  if (option == 1) {
    for (auto& [code, name] : kOperators) {
      if (*text == code) return std::string("中国") + name;
    }
    return kUnknown;
  }
  return {};
}

std::string KQFNetworkDiagnose::generationConvertWithString(std::optional<std::string_view> technology) {
  if (!technology) return {};
  // Rows with fewer than seven names are filled up with null pointers, hence the null test before
  // the comparison below.
  static const std::array<std::pair<const char*, std::array<const char*, 7>>, 4> kGenerations{{
      {"1", {pd::kRadioEdge, pd::kRadioGPRS, pd::kRadioCDMA1x}},
      {"2",
       {pd::kRadioHSDPA, pd::kRadioWCDMA, pd::kRadioHSUPA, pd::kRadioCDMAEVDORev0, pd::kRadioCDMAEVDORevA,
        pd::kRadioCDMAEVDORevB, pd::kRadioEHRPD}},
      {"3", {pd::kRadioLTE}},
      {"4", {"CTRadioAccessTechnologyNRNSA", "CTRadioAccessTechnologyNR"}},
  }};
  for (auto& [code, names] : kGenerations) {
    for (const char* name : names) {
      if (name && *technology == name) return code;
    }
  }
  return "0";
}

}  // namespace korvanet
