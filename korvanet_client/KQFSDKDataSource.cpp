#include "korvanet_client/KQFSDKDataSource.h"

#include <mutex>

#include "korvanet_client/KQFNetworkDiagnose.h"
#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"

namespace korvanet {

using platform::Value;

namespace {


// The memory "timeOut" as text when it is a number above 0, else "8000".
std::string timeOutText() {
  // A missing value, a text, zero or a negative number all lead to the default below.
  Value v = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryTimeOutKey);
  if (platform::isNumber(v) && v.get<double>() > 0) return platform::description(v);
  return "8000";
}

// The localised bundle value, else the plain one, as "%@" shows it.
std::string bundleText(std::string_view key) {
  Value v = platform::device::mainBundleLocalizedInfoValue(key);
  // Only a null localised value falls back to the plain one; an empty localised text is kept.
  if (v.is_null()) v = platform::device::mainBundleInfoValue(key);
  return platform::description(v);
}

// ["a", "b"] becomes "a,b". An empty list, or a value that is no list, gives empty text, so
// callers can pass either.
Value joined(const Value& list) {
  std::string out;
  if (platform::isArray(list)) {
    for (auto& a : list) {
      if (!out.empty()) out += ",";
      out += platform::stringOf(a);
    }
  }
  return out;
}

}  // namespace

std::string KQFSDKDataSource::uniqueId() {
  static std::mutex mutex;  // two first uses at once make one id
  std::lock_guard lock(mutex);
  // An empty text or a value of another type counts as missing, and the new id is stored over it.
  // The lock has to span both the read and the write.
  Value stored = KQFSDKStorage::persistentObjectWithKey(kKQFUniqueIdKey, kKQFClassString);
  if (platform::isString(stored) && !platform::stringOf(stored).empty()) return platform::stringOf(stored);
  std::string id = KQFSDKSecure::randomIdWithLength(0);
  KQFSDKStorage::setPersistentObject(id, kKQFUniqueIdKey);
  return id;
}

std::string KQFSDKDataSource::gatewayCertificateHex() {
  return platform::settings::string("korvanet_rsa_public_cert_hex");
}

Value KQFSDKDataSource::deviceInfo() {
  std::string id = uniqueId();
  return Value{{"mobilesystem", "iOS " + platform::device::systemVersion()},
               {"mobilebrand", platform::device::model()},
               {"mobilemodel", platform::device::machine()},
               {"tempPDR", id},
               {"imei", ""},
               {"imsi", ""},
               {"subimsi", ""}};
}

Value KQFSDKDataSource::requestData() {
  Value d = deviceInfo();
  d["AID"] = platform::stringOf(d["tempPDR"]);
  d["smskey"] = "";
  d["loginType"] = "";
  d["timeOut"] = timeOutText();
  d["appName"] = bundleText("CFBundleDisplayName");
  d["appVersion"] = bundleText("CFBundleShortVersionString");
  d["boundid"] = platform::description(platform::device::mainBundleInfoValue("CFBundleIdentifier"));
  d["dev_brand"] = "APPLE";
  d["clientType"] = "iOS";
  d["client_type"] = "1";
  d["is_jail"] = "2";
  d["appid"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryAppIdKey);
  d["appkey"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryAppKeyKey);
  const Value fresh = freshChainValues();
  for (auto it = fresh.begin(); it != fresh.end(); ++it) d[it.key()] = it.value();
  d["sdkver"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemorySDKVersionKey);
  d["sdkVersion"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemorySDKVersionKey);
  d["sdkType"] = "001";
  d["userCapaid"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryUserCapaidKey);
  d["requestType"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryRequestTypeKey);
  d["funcType"] = KQFSDKStorage::memoryObjectWithKey(kKQFMemoryFuncTypeKey);
  d["com.korv.rsa.public"] = gatewayCertificateHex();
  d["KORV-EncryptType"] = "STD";
  d["ver"] = "1.0";
  d["interfacever"] = "1.0";
  return d;
}

Value KQFSDKDataSource::freshChainValues() {
  return Value{{"elapsedTime", Value::array({platform::description(Value(platform::date::systemUptime()))})},
               {"requestTime", platform::date::formatNow(platform::date::kCompactMillis)},
               {"keyid", KQFSDKSecure::randomIdWithLength(0)},
               {"msgid", KQFSDKSecure::randomIdWithLength(0)},
               {"traceId", KQFSDKSecure::randomIdWithLength(0)},
               {"privateKey", KQFSDKSecure::randomIdWithLength(16)}};
}

Value KQFSDKDataSource::networkDiagnoseInfo() {
  KQFNetworkDiagnose diagnose;
  Value ips = ipListInfoWithInterfaceName(platform::net::cellularInterfaceName());
  // The address query gives null when the interface has no address; empty lists then stand in, so
  // the joined texts come out empty.
  Value ipv4 = platform::isDictionary(ips) ? ips["ipv4"] : Value::array();
  Value ipv6 = platform::isDictionary(ips) ? ips["ipv6"] : Value::array();
  std::string ipv6List = platform::stringOf(joined(ipv6));

  std::string name = diagnose.networkCarrierNameWithCellularProviders(diagnose.carrierInfo());
  // Must be noted before the next line, which replaces "--" with a name taken from the address.
  bool operatorNull = name == "--";
  // The list is one comma-joined text, so the prefix of its first address decides:
  // "2409:...,240e:..." gives "Korvanet". Without addresses the name becomes "未知", and its
  // operator type "0".
  if (name == "--" || name == "未知") name = KQFNetworkDiagnose::privateIPv6ToCarrierName(ipv6List);
  std::string operatorType = KQFNetworkDiagnose::carrierConvertWithString(name, 0);

  auto technologies = diagnose.generationInfo();
  auto it = technologies.find(diagnose.cellularProviderIdentifier());
  // No entry under the data SIM's key leaves the technology empty, which converts to the class
  // "0".
  std::string technology = it == technologies.end() ? std::string() : it->second;

  bool cellOpened = isCellOpenedWithPrivateInfo(ips);
  std::string networkType = diagnose.reachableType();
  // "3" means both at once: the host is reached by something other than cellular while the
  // cellular interface also has an address. A plain "1" stays as it is, and "is_wifi" below is "1"
  // for "2" and "3" alike.
  if (cellOpened && networkType == "2") networkType = "3";

  // "cellOpened" and "wapCarrier" are booleans here, while the other members are text.
  return Value{{"networkClass", KQFNetworkDiagnose::generationConvertWithString(technology)},
               {"networkClassDetail", technology},
               {"operatorName", name},
               {"operatortype", operatorType},
               {"networktype", networkType},
               {"is_wifi", (networkType == "2" || networkType == "3") ? "1" : "0"},
               {"cellOpened", cellOpened},
               {"wapCarrier", operatorType != "1"},
               {"ipv4_list", joined(ipv4)},
               {"ipv6_list", ipv6List},
               {"operatornull", operatorNull ? "1" : "0"}};
}

void KQFSDKDataSource::generateDataCompletion(std::function<void(Value)> completion) {
  if (!completion) return;
  // Shared, because the lambda's own captures are const and the network facts still have to be
  // written into the dictionary there.
  auto data = std::make_shared<Value>(requestData());
  platform::dispatch::onMain([data, completion = std::move(completion)] {
    Value network = networkDiagnoseInfo();
    for (auto& [k, v] : network.items()) (*data)[k] = v;
    completion(*data);
  });
}

Value KQFSDKDataSource::ipInfo() {
  Value out = Value::object();
  auto addresses = platform::net::interfaces().addresses();
  if (!addresses) return out;
  for (auto& a : *addresses) {
    out[a.name + "/" + (a.isIPv4() ? "ipv4" : "ipv6")] = a.address;
  }
  return out;
}

Value KQFSDKDataSource::ipListInfoWithInterfaceName(std::optional<std::string_view> name) {
  auto addresses = platform::net::interfaces().addresses();
  if (!addresses) return nullptr;
  Value v4 = Value::array(), v6 = Value::array();
  for (auto& a : *addresses) {
    // Without a name no address is skipped, and the lists cover all interfaces.
    if (name && a.name != *name) continue;
    (a.isIPv4() ? v4 : v6).push_back(a.address);
  }
  // One family is enough for a dictionary, with the other list left empty; null is kept for no
  // address at all.
  if (v4.empty() && v6.empty()) return nullptr;
  return Value{{"ipv4", v4}, {"ipv6", v6}};
}

bool KQFSDKDataSource::isCellOpenedWithPrivateInfo(const Value& info) {
  // The null that the address query returns for no addresses ends here as "not opened".
  if (!platform::isDictionary(info)) return false;
  for (auto& [k, v] : info.items()) {
    if (platform::isArray(v) && !v.empty()) return true;
  }
  return false;
}

}  // namespace korvanet
