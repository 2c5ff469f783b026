// AES-128-CBC with PKCS#7 over the platform cipher, in the form of the local log file: key and IV texts
// zero-filled to 16 bytes, ciphertext as upper-case hex. Also the lenient hex reader that the client
// uses for every hex text it receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace razotel {

class VexorOCAESCrypt {
 public:
  // Upper-case hex of the ciphertext of `text` under `password` and Ivv(); nothing on failure.
  static std::optional<std::string> encrypt(std::string_view text, std::string_view password);
  // The UTF-8 plaintext of hex `hex`; nothing when decryption fails or the plaintext is not UTF-8.
  static std::optional<std::string> decrypt(std::string_view hex, std::string_view password);
  static std::optional<platform::Bytes> AES128EncryptWithKey(std::string_view key, std::string_view iv,
                                                             const platform::Bytes& message);
  static std::optional<platform::Bytes> AES128DecryptWithKey(std::string_view key, std::string_view iv,
                                                             const platform::Bytes& data);
  // Hex text, lower or upper case; nothing for empty bytes.
  static std::optional<std::string> hex(const platform::Bytes& data, bool useLower);
  // Lenient hex reading: case-insensitive, a non-hex character counts as 0 in the high digit, a non-hex
  // second character leaves only the high four bits, a lone last character gives its high four bits.
  // Nothing for an absent text; no bytes for the empty text. Never fails.
  static std::optional<platform::Bytes> dataForHexString(const std::string* hex);
  static platform::Bytes dataForHexString(std::string_view hex);
  // The IV text of the local log file (setting "razotel_oc_aes_iv", at most 7 characters).
  static std::string Ivv();
};

}  // namespace razotel
