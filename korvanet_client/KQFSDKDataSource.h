// The common request data every Korvanet service chain starts from: device and app facts, identifiers made
// fresh for the chain, the registered credentials and per-call values of the memory store, the fixed protocol
// values, and the network facts of the moment (carrier, radio, network type, cellular addresses).
// Class methods; requestData on any thread, the network facts of generateDataCompletion on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace korvanet {

class KQFSDKDataSource {
 public:
  // The device, app, identifier, credential and protocol fields (a dictionary).
  static platform::Value requestData();
  // What every chain makes fresh when it starts: its ids ("keyid", "msgid", "traceId"), its AES key
  // ("privateKey"), its request time and its first uptime stamp ("elapsedTime"). Part of requestData; a chain
  // started with data handed in lays these over it.
  static platform::Value freshChainValues();
  // The network facts: "networkClass" ... "operatornull".
  static platform::Value networkDiagnoseInfo();
  // requestData made here, then on the main thread (at once when already there) the network facts added and
  // `completion` called once with the whole dictionary.
  static void generateDataCompletion(std::function<void(platform::Value)> completion);

  // {"mobilesystem", "mobilebrand", "mobilemodel", "tempPDR", "imei", "imsi", "subimsi"}.
  static platform::Value deviceInfo();
  // The device's random id: the persistent "com.korv.unique.id", made and stored on first use.
  static std::string uniqueId();
  // "<interface>/ipv4" or "<interface>/ipv6" -> address for every interface that is up (the last one wins).
  static platform::Value ipInfo();
  // {"ipv4": [...], "ipv6": [...]} of one interface (of all of them for nothing); null when none has one.
  static platform::Value ipListInfoWithInterfaceName(std::optional<std::string_view> name);
  // True when any list of that dictionary is not empty.
  static bool isCellOpenedWithPrivateInfo(const platform::Value& info);
  // The gateway certificate (hexadecimal DER) of the setting "korvanet_rsa_public_cert_hex".
  static std::string gatewayCertificateHex();
};

}  // namespace korvanet
