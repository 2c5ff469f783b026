#include "korvanet_client/KQFSDKSecure.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/foundation/date.h"
#include "platform/foundation/settings.h"

namespace korvanet {

using platform::Bytes;

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kAesKeyBytes = 16;

// The value 0 to 15, or -1 for any other character, so callers need only test the sign.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    unsigned c = b[i];
    std::size_t n;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // n continuation bytes must follow the lead byte. A text ending in E2 82 has 2 bytes left and
    // n = 2, so it fails here before the loop could read past the end.
    if (b.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Smallest value that needs n continuation bytes. E2 82 AC gives 0x20AC, above kMin[2] =
    // 0x800, and passes; C0 80 gives 0, below kMin[1] = 0x80, and is refused as overlong.
    static constexpr unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

Bytes aesIv() {
  auto iv = platform::crypto::hexDecode(platform::settings::string("korvanet_aes_iv_hex"));
  if (!iv || iv->size() != 16) return Bytes(16, 0);
  return *iv;
}

}  // namespace

std::string KQFSDKSecure::randomIdWithLength(int length) {
  std::string seed = platform::date::formatNow("yyyy-MM-dd HH:mm:ss Z");
  seed.push_back(' ');
  // 15 characters drawn uniformly from the 64 (a byte's low six bits), from one draw of the random source.
  const platform::Bytes draw = platform::crypto::randomBytes(15);
  for (std::uint8_t b : draw) seed.push_back(kBase64Alphabet[b & 63]);
  std::string id = platform::crypto::hexEncode(platform::crypto::md5(seed));
  if (length > 0 && length < 32) id.resize(static_cast<std::size_t>(length));
  return id;
}

Bytes KQFSDKSecure::md5SignatureWithString(std::optional<std::string_view> text) {
  if (!text) return {};
  return platform::crypto::md5(*text);
}

std::string KQFSDKSecure::hexStringFromData(const Bytes& data, bool shouldUpperCaseCharacter) {
  return shouldUpperCaseCharacter ? platform::crypto::hexEncodeUpper(data) : platform::crypto::hexEncode(data);
}

std::optional<Bytes> KQFSDKSecure::hexToData(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2);
  // The bound i + 1 drops a trailing odd digit: "abc" gives the single byte AB, and "a" gives
  // empty bytes rather than nothing.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string KQFSDKSecure::base64StringFromData(const Bytes& data) { return platform::crypto::base64Encode(data); }

std::optional<Bytes> KQFSDKSecure::base64DataFromString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return platform::crypto::base64DecodeLenient(text);
}

std::optional<platform::security::RsaPublicKey> KQFSDKSecure::rsaPublicKeyFromKeyString(std::string_view hex) {
  // Every number fetch passes the same certificate text: its key is parsed once per text (a changed setting
  // is a new text, parsed then).
  static std::mutex& mutex = *new std::mutex;
  static std::string& lastHex = *new std::string;
  static std::optional<platform::security::RsaPublicKey>& lastKey = *new std::optional<platform::security::RsaPublicKey>;
  {
    std::lock_guard lock(mutex);
    if (lastKey && hex == lastHex) return lastKey;
  }
  auto der = hexToData(hex);
  if (!der || der->empty()) return std::nullopt;
  auto key = platform::security::RsaPublicKey::fromCertificate(*der);
  if (key) {
    std::lock_guard lock(mutex);
    lastHex = std::string(hex);
    lastKey = key;
  }
  return key;
}

// The padding takes at least 11 bytes of the block: a 2048-bit key has 256 bytes and accepts texts
// of up to 245.
std::optional<Bytes> KQFSDKSecure::rsaEncryptString(std::string_view text,
                                                    const std::optional<platform::security::RsaPublicKey>& key) {
  if (!key) return std::nullopt;
  // One PKCS#1 v1.5 block holds at most size - 11 bytes.
  if (text.size() + 11 > key->sizeInBytes()) return std::nullopt;
  return key->encrypt(text);
}

std::string KQFSDKSecure::AESCryptoWithString(std::optional<std::string_view> text, std::optional<std::string_view> key,
                                              int option) {
  if (!text || !key) return {};
  // Starts as zeros, so a 5-byte key text leaves eleven zero bytes behind it, while a 20-byte one
  // loses its last four.
  Bytes keyBytes(kAesKeyBytes, 0);
  std::copy_n(key->begin(), std::min(key->size(), kAesKeyBytes), keyBytes.begin());
  if (option == kEncrypt) {
    auto cipher = platform::crypto::aesEncrypt(keyBytes, aesIv(), Bytes(text->begin(), text->end()));
    return cipher ? platform::crypto::base64Encode(*cipher) : std::string();
  }
  if (option != kDecrypt) return {};
  // Undecodable Base64 becomes empty input, leaving the cipher's result to decide the answer.
  Bytes input = platform::crypto::base64DecodeLenient(*text).value_or(Bytes{});
  auto plain = platform::crypto::aesDecrypt(keyBytes, aesIv(), input);
  // Decryption under another key can by chance end in valid padding; the UTF-8 check keeps such
  // bytes from being returned as text.
  if (!plain || !isUtf8(*plain)) return {};
  return std::string(plain->begin(), plain->end());
}

}  // namespace korvanet
