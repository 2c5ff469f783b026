/*
 * Encrypts text to upper-case hex and turns such hex back into text, using the platform's AES with
 * key and IV brought to 16 bytes by AES::block16. Both directions take the IV from Ivv(), so a
 * text can be read back only while that setting and the password stay the same. The hex reader
 * never fails; damaged input shows up only in the cipher or in the UTF-8 check.
 */
#include "razotel_client/VexorOCAESCrypt.h"

#include "platform/crypto/crypto.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"
#include "razotel_client/VexorCommLib/VexorText.h"

namespace razotel {
namespace {

// Knows lower-case digits only, so callers lower the character first; -1 marks anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string VexorOCAESCrypt::Ivv() {
  std::string iv = fixed::ocAesIV();
  // At most 7 characters are kept and block16 zero-fills the rest, so at least the last 9 of the
  // 16 bytes are zero. Changing the length would spoil the first block of texts already written.
  if (iv.size() > 7) iv.resize(7);
  return iv;
}

std::optional<platform::Bytes> VexorOCAESCrypt::AES128EncryptWithKey(std::string_view key, std::string_view iv,
                                                                     const platform::Bytes& message) {
  return platform::crypto::aesEncrypt(AES::block16(key), AES::block16(iv), message);
}

std::optional<platform::Bytes> VexorOCAESCrypt::AES128DecryptWithKey(std::string_view key, std::string_view iv,
                                                                     const platform::Bytes& data) {
  return platform::crypto::aesDecrypt(AES::block16(key), AES::block16(iv), data);
}

std::optional<std::string> VexorOCAESCrypt::encrypt(std::string_view text, std::string_view password) {
  auto cipher = AES128EncryptWithKey(password, Ivv(), razotel::text::bytes(text));
  if (!cipher) return std::nullopt;
  // Padding makes even an empty text one full block, 16 bytes or 32 hex digits, so the empty case
  // of hex() is not the normal result here.
  return hex(*cipher, false);
}

std::optional<std::string> VexorOCAESCrypt::decrypt(std::string_view hexText, std::string_view password) {
  auto plain = AES128DecryptWithKey(password, Ivv(), dataForHexString(hexText));
  if (!plain) return std::nullopt;
  std::string s = razotel::text::string(*plain);
  // A wrong password can leave padding that passes by chance; bytes that are not UTF-8 are then
  // turned away here.
  if (!razotel::text::isValidUTF8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> VexorOCAESCrypt::hex(const platform::Bytes& data, bool useLower) {
  if (data.empty()) return std::nullopt;
  return razotel::text::hex(data, useLower);
}

platform::Bytes VexorOCAESCrypt::dataForHexString(std::string_view hexText) {
  platform::Bytes out;
  out.reserve(hexText.size() / 2 + 1);
  for (std::size_t i = 0; i < hexText.size(); i += 2) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(hexText[i])));
    // The -1 must be raised to 0 before the digits are combined, or its set bits would spill over
    // the whole byte. "4G7" gives 0x40, as G counts as 0, and then 0x70 for the lone 7.
    const int hi = std::max(hexValue(a), 0);
    int lo = 0;
    if (i + 1 < hexText.size()) {
      const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(hexText[i + 1])));
      lo = std::max(hexValue(b), 0);
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<platform::Bytes> VexorOCAESCrypt::dataForHexString(const std::string* hexText) {
  if (!hexText) return std::nullopt;
  return dataForHexString(std::string_view(*hexText));
}

}  // namespace razotel
