#include "platform/crypto/crypto.h"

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

std::string hex(const Bytes& data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EVP_CIPHER* aesCipher(std::size_t keySize, AesMode mode) {
  switch (keySize) {
    case 16: return mode == AesMode::cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return mode == AesMode::cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return mode == AesMode::cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

std::optional<Bytes> aes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data, AesMode mode,
                         AesPadding padding) {
  const EVP_CIPHER* cipher = aesCipher(key.size(), mode);
  if (!cipher) return std::nullopt;
  if (mode == AesMode::cbc && iv.size() != 16) return std::nullopt;
  if (padding == AesPadding::none && data.size() % 16 != 0) return std::nullopt;
  if (!encrypt && (data.size() % 16 != 0 || (padding == AesPadding::pkcs7 && data.empty()))) return std::nullopt;

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), mode == AesMode::cbc ? iv.data() : nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding == AesPadding::pkcs7 ? 1 : 0);
  Bytes out(data.size() + 16);
  int written = 0;
  int last = 0;
  if (!data.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  if (size - i == 1) {
    std::uint32_t v = data[i] << 16;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (size - i == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace

Bytes md5(const Bytes& data) { return digest(EVP_md5(), data.data(), data.size()); }
Bytes md5(std::string_view text) { return digest(EVP_md5(), bytesOfText(text), text.size()); }
Bytes sha1(const Bytes& data) { return digest(EVP_sha1(), data.data(), data.size()); }
Bytes sha1(std::string_view text) { return digest(EVP_sha1(), bytesOfText(text), text.size()); }
Bytes sha256(const Bytes& data) { return digest(EVP_sha256(), data.data(), data.size()); }
Bytes sha256(std::string_view text) { return digest(EVP_sha256(), bytesOfText(text), text.size()); }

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

std::string base64Encode(const Bytes& data) { return base64(data.data(), data.size()); }
std::string base64Encode(std::string_view bytes) { return base64(bytesOfText(bytes), bytes.size()); }

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;  // also catches "=" before the end
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  if (pad == 1) {  // three characters: two bytes
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  } else if (pad == 2) {  // two characters: one byte
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  }
  return out;
}

std::optional<Bytes> base64DecodeLenient(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c == '=' || base64Value(c) >= 0) kept.push_back(c);
  }
  return base64Decode(kept);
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
  for (;;) {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return 0;
    if (v < limit) return v % n;
  }
}

std::string uuidString() {
  Bytes b = randomBytes(16);
  if (b.size() != 16) return {};
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string h = hexEncodeUpper(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace platform::crypto
