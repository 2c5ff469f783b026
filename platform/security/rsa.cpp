/*
 * Reads, writes and uses RSA keys through OpenSSL's EVP interface. PEM text is reduced to DER by
 * pemBody, and fromDer tries the general key structure before PKCS#1. Public keys read from DER
 * are kept in PublicKeyCache, so later reads of the same bytes reuse the parsed key with its
 * encodings and its prepared encryption context, which encodings_'s mutex guards. Encryption
 * splits its input into blocks that decryption joins again. Operations report errors through fail;
 * the readers just return nothing.
 */
#include "platform/security/rsa.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/crypto/crypto.h"

namespace platform::security {
namespace {

// Reads a DER length at `pos` (short form, or 0x8n with n following bytes); advances `pos`.
std::optional<std::size_t> readDerLength(const Bytes& der, std::size_t& pos) {
  // Refuses 0x80, the indefinite form, and lengths too wide for size_t. The bytes 82 01 22 give n
  // = 2 and len = 1 * 256 + 34 = 290. The result isn't checked against the bytes that remain; the
  // caller does that.
  if (pos >= der.size()) return std::nullopt;
  const std::uint8_t first = der[pos++];
  if (first < 0x80) return first;
  const std::size_t n = first & 0x7F;
  if (n == 0 || n > sizeof(std::size_t) || n > der.size() - pos) return std::nullopt;
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) len = len << 8 | der[pos++];
  return len;
}

// Takes over the caller's reference; the key is freed when the last owner goes.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

// False for null too, so one test covers a failed decode and a key of another type.
bool isRsa(EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA"); }

// The error queue is cleared even when the caller passes no Error.
void fail(Error* error, std::int64_t code, std::string description) {
  ERR_clear_error();  // leave no stale OpenSSL errors behind for the next TLS call on this thread
  if (error) *error = Error(kOSStatusErrorDomain, code, std::move(description));
}

// Decodes DER of the given structure ("SubjectPublicKeyInfo", "type-specific" = PKCS#1, "PrivateKeyInfo").
EVP_PKEY* decodeDer(const Bytes& der, const char* structure, int selection) {
  // The caller owns the returned key, and null stands for every failure.
  if (der.empty()) return nullptr;
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* dctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, "RSA", selection, nullptr, nullptr);
  if (!dctx) return nullptr;
  const unsigned char* p = der.data();
  std::size_t left = der.size();
  int ok = OSSL_DECODER_from_data(dctx, &p, &left);
  OSSL_DECODER_CTX_free(dctx);
  // The decoder moves left down to the bytes it didn't use. A key may already exist when some
  // remain, so it is freed here; freeing null does nothing.
  if (ok != 1 || left != 0) {  // trailing bytes after the structure are refused
    ERR_clear_error();
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// The Base64 between PEM markers (or the whole text without them), white space removed.
std::optional<Bytes> pemBody(std::string_view text) {
  // Labels are skipped unread, so what the bytes are is decided by the decoders that get them.
  std::string body;
  body.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 5, "-----") == 0) {  // a marker line: skip up to and including its closing dashes
      // The search starts behind the opening dashes, or it would find those again. For "-----BEGIN
      // PUBLIC KEY-----" the closing dashes are at 21 and reading goes on at 26. A marker without
      // closing dashes makes the whole text invalid.
      std::size_t close = text.find("-----", i + 5);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 5;
      continue;
    }
    char c = text[i++];
    // The cast matters: isspace is undefined for a negative char.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    body.push_back(c);
  }
  return crypto::base64Decode(body);
}

// The encoder allocates the buffer itself, so it is copied and released with OPENSSL_free. An
// empty result means failure.
Bytes encodeKey(EVP_PKEY* key, int selection, const char* type, const char* structure) {
  OSSL_ENCODER_CTX* ectx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, type, structure, nullptr);
  if (!ectx) return {};
  unsigned char* data = nullptr;
  std::size_t size = 0;
  int ok = OSSL_ENCODER_to_data(ectx, &data, &size);
  OSSL_ENCODER_CTX_free(ectx);
  if (ok != 1) return {};
  Bytes out(data, data + size);
  OPENSSL_free(data);
  return out;
}

// The length of one block in bytes: 256 for a 2048-bit key, 0 without a key.
std::size_t keySize(EVP_PKEY* key) { return key ? static_cast<std::size_t>(EVP_PKEY_get_size(key)) : 0; }

std::string pem(const Bytes& der, const char* label) {
  std::string b64 = crypto::base64Encode(der);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  // PEM lines hold 64 characters; 100 characters of Base64 become lines of 64 and 36.
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += std::string("-----END ") + label + "-----\n";
  return out;
}

// One RSA operation with the given padding; `encrypt` picks public encryption or private decryption.
std::optional<Bytes> operate(EVP_PKEY* key, bool encrypt, int padding, const std::uint8_t* in, std::size_t size,
                             Error* error) {
  // A fresh context for each call, freed on every return path, so calls sharing one key don't
  // share operation state.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr),
                                                                 EVP_PKEY_CTX_free);
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
    fail(error, kStatusCryptoFailed, "RSA operation could not be set up");
    return std::nullopt;
  }
  if (padding == RSA_PKCS1_PADDING && !encrypt) {
    // Report bad padding as an error instead of OpenSSL's implicit-rejection random output.
    // (OpenSSL 3.2 and later; older versions have no such option and never reject implicitly.)
    if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") <= 0) ERR_clear_error();
  }
  // The first run, without a buffer, reports the largest possible output; the second writes and
  // sets the true length. Decrypting a 16-byte message with a 2048-bit key asks for 256 bytes,
  // then shrinks to 16.
  std::size_t outSize = 0;
  auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  if (run(ctx.get(), nullptr, &outSize, in, size) != 1) {
    fail(error, kStatusCryptoFailed, "RSA operation failed");
    return std::nullopt;
  }
  Bytes out(outSize);
  if (run(ctx.get(), out.data(), &outSize, in, size) != 1) {
    fail(error, kStatusCryptoFailed, "RSA operation failed");
    return std::nullopt;
  }
  out.resize(outSize);
  return out;
}

// ---- public key ----

// The keys read so far, by their DER bytes: OpenSSL's decoders cost far more than one public-key
// operation, and the same few keys (a backend's, a gateway's) are read for every request. The keys are
// shared read-only; at most kMaxKeys are kept.
class PublicKeyCache {
 public:
  static PublicKeyCache& shared() {
    static PublicKeyCache& cache = *new PublicKeyCache;  // never destroyed: queues may encrypt during exit
    return cache;
  }
  // Hands out a copy, which stays valid when add later empties the map, since the key has shared
  // ownership.
  std::optional<RsaPublicKey> find(const Bytes& der) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(der);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  void add(const Bytes& der, const RsaPublicKey& key) {
    std::lock_guard lock(mutex_);
    // A full cache is emptied at once instead of tracking which key is oldest; the keys dropped
    // are simply parsed again when next read.
    if (keys_.size() >= kMaxKeys) keys_.clear();
    // When two threads parse the same new key at once, emplace keeps the entry that is already
    // there.
    keys_.emplace(der, key);
  }

 private:
  static constexpr std::size_t kMaxKeys = 32;
  std::mutex mutex_;
  std::map<Bytes, RsaPublicKey> keys_;
};

}  // namespace

RsaPublicKey::RsaPublicKey(std::shared_ptr<EVP_PKEY> key)
    : key_(std::move(key)), encodings_(std::make_shared<Encodings>()) {}

std::optional<RsaPublicKey> RsaPublicKey::fromDer(const Bytes& der) {
  // The lookup is by the exact input bytes, so one key given in both structures takes two entries.
  // Input that doesn't parse is not remembered.
  if (auto known = PublicKeyCache::shared().find(der)) return known;
  EVP_PKEY* key = decodeDer(der, "SubjectPublicKeyInfo", EVP_PKEY_PUBLIC_KEY);
  if (!key) key = decodeDer(der, "type-specific", EVP_PKEY_PUBLIC_KEY);
  if (!isRsa(key)) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  RsaPublicKey parsed(own(key));
  PublicKeyCache::shared().add(der, parsed);
  return parsed;
}

std::optional<RsaPublicKey> RsaPublicKey::fromPem(std::string_view text) {
  auto der = pemBody(text);
  if (!der) return std::nullopt;
  return fromDer(*der);
}

std::optional<RsaPublicKey> RsaPublicKey::fromCertificate(const Bytes& der) {
  if (der.empty()) return std::nullopt;
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return std::nullopt;
  // The key has its own reference, so the certificate can be freed before the key is used.
  EVP_PKEY* key = X509_get_pubkey(cert);  // a new reference
  X509_free(cert);
  if (!isRsa(key)) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return RsaPublicKey(own(key));
}

std::size_t RsaPublicKey::sizeInBytes() const { return keySize(key_.get()); }

// PKCS#1 v1.5 padding takes at least 11 bytes of each block. With a 2048-bit key a block carries
// 256 - 11 = 245 bytes, so 300 bytes are split into 245 and 55 and give 512 bytes. Empty input
// gives empty output.
std::optional<Bytes> RsaPublicKey::encrypt(const Bytes& plain, Error* error) const {
  const std::size_t size = sizeInBytes();
  // Also keeps the unsigned subtraction below from wrapping and the block size from being zero, by
  // which the reserve divides.
  if (size <= 11) {
    fail(error, kStatusParam, "RSA key too small");
    return std::nullopt;
  }
  const std::size_t block = size - 11;
  Bytes out;
  out.reserve((plain.size() + block - 1) / block * size);
  // Held over all blocks: the context is reused between calls, and an EVP_PKEY_CTX must not be
  // used by two threads at once.
  std::lock_guard lock(encodings_->mutex);
  if (!encodings_->encryption) {
    encodings_->encryption = {EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr), EVP_PKEY_CTX_free};
    if (!encodings_->encryption || EVP_PKEY_encrypt_init(encodings_->encryption.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(encodings_->encryption.get(), RSA_PKCS1_PADDING) != 1) {
      // Drops the half-prepared context, so the next call sets it up afresh instead of using it.
      encodings_->encryption.reset();
      fail(error, kStatusCryptoFailed, "RSA operation could not be set up");
      return std::nullopt;
    }
  }
  EVP_PKEY_CTX* ctx = encodings_->encryption.get();
  for (std::size_t i = 0; i < plain.size(); i += block) {
    const std::size_t n = std::min(block, plain.size() - i);
    const std::size_t at = out.size();
    // Goes in as the room available and comes back as the bytes produced.
    std::size_t written = size;
    out.resize(at + size);
    if (EVP_PKEY_encrypt(ctx, out.data() + at, &written, plain.data() + i, n) != 1) {
      fail(error, kStatusCryptoFailed, "RSA operation failed");
      return std::nullopt;
    }
    out.resize(at + written);
  }
  return out;
}

std::optional<Bytes> RsaPublicKey::encrypt(std::string_view plain, Error* error) const {
  return encrypt(Bytes(plain.begin(), plain.end()), error);
}

// Applies the public key with no padding. The input must fill a whole block and, read as a number,
// be below the modulus, or OpenSSL refuses it.
std::optional<Bytes> RsaPublicKey::rawPublic(const Bytes& input, Error* error) const {
  if (input.size() != sizeInBytes()) {
    fail(error, kStatusParam, "input must be as long as the key");
    return std::nullopt;
  }
  auto out = operate(key_.get(), true, RSA_NO_PADDING, input.data(), input.size(), error);
  if (!out) return std::nullopt;
  // The result loses its leading zero bytes, so its length varies: 00 01 FF becomes 01 FF, and a
  // result of all zeros becomes empty.
  std::size_t zeros = 0;
  while (zeros < out->size() && (*out)[zeros] == 0) ++zeros;
  out->erase(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(zeros));
  return out;
}

Bytes RsaPublicKey::spkiDer() const {
  std::lock_guard lock(encodings_->mutex);
  // Encoded on first use and kept. Empty means not encoded yet, so a failed encoding is tried
  // again on the next call.
  if (encodings_->spki.empty()) encodings_->spki = encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
  return encodings_->spki;
}
std::string RsaPublicKey::spkiPem() const { return pem(spkiDer(), "PUBLIC KEY"); }
std::string RsaPublicKey::spkiBase64() const { return crypto::base64Encode(spkiDer()); }
Bytes RsaPublicKey::pkcs1Der() const {
  std::lock_guard lock(encodings_->mutex);
  if (encodings_->pkcs1.empty()) encodings_->pkcs1 = encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "DER", "type-specific");
  return encodings_->pkcs1;
}

// ---- private key ----

std::optional<RsaPrivateKey> RsaPrivateKey::generate(int bits) {
  // Checked before the cast, which would turn a negative count into a huge one.
  if (bits < 512 || bits > 16384) return std::nullopt;
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  if (!key) return std::nullopt;
  return RsaPrivateKey(own(key));
}

std::optional<RsaPrivateKey> RsaPrivateKey::fromDer(const Bytes& der) {
  // PKCS#8 is tried first, then PKCS#1. Unlike public keys, private keys go into no cache here and
  // are parsed on each call.
  EVP_PKEY* key = decodeDer(der, "PrivateKeyInfo", EVP_PKEY_KEYPAIR);
  if (!key) key = decodeDer(der, "type-specific", EVP_PKEY_KEYPAIR);
  if (!isRsa(key)) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return RsaPrivateKey(own(key));
}

std::optional<RsaPrivateKey> RsaPrivateKey::fromPem(std::string_view text) {
  auto der = pemBody(text);
  if (!der) return std::nullopt;
  return fromDer(*der);
}

std::size_t RsaPrivateKey::sizeInBytes() const { return keySize(key_.get()); }

// Goes through RsaPublicKey::fromDer and so through the cache: repeated calls get the same parsed
// key while it stays there.
RsaPublicKey RsaPrivateKey::publicKey() const {
  // A key object holding only the public half, so it can't be used for private operations by mistake.
  Bytes der = encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
  if (auto pub = RsaPublicKey::fromDer(der)) return *pub;
  return RsaPublicKey(key_);
}

// The counterpart of RsaPublicKey::encrypt: 512 bytes under a 2048-bit key are two blocks, whose
// 245 and 55 bytes are joined to 300. Empty input gives an empty result, and one block that fails
// discards the whole output.
std::optional<Bytes> RsaPrivateKey::decrypt(const Bytes& cipher, Error* error) const {
  const std::size_t size = sizeInBytes();
  // The zero test comes first because the remainder would otherwise divide by zero.
  if (size == 0 || cipher.size() % size != 0) {
    fail(error, kStatusParam, "cipher text is not a whole number of blocks");
    return std::nullopt;
  }
  Bytes out;
  for (std::size_t i = 0; i < cipher.size(); i += size) {
    auto part = operate(key_.get(), false, RSA_PKCS1_PADDING, cipher.data() + i, size, error);
    if (!part) return std::nullopt;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

std::optional<Bytes> RsaPrivateKey::rawPrivate(const Bytes& input, Error* error) const {
  if (input.size() != sizeInBytes()) {
    fail(error, kStatusParam, "input must be as long as the key");
    return std::nullopt;
  }
  auto out = operate(key_.get(), false, RSA_NO_PADDING, input.data(), input.size(), error);
  if (!out) return std::nullopt;
  // Zeros in front leave the number unchanged and keep the result as long as the key, whereas
  // rawPublic strips them.
  if (out->size() < input.size()) out->insert(out->begin(), input.size() - out->size(), 0);
  return out;
}

// Holds the private key unencrypted, and is encoded on each call rather than kept.
Bytes RsaPrivateKey::pkcs8Der() const {
  return encodeKey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo");
}
std::string RsaPrivateKey::pkcs8Pem() const { return pem(pkcs8Der(), "PRIVATE KEY"); }

// Unwraps a SubjectPublicKeyInfo to the PKCS#1 key inside. For a common 2048-bit key of 294 bytes,
// the outer header ends at 4, the algorithm at 19, and the bit string's header at 23 with a length
// of 271; skipping one more byte leaves the 270 bytes from 24 on.
std::optional<Bytes> stripSpkiHeader(const Bytes& der) {
  static const std::uint8_t kRsaAlgorithm[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  std::size_t pos = 0;
  if (der.empty() || der[pos++] != 0x30) return std::nullopt;
  auto outer = readDerLength(der, pos);
  if (!outer || *outer > der.size() - pos) return std::nullopt;
  const std::size_t end = pos + *outer;
  if (end - pos < sizeof kRsaAlgorithm) return std::nullopt;
  // The algorithm must match byte for byte, so a key of another kind, or the same algorithm
  // encoded otherwise, gives nothing.
  if (!std::equal(std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm), der.begin() + pos)) return std::nullopt;
  pos += sizeof kRsaAlgorithm;
  if (pos >= end || der[pos++] != 0x03) return std::nullopt;
  auto bits = readDerLength(der, pos);
  if (!bits || *bits < 2 || *bits > end - pos) return std::nullopt;
  // The first byte of a bit string counts its unused bits. It must be zero for whole bytes and
  // isn't part of the key, hence the + 1 below.
  if (der[pos] != 0x00) return std::nullopt;
  return Bytes(der.begin() + pos + 1, der.begin() + pos + *bits);
}

}  // namespace platform::security
