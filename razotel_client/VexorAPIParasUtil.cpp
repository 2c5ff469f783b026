/*
 * Gathers what the client reports about the device and its network, and converts values between
 * JSON, log and gateway forms. The SIM's carrier becomes an operator digit, and the default route
 * becomes a network name and then an online-type code. Error texts become numeric codes, and
 * dictionaries become compact JSON. The log level and two gateway values are filtered here before
 * they reach the user defaults or VexorAPIDC, where later requests and log entries find them.
 * VexorAPILog calls back into this class for its base fields, so the two depend on each other.
 */
#include "razotel_client/VexorAPIParasUtil.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/device/device.h"
#include "platform/device/telephony.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorReachability.h"
#include "razotel_client/VexorTimeStamp.h"

namespace razotel {
namespace {

using platform::Value;
using platform::device::Carrier;

// One marketing name with the machine identifiers that share it.
struct ModelRow {
  const char* name;
  std::vector<const char*> machines;
};

const std::vector<ModelRow>& modelTable() {
  static const std::vector<ModelRow> rows = {
      {"iPhone 5c", {"iPhone5,3", "iPhone5,4"}},
      {"iPhone 5s", {"iPhone6,1", "iPhone6,2"}},
      {"iPhone 6 Plus", {"iPhone7,1"}},
      {"iPhone 6", {"iPhone7,2"}},
      {"iPhone 6s", {"iPhone8,1"}},
      {"iPhone 6s Plus", {"iPhone8,2"}},
      {"iPhone SE", {"iPhone8,4"}},
      {"iPhone 7", {"iPhone9,1"}},
      {"iPhone 7 Plus", {"iPhone9,2"}},
      {"iPhone 8", {"iPhone10,1", "iPhone10,4"}},
      {"iPhone 8 Plus", {"iPhone10,2", "iPhone10,5"}},
      {"iPhone X", {"iPhone10,3", "iPhone10,6"}},
      {"iPhone XS", {"iPhone11,2"}},
      {"iPhone XS Max", {"iPhone11,4", "iPhone11,6"}},
      {"iPhone XR", {"iPhone11,8"}},
      {"iPhone 11", {"iPhone12,1"}},
      {"iPhone 11 Pro", {"iPhone12,3"}},
      {"iPhone 11 Pro Max", {"iPhone12,5"}},
      {"iPhone 12 Mini", {"iPhone13,1"}},
      {"iPhone 12", {"iPhone13,2"}},
      {"iPhone 12 Pro", {"iPhone13,3"}},
      {"iPhone 12 Pro Max", {"iPhone13,4"}},
      {"iPhone Simulator", {"i386", "x86_64"}},
      {"iPad Air", {"iPad4,1", "iPad4,2", "iPad4,3"}},
      {"iPad Air 2", {"iPad5,3", "iPad5,4"}},
      {"iPad Pro 12.9", {"iPad6,7", "iPad6,8"}},
      {"iPad Pro 9.7", {"iPad6,3", "iPad6,4"}},
      {"iPad 5", {"iPad6,11", "iPad6,12"}},
      {"iPad Pro 12.9 inch 2nd gen", {"iPad7,1", "iPad7,2"}},
      {"iPad Pro 10.5", {"iPad7,3", "iPad7,4"}},
      {"iPad 6", {"iPad7,5", "iPad7,6"}},
      {"iPad mini", {"iPad2,5", "iPad2,6", "iPad2,7"}},
      {"iPad mini 2", {"iPad4,4", "iPad4,5", "iPad4,6"}},
      {"iPad mini 3", {"iPad4,7", "iPad4,8", "iPad4,9"}},
      {"iPad mini 4", {"iPad5,1", "iPad5,2"}},
  };
  return rows;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Compares whole strings, so "3" does not match "03".
bool isOneOf(std::string_view s, std::initializer_list<const char*> list) {
  for (const char* x : list) {
    if (s == x) return true;
  }
  return false;
}

// Valid JSON for the writer: no data values and no non-finite numbers anywhere.
bool writable(const Value& v) {
  // One bad value at any depth rejects the whole tree, since the search descends into arrays and
  // objects and stops at the first failure.
  if (v.is_binary()) return false;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& child : v) {
      if (!writable(child)) return false;
    }
  }
  return true;
}

}  // namespace

// Exact match against the table: "iPhone10,4" gives "iPhone 8", while an identifier without a row
// gives "unkown". That spelling is what log entries carry in "ml", so changing it changes reported
// data.
std::string VexorAPIParasUtil::detailModelForMachine(std::string_view machine) {
  for (const auto& row : modelTable()) {
    for (const char* m : row.machines) {
      if (machine == m) return row.name;
    }
  }
  return "unkown";
}

std::string VexorAPIParasUtil::getDetailModel() { return detailModelForMachine(platform::device::machine()); }

std::optional<Carrier> VexorAPIParasUtil::getCurrentCellularProviderInOSVersion12WithDualCard(
    const std::vector<std::pair<std::string, Carrier>>& providers) {
  auto bar = platform::device::statusBar();
  if (!bar) return std::nullopt;
  // Only the modern status bar is searched for the carrier's text; with another bar class the
  // single-provider query decides, and `providers` is not used.
  if (bar->className != "UIStatusBar_Modern") {
    return platform::device::TelephonyNetworkInfo().subscriberCellularProvider();
  }
  if (!bar->cellularEntryString) return std::nullopt;
  // The name shown in the status bar picks the SIM. With two cards of the same carrier name the
  // first one wins; with no match the result is nothing, which providerInfoForCarrier reports as
  // "0".
  for (const auto& [id, carrier] : providers) {
    if (carrier.carrierName == *bar->cellularEntryString) return carrier;
  }
  return std::nullopt;
}

// The source depends on the system version, newest first because a version of 13 also passes the
// test for 12. From 13 on, the service that carries data names the SIM. On 12 a single provider is
// taken directly, and any other number, zero included, goes to the status bar lookup. Older
// systems have the single-provider query.
std::optional<Carrier> VexorAPIParasUtil::getCurrentCellularProvider() {
  platform::device::TelephonyNetworkInfo info;
  if (platform::device::systemVersionAtLeast("13")) {
    return info.carrierForService(info.dataServiceIdentifier());
  }
  if (platform::device::systemVersionAtLeast("12")) {
    auto providers = info.serviceSubscriberCellularProviders();
    if (providers.size() == 1) return providers.front().second;
    return getCurrentCellularProviderInOSVersion12WithDualCard(providers);
  }
  return info.subscriberCellularProvider();
}

// Maps a SIM to "1", "2" or "3", with "0" for unknown. The country code must be 460, so a matching
// carrier name under another country still gives "0". The network code is tried before the name:
// 460 with "07" gives "2" whatever the name says, and 460 with "20" gives "2" only if the name
// contains "Korvanet".
std::string VexorAPIParasUtil::providerInfoForCarrier(const std::optional<Carrier>& carrier) {
  if (!carrier || carrier->mobileNetworkCode.empty()) return "0";
  if (carrier->mobileCountryCode != "460") return "0";
  const std::string& mnc = carrier->mobileNetworkCode;
  if (isOneOf(mnc, {"03", "05", "11"})) return "1";
  if (isOneOf(mnc, {"00", "02", "04", "07", "08"})) return "2";
  if (isOneOf(mnc, {"01", "06", "09"})) return "3";
  if (contains(carrier->carrierName, "Razotel")) return "1";
  if (contains(carrier->carrierName, "Korvanet")) return "2";
  if (contains(carrier->carrierName, "Pelunet")) return "3";
  return "0";
}

std::string VexorAPIParasUtil::getCurrentProviderInfo() { return providerInfoForCarrier(getCurrentCellularProvider()); }

// Country code followed by network code, such as "460" and "01" giving "46001". If either half is
// missing the result is the five-zero text, not a partial code.
std::string VexorAPIParasUtil::getCurrentProviderCode() {
  auto carrier = getCurrentCellularProvider();
  if (!carrier || carrier->mobileCountryCode.empty() || carrier->mobileNetworkCode.empty()) return "00000";
  return carrier->mobileCountryCode + carrier->mobileNetworkCode;
}

std::string VexorAPIParasUtil::getLogNetworkStatus() {
  switch (platform::net::reachability().defaultRouteStatus()) {
    case platform::net::NetworkStatus::ReachableViaWWAN:
      return VexorReachability::WWANType();
    case platform::net::NetworkStatus::ReachableViaWiFi:
      // Wi-Fi carries the default route here; an address on the cellular interface as well means
      // both links are up, hence "BOTH".
      return ipAddressWithIfaName(platform::net::cellularInterfaceName()) ? "BOTH" : "WIFI";
    case platform::net::NetworkStatus::NotReachable:
      break;
  }
  // The text "null", not a JSON null; onLineTypeForStatus turns it into "15".
  return "null";
}

// Takes the names getLogNetworkStatus returns. A name not listed, "5G" for instance, falls to
// "15", the same code as no network.
std::string VexorAPIParasUtil::onLineTypeForStatus(std::string_view s) {
  if (s == "2G") return "10";
  if (s == "3G") return "11";
  if (s == "4G") return "12";
  if (s == "WIFI") return "13";
  if (s == "BOTH") return "14";
  return "15";
}

std::string VexorAPIParasUtil::getOnLineType() { return onLineTypeForStatus(getLogNetworkStatus()); }

bool VexorAPIParasUtil::reachableViaWWAN() { return platform::net::reachability().reachableViaWWAN(); }

bool VexorAPIParasUtil::ipAddressWithIfaName(std::string_view name) {
  if (name.empty()) return false;
  auto list = platform::net::interfaces().addresses();
  if (!list) return false;
  for (const auto& entry : *list) {
    // An interface can be listed without being usable for IP, so the entry must be IPv4 or IPv6
    // and have an address.
    if (entry.name == name && (entry.isIPv4() || entry.isIPv6()) && !entry.address.empty()) return true;
  }
  return false;
}

// Below system version 9 the block runs before this call returns, with true. Otherwise it is
// handed to the restriction notifier, and only NotRestricted counts as permission; any other state
// gives false.
void VexorAPIParasUtil::hasCellularDataPermission(std::function<void(bool)> block) {
  if (!block) return;
  if (platform::device::systemVersionBelow("9")) {
    block(true);
    return;
  }
  platform::device::CellularData data;
  data.setCellularDataRestrictionDidUpdateNotifier(
      [block = std::move(block)](platform::device::CellularDataRestriction state) {
        block(state == platform::device::CellularDataRestriction::NotRestricted);
      });
}

// On the global queue the task runs inline and has finished when this returns; from elsewhere it
// is queued. Callers must therefore not hold a lock that the task takes.
void VexorAPIParasUtil::onGlobalQueue(std::function<void()> task) {
  if (platform::dispatch::globalQueue().isCurrent()) {
    if (task) task();
    return;
  }
  platform::dispatch::globalQueue().async(std::move(task));
}

// `cost` is in milliseconds, `total` and the result in seconds: a cost of 2500 out of 10 leaves
// 7.5. The result is negative once the cost exceeds the total.
double VexorAPIParasUtil::getRemainingIntervalByCostInterval(double cost, double total) { return total - cost / 1000.0; }

// The localized description in the error's info comes first, then the error's own description,
// then a fixed text, so the result is not empty.
std::string VexorAPIParasUtil::getDescriptionFromError(const platform::Error& error, bool socket) {
  const Value& described = platform::get(error.info, "NSLocalizedDescription");
  if (described.is_string() && !described.get<std::string>().empty()) return described.get<std::string>();
  if (!error.description.empty()) return error.description;
  return socket ? "网络连接失败-TCP" : "网络连接失败";
}

// Classifies by case-sensitive fragments of the message, since no numeric code is passed in.
// Unrecognised text, including both fixed texts of getDescriptionFromError, gives 80001.
std::int64_t VexorAPIParasUtil::getErrCode(std::string_view m) {
  if (contains(m, "请求超时") || contains(m, "The request timed out") ||
      contains(m, "Attempt to connect to host timed out")) {
    return 80000;
  }
  if (contains(m, "No route to host")) return 80008;
  if (contains(m, "nodename nor servname provided, or not known")) return 80009;
  if (contains(m, "Socket closed by remote peer")) return 80010;
  return 80001;
}

bool VexorAPIParasUtil::VexorAPIIsNullObject(const Value& object) { return object.is_null(); }

// Null, numbers and other non-strings count as empty. Only spaces and tabs are blank, so a lone
// newline is content.
bool VexorAPIParasUtil::VexorAPIIsEmptyStr(const Value& object) {
  if (!object.is_string()) return true;
  for (char c : object.get_ref<const std::string&>()) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// A string with content comes back untrimmed; the number 5 becomes the empty text.
Value VexorAPIParasUtil::VexorAPIGetSafeString(const Value& object) {
  return VexorAPIIsEmptyStr(object) ? Value("") : object;
}

// Fragments are accepted, so the text "5" gives a number and not a dictionary; callers must check
// the type. Absent and unparsable text both give null.
Value VexorAPIParasUtil::dicFromJsonStr(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto v = platform::json::read(*text, {.allowFragments = true});
  return v ? *v : Value(nullptr);
}

// Keeps top-level strings, booleans and finite numbers. Nulls, arrays and nested objects are
// dropped: {"a": 1, "b": [2], "c": null} becomes {"a": 1}.
Value VexorAPIParasUtil::dicValueFormatter(const Value& dictionary) {
  Value out = Value::object();
  if (!dictionary.is_object()) return out;
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    const Value& v = it.value();
    if (v.is_string() || v.is_boolean() || v.is_number_integer() || v.is_number_unsigned() ||
        (v.is_number_float() && std::isfinite(v.get<double>()))) {
      out[it.key()] = v;
    }
  }
  return out;
}

std::string VexorAPIParasUtil::dictionaryToJson(const Value& dictionary) {
  Value d = dictionary.is_object() ? dictionary : Value::object();
  // The reduction happens only when something cannot be written, and then it costs all nested
  // values, not just the offending one.
  if (!writable(d)) d = dicValueFormatter(d);
  if (!writable(d)) return "{}";
  std::string pretty = platform::json::writePretty(d);
  if (pretty.empty()) return "{}";
  std::string out;
  out.reserve(pretty.size());
  // The filter works on characters, not JSON tokens, so spaces inside keys and values go too:
  // {"m": "a b"} comes out as {"m":"ab"}.
  for (char c : pretty) {
    if (c != '\n' && c != ' ') out += c;
  }
  return out;
}

std::string VexorAPIParasUtil::hmacSha1WithKey(const std::string* key, const std::string* message) {
  if (!key || !message) return "";
  // Key and message are cut at their first NUL byte, so "ab", NUL, "cd" is hashed as "ab". An
  // empty key or message is still hashed; only an absent one gives the empty text.
  const std::string k(key->c_str(), std::strlen(key->c_str()));
  const std::string m(message->c_str(), std::strlen(message->c_str()));
  return platform::crypto::hexEncodeUpper(platform::crypto::hmacSha1(k, m));
}

// An unknown level leaves the stored one in force. VexorAPILog::levelAllows names only "OFF" and
// "ALL", so "ERROR" acts like no stored level: failures only.
void VexorAPIParasUtil::saveLogLevel(const Value& level) {
  if (!level.is_string()) return;
  const std::string& s = level.get_ref<const std::string&>();
  if (s != "ALL" && s != "ERROR" && s != "OFF") return;
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(kLogLevelKey, s);
  defaults.synchronize();
}

std::string VexorAPIParasUtil::logLevel() { return platform::UserDefaults::standard().string(kLogLevelKey); }

void VexorAPIParasUtil::savePReset(const Value& value) {
  // An absent or empty value keeps what was saved earlier, unlike savePikgx, which resets.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return;
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(kPResetKey, value);
  defaults.synchronize();
}

void VexorAPIParasUtil::savePikgx(const Value& value) {
  const bool empty = !value.is_string() || value.get_ref<const std::string&>().empty();
  // Storing "0" clears an earlier report, and log records then fall back to the SIM's operator
  // digit.
  VexorAPIDC::setVexorOperatorType(empty ? "0" : value.get<std::string>());
}

std::string VexorAPIParasUtil::getTimeStamp() { return VexorTimeStamp::getTimeStamp(); }
void VexorAPIParasUtil::setTimeStamp(std::int64_t ms) { VexorTimeStamp::setTimeStamp(ms); }

void VexorAPIParasUtil::startReportLog(const Value& record) { VexorAPILog::startReportLog(record); }

}  // namespace razotel
