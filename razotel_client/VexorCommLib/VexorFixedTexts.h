// The fixed texts, keys and IVs of the client (field names, separators, endpoint defaults, cipher keys).
// They are deployment settings ("razotel_..." in settings/settings.json); this is the one place that
// names them, so every routine reads the same text for the same role.
#pragma once

#include <string>
#include <string_view>

namespace razotel::fixed {

// The setting "razotel_<name>", the empty text when unset.
std::string text(std::string_view name);

// Keys and IVs.
inline std::string aesIV() { return text("aes_iv"); }                 // AES_IV, 16 digits
inline std::string aesIVLog() { return text("aes_iv_log"); }          // AES_IV_LOG
inline std::string ocAesIV() { return text("oc_aes_iv"); }            // the local log file's IV text
inline std::string decryptStringKey() { return text("decrypt_string_key"); }
inline std::string logUploadKey() { return text("log_upload_key"); }  // encryptLogJson:
inline std::string logFileKey() { return text("log_file_key"); }      // getOCXorString
inline std::string piplKey() { return text("pipl_key"); }            // sealed address list
inline std::string safeCodeAesKey() { return text("safe_code_aes_key"); }
inline std::string scrambleKey() { return text("scramble_key"); }     // hex of 17 bytes

}  // namespace razotel::fixed
