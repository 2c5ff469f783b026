// Class operations of the aggregator layer that are not pages: the client of the aggregator backend
// (operator lookup, network-type count, failure statistics), the aggregator result codes, the encrypted
// token bundles and the RSA encryption they share. The page utilities live in ToolMethod+Page.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/ToolMethod+Page.h"

namespace tessel {

// The aggregator's own version, carried by every request, record and bundle.
inline constexpr const char* kSdkVersion = "V1.2.7";

// Backend paths, appended to the setting "tessel_backend_host" (https).
inline constexpr const char* kOperatorLookupPath = "/oauth-api/oauth/getOperatorByAppIdV2";
inline constexpr const char* kLogPutPath = "/oauth-api/oauth/sdk/logPut";
inline constexpr const char* kNetworkIncreasePath = "/oauth-api/oauth/sdk/network/increase";

// Settings read here.
inline constexpr const char* kBackendHostSetting = "tessel_backend_host";
inline constexpr const char* kBackendPublicKeySetting = "tessel_backend_public_key";
// The keychain application tag under which the backend key is imported before each encryption.
inline constexpr const char* kBackendKeyTag = "RSAUtil_PubKey";

// Every backend request gives up after this many seconds.
inline constexpr double kBackendTimeoutSeconds = 15.0;

class ToolMethod : public ToolMethodPage {
 public:
  using Completion = std::function<void(const platform::Value&)>;
  // A text that may be missing; a record with a missing member is never sent.
  using Text = std::optional<std::string>;

  // ---- Aggregator backend ----------------------------------------------------------------------
  // The backend address of `path`: the host setting followed by the path.
  static std::string backendUrl(std::string_view path);

  // Main thread. The operator lookup: POSTs the form text `parameter` to `url`. `completion` runs once on
  // the main queue with the parsed reply (any JSON value), a null value when the body is not JSON, or
  // {"code": "444", "msg": "http request error"} when the transfer failed. The HTTP status is not read.
  static void tesselInitHttpRequestUrl(const std::string& url, const std::string& parameter,
                                       Completion completion);

  // Any thread. Posts {"networkType": type}; the reply and any failure are ignored.
  static void cellularNetworkTypeStatistics(const std::string& networkType);

  // Any thread. Builds the thirteen-member statistics record, encrypts it and posts {"data": ...} to the
  // statistics path. A missing member or a failed encryption drops the event ("featureDataError").
  static void submitFeatureDataEmDbeddingPoint(const Text& appId, const Text& operatorType,
                                               const Text& channelType, const Text& sdkVersions,
                                               const Text& cellularNetwork, const Text& featureCode,
                                               const Text& featureMessage, const Text& eventIdentifier,
                                               const Text& otherMessage);
  // The record itself (members in order), or nothing when a member is missing. Any thread.
  static std::optional<platform::Value> featureRecord(const Text& appId, const Text& operatorType,
                                                      const Text& channelType, const Text& sdkVersions,
                                                      const Text& cellularNetwork, const Text& featureCode,
                                                      const Text& featureMessage,
                                                      const Text& eventIdentifier, const Text& otherMessage);

  // Any thread. POSTs the JSON text `parameter`; the reply is discarded, a transfer failure writes
  // "featureDataE: <error>".
  static void featureDataHttpRequestUrl(const std::string& url, const std::string& parameter);

  // The carrier client version of an operator code ("KV" "5.9.8", "PJ" "5.1.0", "RZ" "3.8.13", else "").
  static std::string getCarrierSdkVersion(std::string_view operatorType);
  // The device's local time as "YYYY-MM-dd HH:mm:ss" (YYYY: the week-based year).
  static std::string getCurrentTimeString();
  // Pretty JSON text of `object` (two-space indent, members in insertion order); empty when it holds data.
  static std::string jsonToJsonStr(const platform::Value& object);
  // "sdkVersion" header value: the version without "." and "V" ("V1.2.7" -> "127").
  static std::string sdkVersionDigits(std::string_view version);
  // The operator lookup's signature: md5 four times over appId + operatorType + secret.
  static std::string initSign(const std::string& appId, const std::string& operatorType,
                              const std::string& secret);

  // ---- Result codes -----------------------------------------------------------------------------
  // "0" for the code "0" exactly; otherwise operator digit ("1" RZ, "2" PJ, "3" KV), sign digit, zero
  // fill to eight characters and the magnitude of the code read as a clamped 32-bit integer.
  static std::string mapResultcode(std::string_view code, std::string_view operatorType);
  // `count` "0" characters; "" for a count below 1.
  static std::string producePaddingBits(std::int64_t count);

  // ---- Bundles and encryption ------------------------------------------------------------------
  // Any thread. The encrypted login bundle (eight members), or nothing when encryption fails.
  static std::optional<std::string> getloginTokenEncryptType(const std::string& operatorType,
                                                             const std::string& sdkVersions,
                                                             const Text& authToken, const Text& authCode);
  // Any thread. The encrypted verification bundle (six members, "accessCode", "phone").
  static std::optional<std::string> getVerificationPhoneEncryptType(const std::string& operatorType,
                                                                    const std::string& sdkVersions,
                                                                    const Text& accessCode,
                                                                    const Text& phoneNumber);
  // Any thread. Base64 of the pretty JSON of `dictionary`, RSA PKCS#1 v1.5 encrypted with the backend
  // public key in chunks of key size - 11 bytes; nothing (and "SecKeyEncrypt fail. Error Code: %d") on
  // any failure.
  static std::optional<std::string> encryptionParameter(const platform::Value& dictionary);
  // The same, with the key text given (SPKI Base64, PEM markers and white space allowed).
  static std::optional<std::string> encryptWithPublicKey(const std::string& plaintext,
                                                         const std::string& publicKeyText);
  // Any thread. Reverses the encryption block by block with `privateKey` (PEM or Base64 DER); nothing on
  // any failure.
  static std::optional<std::string> decryptionMobileNumber(const std::string& base64Text,
                                                           const std::string& privateKey);
};

}  // namespace tessel
