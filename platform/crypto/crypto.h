// Digests, HMAC, AES, hex, Base64 and secure random over OpenSSL: the small cryptographic toolbox that the
// carrier clients and the login facade use for signatures, request ciphers and identifiers.
// Every function is pure (no shared state) and may be called from any thread; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/base64.h"
#include "platform/foundation/value.h"

namespace platform::crypto {

// Digests: raw bytes out (16, 20 and 32 bytes). Text is hashed as its bytes (UTF-8 as given).
Bytes md5(const Bytes& data);
Bytes md5(std::string_view text);
Bytes sha1(const Bytes& data);
Bytes sha1(std::string_view text);
Bytes sha256(const Bytes& data);
Bytes sha256(std::string_view text);

// HMAC with SHA-1 (20 bytes) and SHA-256 (32 bytes) of `message` under `key` (any key length).
Bytes hmacSha1(const Bytes& key, const Bytes& message);
Bytes hmacSha1(std::string_view key, std::string_view message);
Bytes hmacSha256(const Bytes& key, const Bytes& message);
Bytes hmacSha256(std::string_view key, std::string_view message);

// Hexadecimal text, two digits per byte: "0a1b" / "0A1B".
std::string hexEncode(const Bytes& data);
std::string hexEncodeUpper(const Bytes& data);
// Strict: either case accepted; nothing on odd length or any character that is not a hex digit.
std::optional<Bytes> hexDecode(std::string_view text);

// AES with a 16-, 24- or 32-byte key (AES-128/192/256).
enum class AesMode { cbc, ecb };
enum class AesPadding { pkcs7, none };
// CBC needs a 16-byte IV; ECB ignores `iv` (pass {}). Nothing on a wrong key or IV size, on input that is
// not a multiple of 16 bytes when padding is none, or (decrypting) on bad PKCS#7 padding.
std::optional<Bytes> aesEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data,
                                AesMode mode = AesMode::cbc, AesPadding padding = AesPadding::pkcs7);
std::optional<Bytes> aesDecrypt(const Bytes& key, const Bytes& iv, const Bytes& data,
                                AesMode mode = AesMode::cbc, AesPadding padding = AesPadding::pkcs7);

// Base64: the foundation's codec (platform/foundation/base64.h).
using platform::base64Decode;
using platform::base64DecodeLenient;
using platform::base64Encode;

// Secure random (OpenSSL's RAND_bytes). `count` bytes; empty only if the random source fails.
Bytes randomBytes(std::size_t count);
// A uniform integer in [0, n) without modulo bias; 0 when n is 0.
std::uint64_t randomUniform(std::uint64_t n);
// `count` uniform integers in [0, n) for an n of at most 256 (letters from an alphabet), from a few draws of
// bytes rather than one per value; 0 for each when n is 0 or 1, or when the random source fails.
std::vector<std::uint8_t> randomIndices(std::size_t n, std::size_t count);
// A random (version 4) UUID as upper-case text: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string uuidString();

}  // namespace platform::crypto
