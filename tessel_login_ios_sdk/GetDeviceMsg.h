// Device facts of the aggregator layer: the SIM's carrier, the radio technology, the device's marketing
// name, system and app versions, and the address facts carrier detection relies on. Every fact is read
// afresh from platform/device and platform/net; nothing is cached. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

class GetDeviceMsg {
 public:
  // Operator code of the SIM: "KV", "PJ", "RZ" or "UN". From 16.4 on, the preferred address's first group
  // decides; before it, the data service's mobile network code.
  std::string carrier_name() const;
  // "5G", "4G", "3G", "2G", "Unknow" or "notReachable".
  std::string cellularType() const;
  // The marketing name of the machine identifier (the identifier itself when unknown).
  std::string device_model_name() const;
  std::string device_system_name() const;
  std::string device_system_version() const;
  // The host app's "CFBundleShortVersionString"; nothing when its bundle has none.
  std::optional<std::string> app_version() const;
  std::string device_name() const;
  std::string device_model() const;
  std::string identifier() const;  // advertising identifier

  // Interface addresses of interfaces that are up: "<name>/ipv4" or "<name>/ipv6" -> presentation form;
  // a later address of an interface and family replaces an earlier one, except that a link-local IPv6
  // address never replaces a global one. Nothing when empty or unreadable.
  std::optional<std::map<std::string, std::string>> getIPAddr() const;
  // The first acceptable of utun0/ipv6, utun0/ipv4, pdp_ip0/ipv6, pdp_ip0/ipv4 (IPv6 not link-local
  // "fe80", IPv4 valid), else "0:0:0:0:0:0:0:0".
  std::string getIPAddress() const;
  // Four dotted decimal parts 0-255, one to three digits each (leading zeros allowed).
  static bool isValidatIP(std::string_view text);
  // "notReachable", the cellular type when the default route is cellular, else "WiFi".
  std::string getNetworkType() const;

  // Pure pieces of the rules above, for callers that already hold the inputs.
  static std::string carrierFromAddress(std::string_view preferredAddress);
  static std::string carrierFromNetworkCode(std::string_view mobileNetworkCode);
  static std::string radioClass(std::string_view radioAccessTechnology, bool nrKnown);
  static std::string modelName(std::string_view machine);
};

}  // namespace tessel
