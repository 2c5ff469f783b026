/*
 * Turns plain data and a key text into RSA output, as raw bytes or as hex. encryptString goes
 * through the encryptData overload that takes key text; that one gets a parsed key from
 * addPublicKey and hands it to the overload that encrypts. Parsed keys are shared by the whole
 * process under one mutex. A failure at any step comes back as nullopt, without a reason.
 */
#include "razotel_client/VexorAPIEncryptorRSA.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "razotel_client/VexorCommLib/VexorText.h"

namespace razotel {
namespace {

using platform::Bytes;

// The mutex lives on the heap and is not destroyed, so a thread still encrypting while the process
// exits can lock it; importedKeys does the same.
std::mutex& importMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// The keys imported so far, by their text (a few: the gateway's key, perhaps a changed one), under importMutex.
// Parsing and importing a key costs far more than the encryption it serves, and the gateway's key text rarely
// changes; a kept key also keeps OpenSSL's precomputed modulus arithmetic.
constexpr std::size_t kMaxImportedKeys = 4;
std::vector<std::pair<std::string, platform::security::RsaPublicKey>>& importedKeys() {
  static auto& keys = *new std::vector<std::pair<std::string, platform::security::RsaPublicKey>>;
  return keys;
}

}  // namespace

std::optional<Bytes> VexorAPIEncryptorRSA::stripPublicKeyHeader(const Bytes& der) {
  return platform::security::stripSpkiHeader(der);
}

std::optional<platform::security::RsaPublicKey> VexorAPIEncryptorRSA::addPublicKey(std::string_view publicKey) {
  {
    std::lock_guard lock(importMutex());
    for (const auto& [text, key] : importedKeys()) {
      if (text == publicKey) return key;
    }
  }
  // Parsing runs outside the lock, so it does not hold up threads whose key is already kept.
  std::string_view body = publicKey;
  const auto begin = body.find("-----BEGIN PUBLIC KEY-----");
  const auto endMarker = body.find("-----END PUBLIC KEY-----");
  if (begin != std::string_view::npos && endMarker != std::string_view::npos && endMarker > begin) {
    const std::size_t start = begin + std::string_view("-----BEGIN PUBLIC KEY-----").size();
    body = body.substr(start, endMarker - start);
  }
  std::string compact;
  for (char c : body) {
    if (c != '\r' && c != '\n' && c != '\t' && c != ' ') compact += c;
  }
  auto der = platform::crypto::base64DecodeLenient(compact);
  if (!der || der->empty()) return std::nullopt;
  auto pkcs1 = stripPublicKeyHeader(*der);
  if (!pkcs1) return std::nullopt;

  std::lock_guard lock(importMutex());
  for (const auto& [text, key] : importedKeys()) {
    if (text == publicKey) return key;  // imported meanwhile by another thread
  }
  std::optional<Bytes> stored;
  // The key joins the list only after the keychain has stored it and the stored bytes parse, so a
  // failed import is tried afresh on the next call.
  platform::security::Keychain::shared().transaction([&](platform::security::Keychain& keychain) {
    stored = keychain.replaceKey(text::bytes(kKeyTag), *pkcs1, platform::security::KeyClass::publicKey);
  });
  if (!stored) return std::nullopt;
  auto key = platform::security::RsaPublicKey::fromDer(*stored);
  if (!key) return std::nullopt;
  auto& keys = importedKeys();
  // The oldest import goes first, however recently it was used: with four texts kept, a fifth
  // drops the first. Texts are compared raw, so one key with different line breaks takes two
  // places.
  if (keys.size() >= kMaxImportedKeys) keys.erase(keys.begin());
  keys.emplace_back(std::string(publicKey), *key);
  return key;
}

std::optional<Bytes> VexorAPIEncryptorRSA::encryptData(const Bytes& data,
                                                       const platform::security::RsaPublicKey& key) {
  // Empty input is a success, not a failure, and needs no RSA block.
  if (data.empty()) return Bytes{};
  return key.encrypt(data);
}

std::optional<Bytes> VexorAPIEncryptorRSA::encryptData(const Bytes& data, std::string_view publicKey) {
  if (publicKey.empty()) return std::nullopt;
  auto key = addPublicKey(publicKey);
  if (!key) return std::nullopt;
  return encryptData(data, *key);
}

std::optional<std::string> VexorAPIEncryptorRSA::encryptString(std::string_view plain, std::string_view publicKey) {
  auto out = encryptData(text::bytes(plain), publicKey);
  if (!out) return std::nullopt;
  return hexStringForData(&*out);
}

std::optional<std::string> VexorAPIEncryptorRSA::hexStringForData(const Bytes* data) {
  if (!data) return std::nullopt;
  return text::hex(*data, true);
}

}  // namespace razotel
