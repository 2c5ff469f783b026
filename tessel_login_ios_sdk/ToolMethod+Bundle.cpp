// Result codes, token bundles and the RSA encryption of the aggregator layer (class operations of
// ToolMethod; the backend client is in ToolMethod.cpp).
#include <cctype>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"
#include "tessel_login_ios_sdk/TesselConsole.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace tessel {
namespace {

using platform::Value;

// The carrier's code read as the platform's 32-bit "intValue": leading white space, an optional sign,
// decimal digits up to the first other character; no digits give 0; clamped to the 32-bit range.
std::int64_t clampedInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > kMax + 1) n = kMax + 1;  // saturate; the sign decides the limit below
  }
  if (negative) return -n < kMin ? kMin : -n;
  return n > kMax ? kMax : n;
}

std::string operatorDigit(std::string_view operatorType) {
  if (operatorType == "RZ") return "1";
  if (operatorType == "PJ") return "2";
  if (operatorType == "KV") return "3";
  return "0";  // callers pass only the three codes
}

// The first six members shared by both bundles.
Value bundleHead(const std::string& operatorType, const std::string& sdkVersions) {
  GetDeviceMsg device;
  Value b = Value::object();
  b["sdkVersion"] = sdkVersions;
  b["appVersion"] = device.app_version().value_or("");
  b["deviceModel"] = device.device_model_name();
  b["deviceSystem"] = device.device_system_name();
  b["deviceSystemVersion"] = device.device_system_version();
  b["operatorType"] = operatorType;
  return b;
}

// The keychain import of the backend key is shared state: delete, add and use under one lock.
std::mutex& keyImportMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// The last key text and its key, under keyImportMutex: the text is decoded once, and the key the keychain hands
// back is used as this key while its bytes are this key's, so OpenSSL's precomputed modulus arithmetic is kept
// instead of being redone for every bundle.
struct KeptKey {
  std::string text;
  std::optional<platform::security::RsaPublicKey> key;
  platform::Bytes pkcs1;
};
KeptKey& keptKey() {
  static KeptKey& k = *new KeptKey;
  return k;
}

}  // namespace

std::string ToolMethod::producePaddingBits(std::int64_t count) {
  if (count < 1) return "";
  return std::string(static_cast<std::size_t>(count), '0');
}

std::string ToolMethod::mapResultcode(std::string_view code, std::string_view operatorType) {
  if (code == "0") return "0";
  const std::int64_t n = clampedInt32(code);
  const std::string sign = n > 0 ? "1" : (n < 0 ? "2" : "0");
  const std::string magnitude = std::to_string(n < 0 ? -n : n);  // int64 holds |INT32_MIN|
  const auto fill = static_cast<std::int64_t>(8 - 2 - magnitude.size());
  return operatorDigit(operatorType) + sign + producePaddingBits(fill) + magnitude;
}

std::optional<std::string> ToolMethod::getloginTokenEncryptType(const std::string& operatorType,
                                                                const std::string& sdkVersions,
                                                                const Text& authToken,
                                                                const Text& authCode) {
  Value b = bundleHead(operatorType, sdkVersions);
  b["token"] = authToken.value_or("");
  b["authCode"] = authCode.value_or("");
  return encryptionParameter(b);
}

std::optional<std::string> ToolMethod::getVerificationPhoneEncryptType(const std::string& operatorType,
                                                                       const std::string& sdkVersions,
                                                                       const Text& accessCode,
                                                                       const Text& phoneNumber) {
  Value b = bundleHead(operatorType, sdkVersions);
  b["accessCode"] = accessCode.value_or("");
  b["phone"] = phoneNumber.value_or("");
  return encryptionParameter(b);
}

std::optional<std::string> ToolMethod::encryptionParameter(const Value& dictionary) {
  if (!platform::json::isWritable(dictionary)) return std::nullopt;
  return encryptWithPublicKey(platform::json::writePretty(dictionary),
                              platform::settings::string(kBackendPublicKeySetting));
}

std::optional<std::string> ToolMethod::encryptWithPublicKey(const std::string& plaintext,
                                                            const std::string& publicKeyText) {
  using platform::security::Keychain;
  using platform::security::RsaPublicKey;
  const std::string tagText = kBackendKeyTag;
  const platform::Bytes tag(tagText.begin(), tagText.end());
  std::optional<std::string> result;
  // The key item is deleted and added again before every use; the whole step holds the store's lock so
  // another thread's delete never falls between our add and our use of the returned key.
  std::lock_guard lock(keyImportMutex());
  KeptKey& kept = keptKey();
  if (!kept.key || kept.text != publicKeyText) {
    // PEM markers, line breaks, tabs and spaces are dropped before the Base64 is decoded.
    auto parsed = RsaPublicKey::fromPem(publicKeyText);
    if (!parsed) {
      consoleLog("SecKeyEncrypt fail. Error Code: " + std::to_string(platform::security::kStatusDecode));
      return std::nullopt;
    }
    kept = KeptKey{publicKeyText, parsed, parsed->pkcs1Der()};
  }
  Keychain::shared().transaction([&](Keychain& keychain) {
    auto stored = keychain.replaceKey(tag, kept.pkcs1, platform::security::KeyClass::publicKey);
    if (!stored) {
      consoleLog("SecKeyEncrypt fail. Error Code: " + std::to_string(platform::security::kKeychainIOError));
      return;
    }
    auto key = *stored == kept.pkcs1 ? kept.key : RsaPublicKey::fromDer(*stored);
    if (!key) {
      consoleLog("SecKeyEncrypt fail. Error Code: " + std::to_string(platform::security::kStatusDecode));
      return;
    }
    platform::Error error;
    auto cipher = key->encrypt(std::string_view(plaintext), &error);
    if (!cipher) {
      consoleLog("SecKeyEncrypt fail. Error Code: " + std::to_string(error.code));
      return;
    }
    result = platform::crypto::base64Encode(*cipher);
  });
  return result;
}

std::optional<std::string> ToolMethod::decryptionMobileNumber(const std::string& base64Text,
                                                              const std::string& privateKey) {
  auto key = platform::security::RsaPrivateKey::fromPem(privateKey);
  if (!key) return std::nullopt;
  auto cipher = platform::crypto::base64DecodeLenient(base64Text);
  if (!cipher || cipher->empty()) return std::nullopt;
  auto plain = key->decrypt(*cipher);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

}  // namespace tessel
