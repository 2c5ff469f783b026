// RSA wrapping of the pre-login random key with the gateway's public key: the key text (PEM or bare
// Base64 of a SubjectPublicKeyInfo) is imported through the keychain under a fixed tag (once per key text), and
// the text is encrypted with PKCS#1 v1.5 in blocks of the key size less 11 bytes. Any thread; imports are
// serialised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace razotel {

class VexorAPIEncryptorRSA {
 public:
  // The keychain application tag of the imported gateway key.
  static constexpr const char* kKeyTag = "FrvxnIcl_UVGYsvg_AzdSjj";

  // Lower-case hex of the RSA output of `plain`'s UTF-8 bytes; nothing on any failure.
  static std::optional<std::string> encryptString(std::string_view plain, std::string_view publicKey);
  // RSA output of `data`; nothing when the key cannot be imported or a block fails.
  static std::optional<platform::Bytes> encryptData(const platform::Bytes& data, std::string_view publicKey);
  // The imported key, or nothing. A key text is imported once (through the keychain item of kKeyTag, which it
  // replaces); the same text again gives the key of that import without touching the keychain.
  static std::optional<platform::security::RsaPublicKey> addPublicKey(std::string_view publicKey);
  // The PKCS#1 RSAPublicKey inside the DER of an rsaEncryption SubjectPublicKeyInfo; nothing for any
  // other structure. Every length is checked against the buffer.
  static std::optional<platform::Bytes> stripPublicKeyHeader(const platform::Bytes& der);
  static std::optional<platform::Bytes> encryptData(const platform::Bytes& data,
                                                    const platform::security::RsaPublicKey& key);
  // "%02x" per byte; nothing for nothing.
  static std::optional<std::string> hexStringForData(const platform::Bytes* data);
};

}  // namespace razotel
