// The parameter bridge the rest of the client calls: the encrypted, signed pre-login parameter text and
// the decryption of answers' "data" (one random AES key per process, wrapped with the gateway's RSA key),
// request ids and nonces, the interface address list, signed API requests, the endpoint defaults, the
// log ciphers, and the host services (sealed secrets, text slots). Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace razotel {

class VexorParasWrapperBridge {
 public:
  // (wrapped key W, script-bridge text); runs once, synchronously, before pspams returns.
  using BuildCompletion = std::function<void(const std::string& wrappedKey, const std::string& scriptText)>;

  // --- pre-login parameters -----------------------------------------------------------------------
  // The pre-login parameter text for (appId, appSecret, business type, st, authentication type, debug flag).
  static std::string pspams(const std::string& appId, const std::string& appSecret, const std::string& businessType,
                            const std::string& st, const std::string& authType, const std::string& debugFlag,
                            const BuildCompletion& completion);
  // The decrypted text of an answer's hex "data": "" without bytes or before the first build; nothing
  // when the plaintext is not UTF-8 or the cipher refuses the bytes.
  static std::optional<std::string> PgmDe(const std::string& hex);
  // The environment set {"a", "c", "ff", "gg"}.
  static platform::Value jhnevdtjc();
  static std::string whhhroooshwww();  // always ""

  // --- endpoint defaults (settings) ---------------------------------------------------------------
  static std::string sstuuu();   // time-stamp address
  static std::string lllpprr();  // pre-login address
  static std::string uulllll();  // log-collector address
  static std::string tsddd();    // their domains
  static std::string prloo();
  static std::string lupdo();

  // --- identifiers and addresses ------------------------------------------------------------------
  // 32 characters: the last 8 digits of the corrected time stamp and 24 letters.
  static std::string reqID();
  // 19 characters: 6 random characters and the 13-digit time stamp.
  static std::string getAtksDI();
  // The addresses of the configured interface, joined by ","; IPv6 link-local left out.
  static std::string vFAd();
  // vFAd AES-encrypted with the pipl key, upper hex ("" without addresses).
  static std::string getCryptedPipl();

  // --- signed API requests ------------------------------------------------------------------------
  // A URL request for `url` with the (signed, when `encrypt`) parameters in its query; time-out 6 s.
  static platform::net::URLRequest requestNetData(const std::string& url, const platform::Value& params, bool encrypt,
                                                  const std::string& httpMethod, const std::string& appId,
                                                  const std::string& appSecret);
  // {"appId", "paras" (XXTEA with appSecret), "sign" (HMAC-SHA1), "clientType", "format", "version"};
  // empty appId, paras and sign are left out.
  static platform::Value handleRequestParams(const platform::Value& params, const std::string& appId,
                                             const std::string& appSecret);
  // url + ("&" when it has a query, else "?") + "key=value" pairs joined by "&", unescaped.
  static std::string serializeURL(const std::string& url, const platform::Value& params, const std::string& httpMethod);

  // --- log ciphers --------------------------------------------------------------------------------
  // AES (zero fill, log IV) of the text's bytes with the log-upload key; nothing when refused.
  static std::optional<platform::Bytes> encryptLogJson(const std::string& text);
  // The key text of the local log file.
  static std::string getOCXorString();
  // AES decryption of the Base64 text with the decryptString key.
  static std::optional<platform::Bytes> decryptString(const std::string& base64);

  // --- host services ------------------------------------------------------------------------------
  static std::string rdkfSR(const std::string& secret);
  static std::string getAtucd(const std::string& handle);
  static void settopviewvi();
  static bool hvisibleeeea();
  static void sCMap(const std::string& n, const std::string& ext, const std::string& ac);
  static std::string vexorgn();
  static std::string vexorgxt();
  static std::string vexorgac();
  // The gateway's public-key text.
  static std::string vxapk();

  // Fixed texts of the Parts' getters.
  static std::string getEAPE();             // gateway public key
  static std::string getaEKInRan30300();    // client type
  static std::string getaEKInRanJSON();     // format
  static std::string getaEKInRanV1();       // version
  static std::string getaEKInRanios();      // platform text
  static std::string getaEKInRandebugEnv(); // debug text
};

}  // namespace razotel
