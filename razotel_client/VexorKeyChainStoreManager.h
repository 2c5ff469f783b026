// The device identity the client names itself by: a random fake UUID made once and kept in the
// keychain (header "deviceId", log field "di"), and a vendor-based device code for the host app.
// Any thread; making and storing each value is one step under the manager's lock.
#pragma once

#include <string>

namespace razotel {

class VexorKeyChainStoreManager {
 public:
  static constexpr const char* kFakeUUIDItem = "VexorSDKFakeUUID";
  static constexpr const char* kUniqueCodeItem = "VexorKeyChainKey";
  static constexpr const char* kFallbackFakeUUID = "123456789098765432102233445566";
  static constexpr const char* kFallbackUniqueCode = "123456789098765432102233445566VEXOR";

  // The stored 32-character value, else a new one stored and returned; the fallback when none can be made.
  static std::string getFakeUUID();
  static void saveFakeUUID(const std::string& uuid);
  static std::string loadFakeUUID();  // empty when none
  static void deleteFakeUUID();
  // A new platform UUID, lower case, without hyphens.
  static std::string randomUUIDString();

  // The stored device code, else the vendor identifier formatted and stored; the fallback without one.
  static std::string getUniqueCode();
  static void saveUUID(const std::string& code);
  static std::string loadUUID();
  static void deleteUUID();
  // The UUID text without "-", followed by "VEXOR".
  static std::string uuidFormater(const std::string& uuid);
};

}  // namespace razotel
