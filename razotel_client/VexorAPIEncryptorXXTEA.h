// XXTEA (corrected block TEA) in the framing of the gateway's signed API requests: the text's bytes
// little-endian in words plus one length word, a 16-byte key, lower-case hex out. Encryption only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace razotel {

using XXTEAWords = std::vector<std::uint32_t>;

// Bytes to words, little-endian, the last word zero-filled; with `includeLength` one more word holding
// the byte count.
XXTEAWords VexorEncryptorXXTEA_toIntArray(const platform::Bytes& data, bool includeLength);
// Words to bytes, little-endian. With `includeLength` the last word is the byte count to keep (nothing
// when it does not fit the words); without, all 4n bytes.
std::optional<platform::Bytes> VexorEncryptorXXTEA_toByteArray(const XXTEAWords& words, bool includeLength);
// The XXTEA cycles (delta 0x9E3779B9, 6 + 52/n rounds) on `v` in place; `k` holds four key words.
// Fewer than two words: unchanged.
void VexorEncryptorXXTEA_raw_encrypt(XXTEAWords& v, const std::uint32_t k[4]);
// The ciphertext of `data` (with its length word) under the first 16 bytes of `key`, zero-filled.
platform::Bytes VexorEncryptorXXTEA_xxtea_encrypt(const platform::Bytes& data, const platform::Bytes& key);
std::string VexorEncryptorXXTEA_hex2hexstr(const platform::Bytes& data);

class VexorAPIEncryptorXXTEA {
 public:
  // Lower-case hex of the XXTEA ciphertext; the empty text when either is absent or empty.
  static std::string XXTEAEncryptStr(const std::string* text, const std::string* key);
  static std::string XXTEAEncryptStr(std::string_view text, std::string_view key);
  // The lenient hex reader of VexorOCAESCrypt.
  static std::optional<platform::Bytes> dataForHexString(const std::string* hex);
  static platform::Bytes dataForHexString(std::string_view hex);
};

}  // namespace razotel
