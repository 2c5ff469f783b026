// The small keychain store beneath the device identity: any archivable value kept as a generic-password
// item whose service and account are both the item name. Any thread; the keychain serialises access.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace razotel {

class VexorDWMKeychain {
 public:
  // The item's query: class generic password, service = account = name, accessible after first unlock.
  static platform::Value getKeychainQuery(std::string_view name);
  // Deletes the item, then adds the keyed archive of `object` (the add's result is not looked at).
  static void save(std::string_view name, const platform::Value& object);
  // The unarchived value, or nothing (no item, unreadable archive).
  static std::optional<platform::Value> load(std::string_view name);
  static void deleteWithKey(std::string_view name);
};

}  // namespace razotel
