/*
 * Builds the signed pre-login text, seals address lists and secrets as hex, and keeps the
 * process-wide state these texts depend on. The parameter text is put together from PramsUtils
 * pieces, with labels and cipher keys read from the settings by name. The random key, secret
 * handles, text slots and one flag live in a single Maps object, and the functions that touch it
 * take its mutex themselves. A secret is first stored with sgwret, and the handle that returns is
 * what gscret needs to seal it.
 */
#include "razotel_client/VexorCommLib/CommLib.h"

#include <map>
#include <mutex>

#include "platform/crypto/crypto.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"
#include "razotel_client/VexorCommLib/VexorText.h"

namespace razotel::CommLib {
namespace {

// The mutex guards the four members below it. It is not recursive, so code that holds it must not
// call another function here that locks it.
struct Maps {
  std::mutex mutex;
  // Holds one entry, named by the setting behind entryName(). An empty value counts as no key,
  // both for randomKeyFor and for currentRandomKey.
  std::map<std::string, std::string, std::less<>> randomKeyMap;
  // Random handle to plain secret. Entries stay until resetForTesting, so a handle can be sealed
  // more than once.
  std::map<std::string, std::string, std::less<>> storageMap;
  std::map<std::string, std::string, std::less<>> cKeyMap;
  bool topView = false;
};

Maps& maps() {
  // Allocated once and not destroyed, so threads still running at process exit can go on using the
  // maps and the mutex.
  static Maps& m = *new Maps;
  return m;
}

std::string field(std::string_view name) { return fixed::text(std::string("field_") + std::string(name)); }
std::string entryName() { return fixed::text("random_key_entry_name"); }

std::string flagOf(const platform::Value& v) { return platform::stringOf(v) == "1" ? "1" : "0"; }

}  // namespace

std::string GPASFPas(std::string_view appId, std::string_view appSecret, std::string_view bundleId,
                     std::string_view clientType, std::string_view wrappedKey, std::string_view randomKey,
                     const PramsUtils::PreAuthFields& fields) {
  // One time stamp serves the inner list, the MD5 input, the clear p3 field and the signature.
  // They must agree, so take it from `fields` and do not read a clock again.
  const std::string& t = fields.timeStamp;
  const std::string encrypted = PramsUtils::getPreAuthBusinessParams(fields, randomKey);
  std::string md5Input;
  md5Input.append(appSecret).append(t).append(bundleId);
  const std::string md5Key = platform::crypto::hexEncodeUpper(platform::crypto::md5(md5Input));
  const std::string sign = PramsUtils::getPreAuthSign(md5Key, appId, clientType, wrappedKey, encrypted, t);
  std::string out;
  out.append(field("p1")).append(appId).append(field("p2")).append(clientType).append(field("p3")).append(t);
  // p6 is written as a label with no value; p7 follows it directly. The "3.0" after p7 is the same
  // text that getPreAuthSign appends to the signed message, so the two change together.
  out.append(field("p4")).append(wrappedKey).append(field("p5")).append(encrypted).append(field("p6"));
  out.append(field("p7")).append("3.0").append(field("p8")).append(sign);
  return out;
}

std::string SJSPs(const PramsUtils::PreAuthFields& fields, std::string_view appId, std::string_view authType,
                  std::string_view st, std::string_view randomKey) {
  return PramsUtils::getSpStr(fields, appId, authType, st, randomKey);
}

std::string getHEd(const platform::Value& env) {
  // The order is c, a fixed "0", a, gg, ff. With c = "shwww", a = "x", gg = "1" and ff = "0" the
  // result is "10010".
  std::string flags;
  flags += platform::stringOf(platform::get(env, "c")) == "shwww" ? '1' : '0';
  flags += '0';
  flags += platform::stringOf(platform::get(env, "a")) == "aa" ? '1' : '0';
  flags += flagOf(platform::get(env, "gg"));
  flags += flagOf(platform::get(env, "ff"));
  return flags;
}

std::string generateRandomSecret(std::string_view prefix) {
  return std::string(prefix) + PramsUtils::generateRandomCode(10);
}
std::string generateRandomNumStr() { return PramsUtils::generateRandomCode(6); }
std::string genRandomSafeKey() { return PramsUtils::generateRandomCode(32); }

std::string generateCryptedPipl(std::string_view addressList) {
  if (addressList.empty()) return {};
  auto cipher = AES::encrypt(text::bytes(addressList), fixed::piplKey());
  return cipher ? PramsUtils::byteToHexStr(*cipher) : std::string();
}

std::string randomKeyFor(std::string_view t) {
  auto& m = maps();
  // The setting is read before the lock is taken, which keeps the settings lookup out of the
  // locked section.
  const std::string name = entryName();
  std::lock_guard lock(m.mutex);
  if (auto it = m.randomKeyMap.find(name); it != m.randomKeyMap.end() && !it->second.empty()) return it->second;
  std::string_view source = t.size() >= 13 ? t : std::string_view("1573544367132");
  // Characters 7 to 12 of the time stamp become the prefix: "1573544367132" gives "367132". With
  // ten random characters after it the key is 16 long, exactly what AES::block16 takes without
  // cutting or filling. A text shorter than 13 characters is replaced by the fixed one above, so
  // substr stays in range.
  std::string key = generateRandomSecret(source.substr(7, 6));
  m.randomKeyMap[name] = key;
  return key;
}

std::optional<std::string> currentRandomKey() {
  auto& m = maps();
  const std::string name = entryName();
  std::lock_guard lock(m.mutex);
  auto it = m.randomKeyMap.find(name);
  if (it == m.randomKeyMap.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void replaceRandomKey(std::string key) {
  auto& m = maps();
  const std::string name = entryName();
  std::lock_guard lock(m.mutex);
  m.randomKeyMap[name] = std::move(key);
}

std::string sgwret(std::string_view secret) {
  if (secret.empty()) return {};
  std::string handle = PramsUtils::generateRandomCode(32);
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  m.storageMap[handle] = std::string(secret);
  return handle;
}

std::string gscret(std::string_view handle, bool flag) {
  std::string secret;
  // An empty or unknown handle is not an error: the secret stays empty and "," plus the nonce is
  // sealed. That is 1 + 16 = 17 bytes, filled to 32, so 64 hex characters come back.
  if (!handle.empty()) {
    auto& m = maps();
    std::lock_guard lock(m.mutex);
    if (auto it = m.storageMap.find(handle); it != m.storageMap.end()) secret = it->second;
  }
  const std::string plain = secret + "," + PramsUtils::genNonce(flag);
  auto cipher = AES::encrypt(text::bytes(plain), fixed::safeCodeAesKey());
  return cipher ? PramsUtils::byteToHexStr(*cipher) : std::string();
}

void setSlots(std::string n, std::string ext, std::string ac) {
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  m.cKeyMap["n"] = std::move(n);
  m.cKeyMap["ext"] = std::move(ext);
  m.cKeyMap["ac"] = std::move(ac);
}

std::string slot(std::string_view name) {
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  auto it = m.cKeyMap.find(name);
  return it == m.cKeyMap.end() ? std::string() : it->second;
}

void setTopViewFlag() {
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  m.topView = true;
}

bool topViewFlag() {
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  return m.topView;
}

void resetForTesting() {
  auto& m = maps();
  std::lock_guard lock(m.mutex);
  m.randomKeyMap.clear();
  m.storageMap.clear();
  m.cKeyMap.clear();
  m.topView = false;
}

}  // namespace razotel::CommLib
