#include "pelunet_client/MIBESecurityUtils.h"

#include <algorithm>
#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/device/device.h"
#include "platform/foundation/strings.h"
#include "platform/security/keychain.h"

namespace pelunet {

using platform::Bytes;
namespace crypto = platform::crypto;
namespace security = platform::security;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Ascending, case-sensitive, digit runs compared by their numeric value (shorter run without leading
// zeros first), as a numeric string search orders them.
bool numericLess(std::string_view a, std::string_view b) {
  // Both indexes move separately because equal numbers may differ in length: "a02" and "a2" match
  // here, and neither sorts before the other.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, so no conversion to an
      // integer is needed and a run of any length cannot overflow. "p2" sorts before "p10" because
      // 1 digit is fewer than 2.
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one text is used up here, so this is true just when `a` ended first: a key sorts
  // before its own extensions.
  return a.size() - i < b.size() - j;
}

bool isValidUtf8(const Bytes& b) { return platform::isValidUTF8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

std::mutex& importMutex() {
  static std::mutex& m = *new std::mutex;  // lives to process end, like the keychain it guards
  return m;
}

}  // namespace

// White space goes first, so a key text wrapped over several lines decodes like one on a single
// line. A failed direct parse is not final: the code falls through to the keychain import.
std::optional<security::RsaPublicKey> MIBESecurityUtils::addPublicKey111(std::string_view publicKey) {
  std::string compact;
  for (char c : publicKey) {
    if (c != '\r' && c != '\n' && c != '\t' && c != ' ') compact += c;
  }
  auto der = crypto::base64DecodeLenient(compact);
  if (!der || der->empty()) return std::nullopt;
  if (platform::device::systemVersionAtLeast("10")) {
    if (auto key = security::RsaPublicKey::fromDer(*der)) return key;
  }
  auto pkcs1 = security::stripSpkiHeader(*der);
  if (!pkcs1) return std::nullopt;
  // Every key goes through the same tag, so one import replaces the item of the one before. The
  // lock keeps two imports from mixing, and the bytes handed back in `stored` are parsed instead
  // of looking the item up again.
  std::lock_guard lock(importMutex());
  std::optional<Bytes> stored;
  security::Keychain::shared().transaction([&](security::Keychain& keychain) {
    stored = keychain.replaceKey(bytesOf(kKeyTag), *pkcs1, security::KeyClass::publicKey);
  });
  if (!stored) return std::nullopt;
  return security::RsaPublicKey::fromDer(*stored);
}

std::string MIBESecurityUtils::SER(std::string_view text, std::string_view publicKey) {
  if (text.empty() || publicKey.empty()) return "";
  auto key = addPublicKey111(publicKey);
  if (!key) return "";
  auto cipher = key->encrypt(text);  // never empty for the non-empty text
  if (!cipher) return "";
  return crypto::base64Encode(*cipher);
}

std::string MIBESecurityUtils::SDR(std::string_view base64, std::string_view publicKey) {
  if (base64.empty() || publicKey.empty()) return "";
  auto data = crypto::base64DecodeLenient(base64);
  auto key = addPublicKey111(publicKey);
  if (!data || data->empty() || !key) return "";
  const std::size_t size = key->sizeInBytes();
  std::string out;
  // The input is cut into pieces of the key's size: with a 128-byte key, 256 bytes give blocks at
  // 0 and 128. The `min` keeps a short last piece inside the data.
  for (std::size_t at = 0; at < data->size(); at += size) {
    Bytes block(data->begin() + static_cast<std::ptrdiff_t>(at),
                data->begin() + static_cast<std::ptrdiff_t>(std::min(at + size, data->size())));
    auto plain = key->rawPublic(block);
    if (!plain) return "";
    // Leading zeros are stripped: a type-1 block begins 01 FF FF ... 00 message.
    const Bytes& p = *plain;
    if (p.empty() || p[0] != 0x01) return "";
    std::size_t i = 1;
    while (i < p.size() && p[i] == 0xFF) ++i;
    // `i - 1` is the number of FF bytes. For 01, eight FF, 00 the loop stops at i = 9, so 8 are
    // counted and the block passes; the message then starts at index 10.
    if (i - 1 < 8 || i >= p.size() || p[i] != 0x00) return "";
    const auto end = std::find(p.begin() + static_cast<std::ptrdiff_t>(i + 1), p.end(), std::uint8_t{0});
    out.append(p.begin() + static_cast<std::ptrdiff_t>(i + 1), end);
  }
  // The check runs on the joined text, not per block, because a multi-byte character may be split
  // across two blocks.
  if (!isValidUtf8(bytesOf(out))) return "";
  return out;
}

std::string MIBESecurityUtils::SEA(std::string_view text, std::string_view key) {
  if (text.empty() || key.empty()) return "";
  auto cipher = crypto::aesEncrypt(bytesOf(key), {}, bytesOf(text), crypto::AesMode::ecb, crypto::AesPadding::pkcs7);
  if (!cipher) return "";
  return crypto::base64Encode(*cipher);
}

std::string MIBESecurityUtils::SDA(std::string_view base64, std::string_view key) {
  if (base64.empty() || key.empty()) return "";
  auto data = crypto::base64Decode(base64);
  if (!data || data->empty()) return "";
  auto plain = crypto::aesDecrypt(bytesOf(key), {}, *data, crypto::AesMode::ecb, crypto::AesPadding::pkcs7);
  // A wrong key can by chance leave padding that looks valid; the UTF-8 check turns most such
  // results into "" as well.
  if (!plain || plain->empty() || !isValidUtf8(*plain)) return "";
  return textOf(*plain);
}

std::string MIBESecurityUtils::SEM(std::string_view text) {
  return text.empty() ? std::string() : crypto::hexEncode(crypto::md5(text));
}

std::string MIBESecurityUtils::SES(std::string_view text) {
  return text.empty() ? std::string() : crypto::hexEncode(crypto::sha256(text));
}

std::vector<std::string> MIBESecurityUtils::getOrderKeys111(const Params& params) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : params) keys.push_back(k);
  // The sort is stable, so keys that compare as equal, such as "a1" and "a01", keep the order in
  // which they were added.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return numericLess(a, b); });
  return keys;
}

// With prefix "p" and the pairs b10=1, b2=x, sign=z, the text hashed is "p?b2=x&b10=1". The order
// in which pairs were added therefore doesn't matter, unless two keys compare as equal.
std::string MIBESecurityUtils::signtobq(std::string_view prefix, const Params& params, bool schemeB) {
  if (prefix.empty() || params.empty()) return "";
  std::string text = std::string(prefix) + "?";
  for (const auto& key : getOrderKeys111(params)) {
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == key; });
    // This is a copy, so the "%2B" replacement below changes the signed text and leaves the
    // caller's parameters as they are.
    std::string value = it->second;
    if (key.empty() || value.empty() || key[0] == '_' || key == "file" || key == "sign") continue;
    if (key == "paramsKey") {
      for (auto at = value.find("%2B"); at != std::string::npos; at = value.find("%2B", at + 1)) value.replace(at, 3, "+");
    }
    text += key + "=" + value + "&";
  }
  // Each pair adds its own "&", so one is left over at the end. When every pair was skipped the
  // text ends in "?" and is hashed like that.
  if (text.back() == '&') text.pop_back();
  return schemeB ? SES(text) : SEM(text);
}

std::string MIBESecurityUtils::decodebase74_qc(std::string_view base64) {
  auto data = crypto::base64DecodeLenient(base64);
  // Unlike SDR and SDA, this makes no UTF-8 check, so the result may hold any bytes.
  return data ? textOf(*data) : std::string();
}

}  // namespace pelunet
