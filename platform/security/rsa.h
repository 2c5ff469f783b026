// RSA keys over OpenSSL: the backend's and the carriers' public keys that tokens and request bundles are
// encrypted with (PKCS#1 v1.5, block by block), the raw public-key operation one carrier's response key uses,
// and private keys for the peers and tests. Keys are immutable values, cheap to copy, usable from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::security {

// Status codes in platform::kOSStatusErrorDomain that RSA and keychain calls report.
inline constexpr std::int64_t kStatusParam = -50;             // bad input (size, key text)
inline constexpr std::int64_t kStatusDecode = -26275;         // the key or certificate bytes don't parse
inline constexpr std::int64_t kStatusCryptoFailed = -67808;   // the RSA operation itself failed

class RsaPublicKey {
 public:
  // DER: a SubjectPublicKeyInfo (rsaEncryption) or a PKCS#1 RSAPublicKey.
  static std::optional<RsaPublicKey> fromDer(const Bytes& der);
  // PEM text with or without its "-----BEGIN ...-----"/"-----END ...-----" lines; line breaks, tabs and
  // spaces anywhere are ignored; the Base64 inside is SPKI or PKCS#1 DER.
  static std::optional<RsaPublicKey> fromPem(std::string_view text);
  // The subject key of an X.509 certificate in DER (the certificate is not evaluated for trust).
  static std::optional<RsaPublicKey> fromCertificate(const Bytes& der);

  // The modulus size in bytes (128 for a 1024-bit key).
  std::size_t sizeInBytes() const;

  // PKCS#1 v1.5 encryption of any length: blocks of (size - 11) bytes, each encrypted to `size` bytes, the
  // results concatenated (empty input gives empty output). Nothing on failure; `error` says why.
  std::optional<Bytes> encrypt(const Bytes& plain, Error* error = nullptr) const;
  std::optional<Bytes> encrypt(std::string_view plain, Error* error = nullptr) const;

  // The raw public-key operation (RSA without padding): `input` must be exactly `size` bytes and, as a number,
  // below the modulus. The result has its leading zero bytes removed, as the phone platform returns it.
  std::optional<Bytes> rawPublic(const Bytes& input, Error* error = nullptr) const;

  // Export: SubjectPublicKeyInfo DER, its PEM ("-----BEGIN PUBLIC KEY-----", 64 columns), its Base64 on one
  // line, and the PKCS#1 RSAPublicKey DER (the form a keychain key item holds).
  Bytes spkiDer() const;
  std::string spkiPem() const;
  std::string spkiBase64() const;
  Bytes pkcs1Der() const;

  // The OpenSSL key, for code that talks to OpenSSL itself (owned by this value).
  EVP_PKEY* native() const { return key_.get(); }

 private:
  // The key's DER forms, encoded once, and its PKCS#1 encryption context, set up once (OpenSSL fetches the
  // cipher from its providers for every new context, which costs more than the operation itself); shared by
  // the copies of this key, used under the mutex.
  struct Encodings {
    std::mutex mutex;
    Bytes spki, pkcs1;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> encryption{nullptr, nullptr};
  };
  explicit RsaPublicKey(std::shared_ptr<EVP_PKEY> key);
  friend class RsaPrivateKey;
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<Encodings> encodings_;
};

class RsaPrivateKey {
 public:
  // A fresh key pair (e.g. 1024 or 2048 bits, public exponent 65537); nothing when generation fails.
  static std::optional<RsaPrivateKey> generate(int bits = 2048);
  // DER: PKCS#8 PrivateKeyInfo or PKCS#1 RSAPrivateKey.
  static std::optional<RsaPrivateKey> fromDer(const Bytes& der);
  // PEM text ("PRIVATE KEY" or "RSA PRIVATE KEY"), with or without markers, white space ignored.
  static std::optional<RsaPrivateKey> fromPem(std::string_view text);

  std::size_t sizeInBytes() const;
  RsaPublicKey publicKey() const;

  // PKCS#1 v1.5 decryption block by block: `cipher` is a whole number of `size`-byte blocks, each decrypted
  // and the plain texts concatenated. Nothing on a wrong length or a bad block.
  std::optional<Bytes> decrypt(const Bytes& cipher, Error* error = nullptr) const;
  // The raw private-key operation (no padding); `input` is exactly `size` bytes; the result keeps its full
  // length (`size` bytes, leading zeros included).
  std::optional<Bytes> rawPrivate(const Bytes& input, Error* error = nullptr) const;

  // Export: PKCS#8 DER and PEM ("-----BEGIN PRIVATE KEY-----").
  Bytes pkcs8Der() const;
  std::string pkcs8Pem() const;

  EVP_PKEY* native() const { return key_.get(); }

 private:
  explicit RsaPrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// The PKCS#1 RSAPublicKey inside an X.509 SubjectPublicKeyInfo: the bytes must begin with a DER SEQUENCE
// (short or long length), exactly the rsaEncryption AlgorithmIdentifier with NULL parameters, then a BIT
// STRING with no unused bits; the key is the rest. Nothing for anything else (input too short included).
std::optional<Bytes> stripSpkiHeader(const Bytes& der);

}  // namespace platform::security
