/*
 * Stores a value as an archived keychain item and reads it back. The item name serves as both
 * service and account, so the same name must be used to save, load and delete.
 */
#include "razotel_client/VexorDWMKeychain.h"

#include "platform/foundation/archive.h"
#include "platform/security/keychain.h"

namespace razotel {

platform::Value VexorDWMKeychain::getKeychainQuery(std::string_view name) {
  return platform::Value{{"class", "genp"},
                         {"svce", std::string(name)},
                         {"acct", std::string(name)},
                         {"pdmn", "ck"}};
}

void VexorDWMKeychain::save(std::string_view name, const platform::Value& object) {
  auto& keychain = platform::security::Keychain::shared();
  // The delete comes first so that the add meets no item under the same service and account. Both
  // run in one transaction, which keeps the pair together.
  keychain.transaction([&](platform::security::Keychain& k) {
    k.deletePassword(name, name);
    k.addPassword(name, name, platform::archive::archive(object));
  });
}

std::optional<platform::Value> VexorDWMKeychain::load(std::string_view name) {
  auto bytes = platform::security::Keychain::shared().password(name, name);
  if (!bytes) return std::nullopt;
  // An archive that cannot be read looks the same to the caller as a missing item.
  auto archived = platform::archive::unarchiveAny(*bytes);
  if (!archived) return std::nullopt;
  return archived->root;
}

void VexorDWMKeychain::deleteWithKey(std::string_view name) {
  platform::security::Keychain::shared().deletePassword(name, name);
}

}  // namespace razotel
