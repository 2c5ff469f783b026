#include "korvanet_client/KQFSDKStorage.h"

#include <string>

#include "platform/foundation/archive.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"

namespace korvanet {

using platform::Bytes;
using platform::Value;

namespace {

// Persistent values that are credentials: kept in the keychain (service and account = the key).
bool isCredentialKey(std::string_view key) { return key == kKQFScripKey; }

// Returns the archived bytes without decoding them. An entry that is not data counts as absent.
std::optional<Bytes> readPersistentBytes(std::string_view key) {
  if (key.empty()) return std::nullopt;
  if (isCredentialKey(key)) return platform::security::Keychain::shared().password(key, key);
  Value domain = platform::UserDefaults::standard().persistentDomain(key);
  // The reference may point into domain, so domain has to stay a named local until the bytes are
  // copied out.
  const Value& v = platform::get(domain, key);
  if (!platform::isData(v)) return std::nullopt;
  return platform::bytesOf(v);
}

}  // namespace

std::optional<Bytes> KQFSDKStorage::archivedObject(const Value& object) {
  if (object.is_null()) return std::nullopt;
  return platform::archive::archive(object);
}

// Empty data, undecodable bytes and an object of another class all give null, so callers cannot
// tell these cases apart.
Value KQFSDKStorage::unarchivedObjectWithData(const Bytes& data, std::string_view expectedClass) {
  if (data.empty()) return nullptr;
  auto v = platform::archive::unarchive(data, expectedClass);
  return v ? *v : Value(nullptr);
}

void KQFSDKStorage::setPersistentObject(const Value& object, std::string_view key) {
  if (key.empty()) return;
  auto bytes = archivedObject(object);
  if (!bytes) return;
  if (isCredentialKey(key)) {
    // The scrip is a cache of a gateway answer: the store holds it at once and its file gets it a moment later,
    // off the answer's path (a scrip replaced or deleted meanwhile is never written). A store that cannot be
    // written keeps none: not at all when its folder can't take the file, and not after its write has failed.
    auto& keychain = platform::security::Keychain::shared();
    if (keychain.writable()) keychain.setPasswordLater(key, key, *bytes);
    return;
  }
  Value domain = Value::object();
  domain[std::string(key)] = platform::data(*bytes);
  platform::UserDefaults::standard().setPersistentDomain(domain, key);
}

Value KQFSDKStorage::persistentObjectWithKey(std::string_view key, std::string_view expectedClass) {
  auto bytes = readPersistentBytes(key);
  if (!bytes) return nullptr;
  return unarchivedObjectWithData(*bytes, expectedClass);
}

bool KQFSDKStorage::deletePersistentObjectWithKey(std::string_view key, std::string_view expectedClass) {
  if (persistentObjectWithKey(key, expectedClass).is_null()) return false;
  if (isCredentialKey(key)) {
    platform::security::Keychain::shared().setPasswordLater(key, key, std::nullopt);
  } else {
    platform::UserDefaults::standard().removePersistentDomain(key);
  }
  return true;
}

// The object goes in without archiving, so readers get no class check and must test the type
// themselves.
void KQFSDKStorage::setMemoryObject(const Value& object, std::string_view key) {
  if (key.empty() || object.is_null()) return;
  Value domain = Value::object();
  domain[std::string(key)] = object;
  platform::UserDefaults::standard().setVolatileDomain(domain, key);
}

Value KQFSDKStorage::memoryObjectWithKey(std::string_view key) {
  if (key.empty()) return nullptr;
  return platform::get(platform::UserDefaults::standard().volatileDomain(key), key);
}

bool KQFSDKStorage::deleteMemoryObjectWithKey(std::string_view key) {
  if (memoryObjectWithKey(key).is_null()) return false;
  platform::UserDefaults::standard().removeVolatileDomain(key);
  return true;
}

}  // namespace korvanet
