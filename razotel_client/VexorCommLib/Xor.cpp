/*
 * Applies a repeating-key exclusive or, which is its own inverse, so one routine both scrambles
 * and restores.
 */
#include "razotel_client/VexorCommLib/Xor.h"

#include "platform/crypto/crypto.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"

namespace razotel::Xor {

std::uint8_t* xorOperate(const std::uint8_t* in, std::size_t length, const std::uint8_t* key,
                         std::size_t keyLength, std::uint8_t* out) {
  if (!in || !out) return out;
  for (std::size_t i = 0; i < length; ++i) out[i] = keyLength && key ? in[i] ^ key[i % keyLength] : in[i];
  return out;
}

std::string getXorStr(const std::uint8_t* scrambled, std::size_t length) {
  if (!scrambled || length == 0) return {};
  // A missing or undecodable setting leaves an empty key, and xorOperate then copies the bytes. A
  // key longer than 17 bytes is cut, while a shorter one repeats at its own length.
  platform::Bytes key = platform::crypto::hexDecode(fixed::scrambleKey()).value_or(platform::Bytes{});
  if (key.size() > 17) key.resize(17);
  std::string out(length, '\0');
  xorOperate(scrambled, length, key.data(), key.size(), reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

}  // namespace razotel::Xor
