// Facts about the device and its connections that Razotel's requests and records carry (model, carrier
// of the data SIM, network kind, cellular address, data permission, route), the values the gateway's
// answer headers update, and the small text/JSON utilities the rest of the client uses. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/profile.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace razotel {

// User-default keys of the client (standard domain).
inline constexpr const char* kLogLevelKey = "VEXORAPI_LEVEL_CCC";
inline constexpr const char* kTimeStampOffsetKey = "APISDKTIMESTAMP";
inline constexpr const char* kPResetKey = "VEXOR_P_RESET_KEY_3.8.13";
inline constexpr const char* kSDKTypeKey = "VexorSDKTypeKey";

class VexorAPIParasUtil {
 public:
  // --- device and network facts -------------------------------------------------------------------
  // Model name of the machine identifier; "unkown" (spelt so) for identifiers outside the table.
  static std::string getDetailModel();
  static std::string detailModelForMachine(std::string_view machine);
  // The carrier of the SIM that carries data, or none.
  static std::optional<platform::device::Carrier> getCurrentCellularProvider();
  static std::optional<platform::device::Carrier> getCurrentCellularProviderInOSVersion12WithDualCard(
      const std::vector<std::pair<std::string, platform::device::Carrier>>& providers);
  // "1" Razotel, "2" Korvanet, "3" Pelunet, "0" none or another.
  static std::string getCurrentProviderInfo();
  static std::string providerInfoForCarrier(const std::optional<platform::device::Carrier>& carrier);
  // MCC followed by MNC, or "00000" when either is missing.
  static std::string getCurrentProviderCode();
  // "4G", "3G", "2G", "unknown", "null", "WIFI" or "BOTH".
  static std::string getLogNetworkStatus();
  // "10".."15" for the network kind.
  static std::string getOnLineType();
  static std::string onLineTypeForStatus(std::string_view networkStatus);
  // True when the default route is cellular.
  static bool reachableViaWWAN();
  // True when interface `name` has an IPv4 or IPv6 address (link-local counts).
  static bool ipAddressWithIfaName(std::string_view name);
  // Answers once: YES below system 9, else YES exactly when the platform reports "not restricted"
  // (restricted and "not yet known" answer NO). Runs on the platform's notifier thread.
  static void hasCellularDataPermission(std::function<void(bool)> block);
  // Runs `task` on a global queue: at once when the caller already runs on one (the permission's answer comes
  // on one), else later.
  static void onGlobalQueue(std::function<void()> task);
  // total - cost/1000, in seconds (may be negative).
  static double getRemainingIntervalByCostInterval(double costMilliseconds, double totalSeconds);

  // --- transport error texts ----------------------------------------------------------------------
  // The error's description when it has one, else "网络连接失败-TCP" (socket) or "网络连接失败".
  static std::string getDescriptionFromError(const platform::Error& error, bool socket);
  // 80000 time-out, 80008 no route, 80009 name not resolved, 80010 closed by peer, else 80001.
  static std::int64_t getErrCode(std::string_view message);

  // --- text and JSON utilities --------------------------------------------------------------------
  static bool VexorAPIIsEmptyStr(const platform::Value& object);
  static bool VexorAPIIsNullObject(const platform::Value& object);
  static platform::Value VexorAPIGetSafeString(const platform::Value& object);
  // The JSON value of the text (fragments allowed); null for no text or invalid JSON.
  static platform::Value dicFromJsonStr(const std::optional<std::string>& text);
  // Pretty JSON with every line feed and space removed; "{}" when it cannot be written.
  static std::string dictionaryToJson(const platform::Value& dictionary);
  // Keeps text values and finite numbers; drops every other value.
  static platform::Value dicValueFormatter(const platform::Value& dictionary);
  // 40 upper-case hex digits of HMAC-SHA1; "" when either is missing.
  static std::string hmacSha1WithKey(const std::string* key, const std::string* text);

  // --- values from the gateway's answer headers ---------------------------------------------------
  // "ALL", "ERROR" or "OFF" replaces the stored log level; anything else leaves it.
  static void saveLogLevel(const platform::Value& level);
  // A non-empty value is stored under kPResetKey.
  static void savePReset(const platform::Value& value);
  // The value, or "0" when empty or absent, becomes the gateway's operator type.
  static void savePikgx(const platform::Value& value);
  // The stored log level text ("" when none).
  static std::string logLevel();

  // --- forwards -----------------------------------------------------------------------------------
  static std::string getTimeStamp();
  static void setTimeStamp(std::int64_t serverMilliseconds);
  // Files a direct record in the local log (its "ot" replaced) and attempts an upload.
  static void startReportLog(const platform::Value& record);
};

}  // namespace razotel
