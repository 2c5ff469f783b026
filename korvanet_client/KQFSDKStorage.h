// The Korvanet client's key-value store: a persistent domain (archived values that survive the process) and a
// memory domain (values for the life of the process), one user-defaults domain per key holding {key: value}.
// Credentials among the persistent values (the pre-login scrip record) live in the keychain store instead,
// under the same names. Class methods only; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace korvanet {

// Keys of the stores.
inline constexpr const char* kKQFScripKey = "com.korv.sdk.userdefaults.scrip";  // the scrip record (both domains)
inline constexpr const char* kKQFUniqueIdKey = "com.korv.unique.id";            // the device's random id
inline constexpr const char* kKQFMemoryAppIdKey = "com.korv.memory.appid";
inline constexpr const char* kKQFMemoryAppKeyKey = "com.korv.memory.appkey";
inline constexpr const char* kKQFMemoryTimeOutKey = "timeOut";
inline constexpr const char* kKQFMemorySDKVersionKey = "sdkVersion";
inline constexpr const char* kKQFMemoryUserCapaidKey = "userCapaid";
inline constexpr const char* kKQFMemoryRequestTypeKey = "requestType";
inline constexpr const char* kKQFMemoryFuncTypeKey = "funcType";
inline constexpr const char* kKQFMemoryDebugControlKey = "SDK-Debug-Control";

// Class names for expectedClass (the archive's names; mutable and immutable count as one).
inline constexpr const char* kKQFClassDictionary = "NSMutableDictionary";
inline constexpr const char* kKQFClassString = "NSString";

class KQFSDKStorage {
 public:
  // Archives `object` and stores it under `key`; nothing for a null object or an empty key.
  static void setPersistentObject(const platform::Value& object, std::string_view key);
  // The stored value when it unarchives as `expectedClass`, else null.
  static platform::Value persistentObjectWithKey(std::string_view key, std::string_view expectedClass);
  // When a value of `expectedClass` can be read: removes the key's persistent domain, true. Else false.
  static bool deletePersistentObjectWithKey(std::string_view key, std::string_view expectedClass);

  // Stores `object` for the life of the process; nothing for a null object or an empty key.
  static void setMemoryObject(const platform::Value& object, std::string_view key);
  // The value or null.
  static platform::Value memoryObjectWithKey(std::string_view key);
  // When a value is there: removes the key's volatile domain, true. Else false.
  static bool deleteMemoryObjectWithKey(std::string_view key);

  // Archive bytes of `object` (nothing for null).
  static std::optional<platform::Bytes> archivedObject(const platform::Value& object);
  // The object when the bytes decode to `expectedClass`, else null.
  static platform::Value unarchivedObjectWithData(const platform::Bytes& data, std::string_view expectedClass);
};

}  // namespace korvanet
