/*
 * Encrypts a text with XXTEA and returns it as hex. The text is packed into 32-bit words with its
 * byte count as the last word, the key is cut or zero-filled to 16 bytes, the words are mixed in
 * place, and all of them are written out. The hex readers forward to VexorOCAESCrypt.
 */
#include "razotel_client/VexorAPIEncryptorXXTEA.h"

#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorOCAESCrypt.h"

namespace razotel {

XXTEAWords VexorEncryptorXXTEA_toIntArray(const platform::Bytes& data, bool includeLength) {
  // Rounds up to whole words: 5 bytes make (5 + 3) / 4 = 2 words, 3 with the length word, and the
  // unused bytes stay zero.
  XXTEAWords words((data.size() + 3) / 4 + (includeLength ? 1 : 0), 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    words[i / 4] |= static_cast<std::uint32_t>(data[i]) << (8 * (i % 4));
  }
  if (includeLength) words.back() = static_cast<std::uint32_t>(data.size());
  return words;
}

std::optional<platform::Bytes> VexorEncryptorXXTEA_toByteArray(const XXTEAWords& words, bool includeLength) {
  std::size_t count = words.size() * 4;
  if (includeLength) {
    if (words.empty()) return std::nullopt;
    const std::size_t n = (words.size() - 1) * 4;
    const std::size_t m = words.back();
    // Only a count that ends inside the last data word passes: with 3 words n is 8, so 5 to 8 are
    // accepted.
    if (m > n || m + 3 < n) return std::nullopt;
    count = m;
  }
  platform::Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

void VexorEncryptorXXTEA_raw_encrypt(XXTEAWords& v, const std::uint32_t k[4]) {
  const std::size_t n = v.size();
  if (n < 2) return;
  constexpr std::uint32_t kDelta = 0x9E3779B9;
  std::uint32_t z = v[n - 1], y, sum = 0;
  // Short inputs get more rounds: n = 2 gives 6 + 26 = 32, n = 3 gives 6 + 17 = 23.
  for (std::size_t q = 6 + 52 / n; q > 0; --q) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    std::size_t p;
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    }
    // p is now n - 1, and the last word takes the first as its right neighbour, closing the ring.
    y = v[0];
    z = v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
  }
}

platform::Bytes VexorEncryptorXXTEA_xxtea_encrypt(const platform::Bytes& data, const platform::Bytes& key) {
  if (data.empty()) return {};
  XXTEAWords v = VexorEncryptorXXTEA_toIntArray(data, true);
  platform::Bytes key16(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 16));
  key16.resize(16, 0);
  XXTEAWords k = VexorEncryptorXXTEA_toIntArray(key16, false);
  VexorEncryptorXXTEA_raw_encrypt(v, k.data());
  // Without includeLength toByteArray has no failing path, so the dereference holds. The mixed
  // length word is part of the output: 5 bytes become 12.
  return *VexorEncryptorXXTEA_toByteArray(v, false);
}

std::string VexorEncryptorXXTEA_hex2hexstr(const platform::Bytes& data) { return text::hex(data, true); }

std::string VexorAPIEncryptorXXTEA::XXTEAEncryptStr(std::string_view plain, std::string_view key) {
  if (plain.empty() || key.empty()) return {};
  return VexorEncryptorXXTEA_hex2hexstr(VexorEncryptorXXTEA_xxtea_encrypt(text::bytes(plain), text::bytes(key)));
}

std::string VexorAPIEncryptorXXTEA::XXTEAEncryptStr(const std::string* plain, const std::string* key) {
  if (!plain || !key) return {};
  return XXTEAEncryptStr(std::string_view(*plain), std::string_view(*key));
}

std::optional<platform::Bytes> VexorAPIEncryptorXXTEA::dataForHexString(const std::string* hex) {
  return VexorOCAESCrypt::dataForHexString(hex);
}

platform::Bytes VexorAPIEncryptorXXTEA::dataForHexString(std::string_view hex) {
  return VexorOCAESCrypt::dataForHexString(hex);
}

}  // namespace razotel
