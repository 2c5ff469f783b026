// AES-128-CBC with the fill rules the gateway and the log collector expect: PKCS#7 filling for
// parameters and answers (IV AES_IV), zero filling for the log upload (IV AES_IV_LOG), and the lenient
// unfill of answers. The raw block cipher is OpenSSL's (platform/crypto); the framing is ours.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace razotel {

struct AES {
  // Inputs above this many bytes (and empty inputs) give no result.
  static constexpr std::size_t kMaxInput = 0x1FFFFF;  // 2,097,151

  // CBC with PKCS#7 fill (1..16 bytes of value n) under the first 16 bytes of `key` (zero-filled when
  // shorter) and AES_IV. Output length: L + 16 - L mod 16.
  static std::optional<platform::Bytes> encrypt(const platform::Bytes& data, std::string_view key);
  // The same with n zero bytes as fill and AES_IV_LOG (a whole zero block when L is a multiple of 16).
  static std::optional<platform::Bytes> logEncrypt(const platform::Bytes& data, std::string_view key);
  // CBC decryption with AES_IV; when the last plaintext byte b is 1..16 the last b bytes are dropped,
  // otherwise everything is kept. Input that is not a whole number of blocks gives no result.
  static std::optional<platform::Bytes> decrypt(const platform::Bytes& data, std::string_view key);

  // The 16-byte form of a key or IV text: its first 16 bytes, zero-filled.
  static platform::Bytes block16(std::string_view text);
};

}  // namespace razotel
