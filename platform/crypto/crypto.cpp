#include "platform/crypto/crypto.h"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace platform::crypto {
namespace {

// OpenSSL frees its global state from an exit handler by default. Queues of this framework may still be
// encrypting or connecting on their own threads while the process exits, so the library's state must stay
// until the very end: the first initialisation says so, before anything else uses OpenSSL.
[[maybe_unused]] const bool kOpenSSLKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The buffer starts at OpenSSL's largest digest size and is cut to the length actually written, 32
// bytes for SHA-256. A failure gives an empty result, which no real digest can be.
Bytes digest(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data, size, out.data(), &length, md, nullptr) != 1) return {};
  out.resize(length);
  return out;
}

const std::uint8_t* bytesOfText(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Sizes its buffer as digest() does. Text and byte callers both arrive here as pointer and size;
// with a size of zero the static byte stands in for the pointer and is not read.
Bytes hmac(const EVP_MD* md, const std::uint8_t* key, std::size_t keySize, const std::uint8_t* message,
           std::size_t messageSize) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // HMAC() takes a null key as "no key"; an empty key must still be a valid pointer.
  static const std::uint8_t empty = 0;
  if (!HMAC(md, keySize ? key : &empty, static_cast<int>(keySize), messageSize ? message : &empty, messageSize,
            out.data(), &length)) {
    return {};
  }
  out.resize(length);
  return out;
}

// `digits` must hold 16 characters. The high half of each byte goes first: 0x0a gives digits[0],
// then digits[10], so "0a".
std::string hex(const Bytes& data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

// -1 lies outside the digit values 0 to 15, so hexDecode() only has to test the sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key length alone selects the AES variant; any other length gives null, which aes() reports
// as no result.
const EVP_CIPHER* aesCipher(std::size_t keySize, AesMode mode) {
  switch (keySize) {
    case 16: return mode == AesMode::cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return mode == AesMode::cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return mode == AesMode::cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

// EVP takes key and IV as bare pointers, so their lengths must be checked here: a short one would
// be read past its end. With PKCS#7, 5 bytes encrypt to 16, and 16 bytes to 32, because data that
// fills its last block gets a whole block of padding.
std::optional<Bytes> aes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data, AesMode mode,
                         AesPadding padding) {
  const EVP_CIPHER* cipher = aesCipher(key.size(), mode);
  if (!cipher) return std::nullopt;
  if (mode == AesMode::cbc && iv.size() != 16) return std::nullopt;
  if (padding == AesPadding::none && data.size() % 16 != 0) return std::nullopt;
  // Padded ciphertext has at least one block, since even empty data encrypts to 16 bytes. Unpadded
  // empty input passes and gives empty output.
  if (!encrypt && (data.size() % 16 != 0 || (padding == AesPadding::pkcs7 && data.empty()))) return std::nullopt;

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), mode == AesMode::cbc ? iv.data() : nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // EVP pads by default, so padding has to be switched off for AesPadding::none before data goes
  // in.
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding == AesPadding::pkcs7 ? 1 : 0);
  // The spare block leaves room for the padding that encryption may add.
  Bytes out(data.size() + 16);
  int written = 0;
  int last = 0;
  if (!data.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  // Encrypting, this writes the final padded block; decrypting with PKCS#7, it checks the padding
  // of the last block, so a mismatch shows up here. Output continues where the update stopped.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

namespace {

// A digest fetched from the provider once (the library's own handles look it up anew on every use), kept to
// the end as the library's state is; the library's handle when the fetch fails.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}
const EVP_MD* md5Digest() {
  static const EVP_MD* const md = fetched("MD5", EVP_md5());
  return md;
}
const EVP_MD* sha1Digest() {
  static const EVP_MD* const md = fetched("SHA1", EVP_sha1());
  return md;
}
const EVP_MD* sha256Digest() {
  static const EVP_MD* const md = fetched("SHA256", EVP_sha256());
  return md;
}

}  // namespace

Bytes md5(const Bytes& data) { return digest(md5Digest(), data.data(), data.size()); }
Bytes md5(std::string_view text) { return digest(md5Digest(), bytesOfText(text), text.size()); }
Bytes sha1(const Bytes& data) { return digest(sha1Digest(), data.data(), data.size()); }
Bytes sha1(std::string_view text) { return digest(sha1Digest(), bytesOfText(text), text.size()); }
Bytes sha256(const Bytes& data) { return digest(sha256Digest(), data.data(), data.size()); }
Bytes sha256(std::string_view text) { return digest(sha256Digest(), bytesOfText(text), text.size()); }

Bytes hmacSha1(const Bytes& key, const Bytes& message) {
  return hmac(EVP_sha1(), key.data(), key.size(), message.data(), message.size());
}
Bytes hmacSha1(std::string_view key, std::string_view message) {
  return hmac(EVP_sha1(), bytesOfText(key), key.size(), bytesOfText(message), message.size());
}
Bytes hmacSha256(const Bytes& key, const Bytes& message) {
  return hmac(EVP_sha256(), key.data(), key.size(), message.data(), message.size());
}
Bytes hmacSha256(std::string_view key, std::string_view message) {
  return hmac(EVP_sha256(), bytesOfText(key), key.size(), bytesOfText(message), message.size());
}

std::string hexEncode(const Bytes& data) { return hex(data, "0123456789abcdef"); }
std::string hexEncodeUpper(const Bytes& data) { return hex(data, "0123456789ABCDEF"); }

// Empty text decodes to a present but empty result, distinct from the nullopt for malformed text.
std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::optional<Bytes> aesEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data, AesMode mode,
                                AesPadding padding) {
  return aes(true, key, iv, data, mode, padding);
}
std::optional<Bytes> aesDecrypt(const Bytes& key, const Bytes& iv, const Bytes& data, AesMode mode,
                                AesPadding padding) {
  return aes(false, key, iv, data, mode, padding);
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  if (count == 0) return out;
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) return {};
  return out;
}

std::uint64_t randomUniform(std::uint64_t n) {
  if (n <= 1) return 0;
  // Reject the top values that would make some results more likely than others.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % n);
  // With n = 10, UINT64_MAX % 10 is 5, so the limit is UINT64_MAX - 5 and the six values from
  // there up are drawn again. The values below it are a whole multiple of 10, so each remainder is
  // equally likely.
  for (;;) {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return 0;
    if (v < limit) return v % n;
  }
}

std::vector<std::uint8_t> randomIndices(std::size_t n, std::size_t count) {
  std::vector<std::uint8_t> out(count, 0);
  if (n <= 1 || n > 256) return out;
  // A byte below the largest multiple of n gives a value, evenly; the bytes above it are skipped.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(n);
  Bytes pool;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count;) {
    if (next == pool.size()) {
      pool = randomBytes(std::max<std::size_t>(count - i + 8, 16));
      next = 0;
      if (pool.empty()) return std::vector<std::uint8_t>(count, 0);
    }
    const unsigned b = pool[next++];
    if (b < limit) out[i++] = static_cast<std::uint8_t>(b % n);
  }
  return out;
}

std::string uuidString() {
  Bytes b = randomBytes(16);
  // A failed random source returns no bytes, and the indexing below needs all 16.
  if (b.size() != 16) return {};
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Six bits stay random: 0xff becomes 0xbf and 0x00 becomes 0x80, so the digit here is 8, 9, A or
  // B.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string h = hexEncodeUpper(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace platform::crypto
