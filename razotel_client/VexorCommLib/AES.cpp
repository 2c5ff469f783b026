/*
 * Encrypts and decrypts whole buffers with AES in CBC mode and does the filling itself, so the
 * platform cipher runs without padding. Both encryptors go through encryptFilled and differ in
 * fill byte and IV; decrypt takes the value-n fill off again. Key and IV texts are first brought
 * to 16 bytes by block16. Empty or oversized input gives no result.
 */
#include "razotel_client/VexorCommLib/AES.h"

#include "platform/crypto/crypto.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"

namespace razotel {
namespace {

using platform::Bytes;
using platform::crypto::AesMode;
using platform::crypto::AesPadding;

std::optional<Bytes> encryptFilled(const Bytes& data, std::string_view key, bool zeroFill,
                                   const std::string& iv) {
  if (data.empty() || data.size() > AES::kMaxInput) return std::nullopt;
  // n runs from 1 to 16 and is never 0: 20 bytes get 12 more and become 32, while 32 bytes get a
  // whole block and become 48. The cipher is called without padding, so the length must be a
  // multiple of 16 here.
  const std::size_t n = 16 - data.size() % 16;
  Bytes filled = data;
  filled.insert(filled.end(), n, zeroFill ? 0 : static_cast<std::uint8_t>(n));
  return platform::crypto::aesEncrypt(AES::block16(key), AES::block16(iv), filled, AesMode::cbc,
                                      AesPadding::none);
}

}  // namespace

Bytes AES::block16(std::string_view text) {
  Bytes out(16, 0);
  for (std::size_t i = 0; i < text.size() && i < 16; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

std::optional<Bytes> AES::encrypt(const Bytes& data, std::string_view key) {
  return encryptFilled(data, key, false, fixed::aesIV());
}

std::optional<Bytes> AES::logEncrypt(const Bytes& data, std::string_view key) {
  return encryptFilled(data, key, true, fixed::aesIVLog());
}

std::optional<Bytes> AES::decrypt(const Bytes& data, std::string_view key) {
  if (data.empty() || data.size() > kMaxInput || data.size() % 16 != 0) return std::nullopt;
  auto plain = platform::crypto::aesDecrypt(block16(key), block16(fixed::aesIV()), data, AesMode::cbc,
                                            AesPadding::none);
  if (!plain || plain->empty()) return std::nullopt;
  const std::uint8_t b = plain->back();
  // A 32-byte plaintext ending in 5 comes back as 27 bytes; one ending in 0x41 keeps its 32.
  if (b >= 1 && b <= 16) plain->resize(plain->size() - b);
  return plain;
}

}  // namespace razotel
