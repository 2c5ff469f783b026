// The client's cipher, digest and signing routines: RSA with the gateway's public key (PKCS#1 v1.5
// encryption of the request key; the raw public-key operation that unwraps the response key), AES-ECB
// with PKCS#7 of texts, MD5/SHA-256 in lower-case hex, the request signature and lenient Base64.
// Every routine answers "" instead of failing. Pure functions (the key import uses the keychain, under
// its own lock); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace pelunet {

// The query parameters: a dictionary of texts, in the order they were added.
using Params = std::vector<std::pair<std::string, std::string>>;

class MIBESecurityUtils {
 public:
  // The application tag of the key item that the import path without direct import uses.
  static constexpr const char* kKeyTag = "658XGZG_CMIWloq_NfovyhfGnwWhk_JUYF938";

  // RSA (PKCS#1 v1.5, blocks of size - 11 bytes) of the text's bytes, Base64.
  static std::string SER(std::string_view text, std::string_view publicKey);
  // The text the raw public-key operation gives for each block of the Base64 input, each block's message
  // taken from a PKCS#1 v1.5 type-1 structure (01, at least eight FF, 00) up to its next zero byte. A block
  // without that structure gives nothing, and so does the whole decryption.
  static std::string SDR(std::string_view base64, std::string_view publicKey);
  // AES-ECB with PKCS#7; the key is the key text's bytes (16, 24 or 32). Base64 out / in (strict).
  static std::string SEA(std::string_view text, std::string_view key);
  static std::string SDA(std::string_view base64, std::string_view key);
  // Lower-case hex digests of the text's bytes; "" for empty input.
  static std::string SEM(std::string_view text);
  static std::string SES(std::string_view text);
  // The signature: SHA-256 (scheme B) or MD5 of prefix + "?" + key=value pairs joined by "&", keys in
  // ascending order with digit runs compared as numbers; empty values, keys starting with "_", "file" and
  // "sign" are skipped, and "%2B" in "paramsKey" is signed as "+". "" for an empty prefix or dictionary.
  static std::string signtobq(std::string_view prefix, const Params& params, bool schemeB);
  // Lenient Base64 (characters outside the alphabet ignored) to text.
  static std::string decodebase74_qc(std::string_view base64);

  // The keys in the signature's order.
  static std::vector<std::string> getOrderKeys111(const Params& params);
  // The public key of Base64 DER text (white space removed): a bare PKCS#1 key or a SubjectPublicKeyInfo.
  // From system version 10 on the DER is used directly; before that (or when it does not parse), the
  // SubjectPublicKeyInfo header is removed and the key goes through the keychain item of kKeyTag.
  static std::optional<platform::security::RsaPublicKey> addPublicKey111(std::string_view publicKey);
};

}  // namespace pelunet
