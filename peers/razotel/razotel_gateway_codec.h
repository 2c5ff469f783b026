// What Razotel's gateway and log collector do with the client's texts: unwrap the random key (RSA with the
// gateway's private key), decrypt and split the inner field lists, check the pre-login signature and the
// signed API request, decode a log upload body, and encrypt an answer's "data" with the request's key.
// Field names, keys and IVs come from the same "razotel_..." settings the client reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace peers::razotel {

// (name, value) in the order they stand.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The value of `name` in `fields`, nothing when absent.
std::optional<std::string> field(const Fields& fields, std::string_view name);

// The development gateway key (setting "razotel_peer_gateway_private_key_file", else
// peers/razotel/dev_gateway_private_key.pem).
std::optional<platform::security::RsaPrivateKey> gatewayPrivateKey();

// The pre-login text split into its eight values (P1..P8 in order): appId, clientType, timeStamp,
// wrappedKey, encrypted, "" (P6), version, sign; plus "debug" when the debug text follows the signature.
struct PreLoginText {
  std::string appId, clientType, timeStamp, wrappedKey, encrypted, version, sign;
  bool debug = false;
};
std::optional<PreLoginText> parsePreLoginText(std::string_view text);

// RSA PKCS#1 v1.5 decryption of the lower-case hex W.
std::optional<std::string> unwrapKey(const platform::security::RsaPrivateKey& key, std::string_view wrappedHex);

// AES-128-CBC decryption with AES_IV and strict PKCS#7 of an upper-case hex list.
std::optional<std::string> decryptList(std::string_view hex, std::string_view randomKey);
// The pre-login inner list Q1..Q12 (Q9 with the empty value) and the script-bridge list (Q1..Q8, Q10..Q15).
std::optional<Fields> splitPreAuthList(std::string_view plain);
std::optional<Fields> splitScriptList(std::string_view plain);

// S = upper hex HMAC-SHA1 keyed by M = upper hex MD5(appSecret + T + bundleId) over
// appId + clientType + P0 + W + E + T + "3.0".
std::string expectedSign(const PreLoginText& text, std::string_view appSecret, std::string_view bundleId);
bool verifySign(const PreLoginText& text, std::string_view appSecret, std::string_view bundleId);

// Everything a gateway learns from one pre-login text.
struct PreLoginRequest {
  PreLoginText text;
  std::string randomKey;
  Fields fields;
};
// Unwrap, decrypt, split; nothing when any step fails or the signature does not verify.
std::optional<PreLoginRequest> openPreLogin(std::string_view text, std::string_view appSecret, std::string_view bundleId,
                                            const platform::security::RsaPrivateKey& key);

// An answer's "data": AES-128-CBC, PKCS#7, AES_IV, with the request's random key; upper-case hex.
std::string encryptAnswerData(std::string_view json, std::string_view randomKey);

// A signed API request's query: "sign" must be HMAC-SHA1(appSecret) over appId + clientType + format + version +
// paras. Gives the query's pairs (in order) when it verifies.
std::optional<Fields> verifySignedQuery(std::string_view query, std::string_view appSecret);
// Splits "a=b&c=d" (no unescaping).
Fields splitQuery(std::string_view query);

// A log upload body: percent-decoding, Base64, AES-128-CBC with the log key and AES_IV_LOG, zero fill
// removed. Gives the JSON text.
std::optional<std::string> decodeLogUpload(std::string_view body);

}  // namespace peers::razotel
