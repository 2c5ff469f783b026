// The last successful gateway answer of each kind (login, verification), served again while the device
// keeps the same cellular IPv4 address and the answer's payload has more than five seconds left. The
// answers are credentials at rest, so they live in the keychain store (one item per kind, under the kind's
// name), not in the user defaults. The payload stays encrypted in the store and is decrypted on each read.
// Stores and removals reach the store's file a moment after the call (see Keychain::setPasswordLater).
// Any thread (the keychain store has its own lock).
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/value.h"

namespace pelunet {

class MIBECache {
 public:
  static constexpr const char* kLoginCacheKey = "TOBQ_SDK_LoginCache_SDK_TOBQ";
  static constexpr const char* kOauthCacheKey = "TOBQ_SDK_OauthCache_SDK_TOBQ";

  static std::string makeLoginCacheKeyIsLogin(bool isLogin);
  // Base64 of the address followed by ".LT"; "" for an empty address.
  static std::string generateOneCacheKey(const std::string& ip);

  // Stores the raw answer for the address, replacing the kind's previous entry.
  static void CS(const std::string& ip, const platform::Value& answer, bool isLogin);
  // Looks up: (true, result dictionary with "resultData" decrypted) or (false, {"error": "NODATA" |
  // "OUTTIME" | "10106"}).
  static void CG(const std::string& ip, const std::string& pubKey, bool isLogin,
                 const std::function<void(bool, const platform::Value&)>& result);
  // Removes the kind's entry.
  static void CCAISL(bool isLogin);
  // True unless the payload text holds an integer "exp" more than 5000 ms ahead.
  static bool CEC(const std::string& payload);
};

}  // namespace pelunet
