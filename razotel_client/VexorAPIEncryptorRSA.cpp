#include "razotel_client/VexorAPIEncryptorRSA.h"

#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorCommLib/VexorText.h"

namespace razotel {
namespace {

using platform::Bytes;

std::mutex& importMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// Reads a DER length at `pos` (short form, or 0x8n with n following bytes); advances `pos`.
std::optional<std::size_t> readLength(const Bytes& der, std::size_t& pos) {
  if (pos >= der.size()) return std::nullopt;
  const std::uint8_t first = der[pos++];
  if (first < 0x80) return first;
  const std::size_t n = first & 0x7F;
  if (n == 0 || n > sizeof(std::size_t) || n > der.size() - pos) return std::nullopt;
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) len = len << 8 | der[pos++];
  return len;
}

}  // namespace

std::optional<Bytes> VexorAPIEncryptorRSA::stripPublicKeyHeader(const Bytes& der) {
  static const std::uint8_t kRsaAlgorithm[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  std::size_t pos = 0;
  if (der.empty() || der[pos++] != 0x30) return std::nullopt;
  auto outer = readLength(der, pos);
  if (!outer || *outer > der.size() - pos) return std::nullopt;
  const std::size_t end = pos + *outer;
  if (end - pos < sizeof kRsaAlgorithm) return std::nullopt;
  if (!std::equal(std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm), der.begin() + pos)) return std::nullopt;
  pos += sizeof kRsaAlgorithm;
  if (pos >= end || der[pos++] != 0x03) return std::nullopt;
  auto bits = readLength(der, pos);
  if (!bits || *bits < 2 || *bits > end - pos) return std::nullopt;
  if (der[pos] != 0x00) return std::nullopt;
  return Bytes(der.begin() + pos + 1, der.begin() + pos + *bits);
}

std::optional<platform::security::RsaPublicKey> VexorAPIEncryptorRSA::addPublicKey(std::string_view publicKey) {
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
  std::optional<Bytes> stored;
  platform::security::Keychain::shared().transaction([&](platform::security::Keychain& keychain) {
    stored = keychain.replaceKey(text::bytes(kKeyTag), *pkcs1, platform::security::KeyClass::publicKey);
  });
  if (!stored) return std::nullopt;
  return platform::security::RsaPublicKey::fromDer(*stored);
}

std::optional<Bytes> VexorAPIEncryptorRSA::encryptData(const Bytes& data,
                                                       const platform::security::RsaPublicKey& key) {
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
