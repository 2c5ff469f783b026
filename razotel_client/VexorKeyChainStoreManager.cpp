/*
 * Supplies two identifiers that stay the same between calls because the first one made is written
 * to the keychain and read back later. Both getters take the same steps under one mutex: load,
 * return a usable value, otherwise make one, store it and return it. If nothing can be made they
 * return a fixed constant without storing it, so a later call tries again.
 */
#include "razotel_client/VexorKeyChainStoreManager.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/device/device.h"
#include "razotel_client/VexorDWMKeychain.h"

namespace razotel {
namespace {

// Allocated once and never destroyed, so code that still runs while the process exits can lock it.
std::mutex& managerMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// A missing item and one that isn't a string both come back as empty text, which the getters treat
// as nothing stored.
std::string loadText(const char* item) {
  auto v = VexorDWMKeychain::load(item);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string withoutHyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

}  // namespace

std::string VexorKeyChainStoreManager::randomUUIDString() {
  std::string s = withoutHyphens(platform::crypto::uuidString());
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void VexorKeyChainStoreManager::saveFakeUUID(const std::string& uuid) { VexorDWMKeychain::save(kFakeUUIDItem, uuid); }
std::string VexorKeyChainStoreManager::loadFakeUUID() { return loadText(kFakeUUIDItem); }
void VexorKeyChainStoreManager::deleteFakeUUID() { VexorDWMKeychain::deleteWithKey(kFakeUUIDItem); }

std::string VexorKeyChainStoreManager::getFakeUUID() {
  std::lock_guard lock(managerMutex());
  std::string stored = loadFakeUUID();
  // A UUID has 36 characters and loses 4 hyphens, leaving 32; a stored value of another length is
  // replaced.
  if (stored.size() == 32) return stored;
  std::string fresh = randomUUIDString();
  if (fresh.size() == 32) {
    saveFakeUUID(fresh);
    return fresh;
  }
  return kFallbackFakeUUID;
}

void VexorKeyChainStoreManager::saveUUID(const std::string& code) { VexorDWMKeychain::save(kUniqueCodeItem, code); }
std::string VexorKeyChainStoreManager::loadUUID() { return loadText(kUniqueCodeItem); }
void VexorKeyChainStoreManager::deleteUUID() { VexorDWMKeychain::deleteWithKey(kUniqueCodeItem); }

std::string VexorKeyChainStoreManager::uuidFormater(const std::string& uuid) { return withoutHyphens(uuid) + "VEXOR"; }

std::string VexorKeyChainStoreManager::getUniqueCode() {
  // The mutex is not recursive: loadUUID and saveUUID can be called here only because they don't
  // lock it themselves.
  std::lock_guard lock(managerMutex());
  std::string stored = loadUUID();
  if (!stored.empty()) return stored;
  const std::string vendor = platform::device::vendorIdentifier();
  if (vendor.empty()) return kFallbackUniqueCode;
  std::string code = uuidFormater(vendor);
  saveUUID(code);
  return code;
}

}  // namespace razotel
