// The Korvanet client's cryptographic and encoding routines: random ids and the per-request key, MD5 with its
// hexadecimal text, Base64, the gateway certificate's RSA key and RSA encryption of the request key, and the
// AES cipher of gateway requests and answers. Class methods over platform/crypto and platform/security; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace korvanet {

class KQFSDKSecure {
 public:
  // 32 lower-case hexadecimal characters (MD5 of the date's text and 15 securely random Base64 characters),
  // cut to the first `length` when 0 < length < 32.
  static std::string randomIdWithLength(int length);
  // The 16-byte MD5 digest of the text's UTF-8 bytes; empty bytes for nothing.
  static platform::Bytes md5SignatureWithString(std::optional<std::string_view> text);
  // Two hexadecimal digits per byte, upper case when `upperCase`.
  static std::string hexStringFromData(const platform::Bytes& data, bool shouldUpperCaseCharacter);
  // One byte per pair of hexadecimal digits (either case; a trailing odd digit is ignored); nothing for empty
  // text or a pair that is not hexadecimal.
  static std::optional<platform::Bytes> hexToData(std::string_view hex);
  // Base64 (RFC 4648, no line breaks).
  static std::string base64StringFromData(const platform::Bytes& data);
  // Bytes of Base64 text, characters outside the alphabet skipped; nothing for empty or undecodable text.
  static std::optional<platform::Bytes> base64DataFromString(std::string_view text);
  // The RSA public key of a DER X.509 certificate given as hexadecimal text (no trust evaluation: only for
  // the gateway certificate of the client's settings); nothing when any step fails.
  static std::optional<platform::security::RsaPublicKey> rsaPublicKeyFromKeyString(std::string_view hex);
  // RSA PKCS#1 v1.5 encryption of the text's UTF-8 bytes in one block (the key's size); nothing without a
  // key or when the text does not fit one block.
  static std::optional<platform::Bytes> rsaEncryptString(
      std::string_view text, const std::optional<platform::security::RsaPublicKey>& key);

  enum Option { kEncrypt = 0, kDecrypt = 1 };
  // AES-128-CBC, PKCS#7, the IV of the setting "korvanet_aes_iv_hex", key = the key text's UTF-8 bytes cut to
  // 16 and zero-padded. Encrypt: Base64 of the cipher text. Decrypt: the plain text of Base64 input (characters
  // outside the alphabet skipped). Empty text for nothing, a failed cipher or a plain text that is not UTF-8.
  static std::string AESCryptoWithString(std::optional<std::string_view> text, std::optional<std::string_view> key,
                                         int option);
};

}  // namespace korvanet
