// One Pelunet request and the client's class-level helpers: the cached answer, the rate limit, the key
// check, one gateway exchange, the mapping of the gateway's answer into the result dictionary (payload
// decrypted), the cache write and exactly one listener call. Also the device, app and SDK records, the
// cellular addresses, the network type, the switches kept in the user defaults and the fallback key pair.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace pelunet {

using MIBEListener = std::function<void(const platform::Value&)>;

// Local result codes and their messages (the words are separated by U+3000).
inline constexpr std::int64_t kPelunetSuccess = 100;
inline constexpr std::int64_t kNoInternet = 10100;
inline constexpr std::int64_t kNoCellular = 10101;
inline constexpr std::int64_t kKeyMissing = 10102;
inline constexpr std::int64_t kTimeout = 10103;
inline constexpr std::int64_t kDecryptionFailed = 10106;
inline constexpr std::int64_t kTooFrequent = 20101;
inline constexpr std::int64_t kDataException = 30200;
inline constexpr const char* kMsgNoInternet = "No\u3000Internet\u3000connection";
inline constexpr const char* kMsgNoCellular = "No\u3000Cellular\u3000Data\u3000Network";
inline constexpr const char* kMsgKeyMissing = "ApiKey\u3000or\u3000PublicKey\u3000is\u3000nil";
inline constexpr const char* kMsgTimeout = "timeout";
inline constexpr const char* kMsgDecryptionFailed = "Decryption\u3000failed";
inline constexpr const char* kMsgTooFrequent = "Frequent\u3000testing\u3000in\u300010\u3000minutes";
inline constexpr const char* kMsgDataException = "Data\u3000exception";

// User-defaults keys.
inline constexpr const char* kFreqTimeKey = "QRW_FREQ_TIME";
inline constexpr const char* kFreqNumKey = "QRW_FREQ_NUM";
inline constexpr const char* kNoLoginCacheKey = "ifUseNoCacheInOauthLogin_LT";
inline constexpr const char* kNoOauthCacheKey = "ifUseNoCacheInOauthLT";
inline constexpr const char* kSchemeBKey = "TOBQ_USEB_TOBQ";
inline constexpr const char* kUAFieldKey = "OAuth_UAField";

inline constexpr const char* kGatewayPath = "/ios/netm/v1.0/qc";
inline constexpr std::int64_t kRateWindowMs = 600000;
inline constexpr std::int64_t kRateLimit = 50;

class MIBEHandler : public std::enable_shared_from_this<MIBEHandler> {
 public:
  // The entry of every request: time-out in seconds (negative or not finite: 5), type 1 login / 2
  // verification. The listener runs exactly once, on a background queue.
  void LPOA(double timeout, int type, const std::string& apiKey, const std::string& pubKey, MIBEListener listener);

  // The gateway's answer as the listener gets it: "obj" decrypted into "resultData", "msg" -> "resultMsg",
  // "seq" -> "resultSeq", "status" -> "resultCode", "code" removed. Nothing for an empty answer.
  static std::optional<platform::Value> createReturn(const platform::Value& answer, const std::string& pubKey);
  // The payload {"aesKey", "data"}: the response key unwrapped with the public key, then "data" decrypted.
  // "" on any failure.
  static std::string FRD(const std::string& payload, const std::string& pubKey);

  // The rate limit: true when allowed (counted). Fixed ten-minute windows of 50 requests; a clock set back
  // before the window's start opens a new window. Guarded by one process-wide mutex.
  static bool CF();
  // The BOOL stored under a user-defaults key (absent: false).
  static bool IFCC(const std::string& key);

  // Records.
  static platform::Value GDI();  // {"dsv", "dm"}
  static platform::Value GAI();  // {"pk", "c", "l"}
  static platform::Value GSI();  // {"n", "v", "c", "cm"}
  // {"v4", "v6"} of the cellular interface ("v4" is "0.0.0.0" without a valid one, "v6" only when valid);
  // empty with no interface up. The cache keys on "v4" alone.
  static platform::Value GIP();
  // "<interface>/ipv4" and "<interface>/ipv6" -> address, of every interface that is up.
  static platform::Value GIPes();
  static bool isValidatIP(const std::string& ip, bool v6);
  // 1 cellular, 0 other, -1 not reachable, from the reachability of the public web host (a setting).
  static int GNT();
  static std::string VC();  // "5.1.0"
  static std::string getDeviceType();
  // The gateway's base address (a setting): "https://host".
  static std::string HA();
  // The console switch and the signature scheme.
  static void SD(bool on);
  static bool ISD();
  static void USB(bool on);
  static bool IUB();
  static void setUD(const platform::Value& object, const std::string& key);
  static void reUD(const std::string& key);

  // A new 16-character request key from a secure random source.
  static std::string GAK();
  // The fallback AES key (a setting; "" when unset).
  static std::string fallbackKey();
  // Prepares the stored fallback pair for the public key, in the background.
  static void preRSA(const std::string& pubKey);
  // The user-defaults key of the stored fallback pair of a public key.
  static std::string fallbackPairKey(const std::string& pubKey);

 private:
  void GoReqWithType(int type, const std::string& apiKey, const std::string& pubKey, double time, MIBEListener listener);
  static void writeCache(const platform::Value& answer, int type);
  static std::optional<platform::Value> getCacheType(int type, const std::string& pubKey);
};

}  // namespace pelunet
