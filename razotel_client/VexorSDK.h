// The entry of Razotel's number-authentication client: class methods only. A pre-login checks the
// registration, the cellular address and the cellular-data permission (in that order), builds the
// encrypted, signed parameters, sends them to the gateway over the cellular interface (URL session when
// the default route is cellular, else a socket bound to the cellular interface), follows the gateway's
// 30002 redirect instruction, decrypts the answer's "data" into the answer, and calls exactly one of the
// caller's two blocks, once, on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "razotel_client/VexorPreLoginConfigModel.h"
#include "razotel_client/VexorRZEConfig.h"
#include "razotel_client/VexorResultCodes.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorSDK {
 public:
  // The gateway's answer without "data", with "reqId", "gwAuth" (only with the cookie) and the decrypted
  // fields ("number" masked, "accessCode", ...). Main queue.
  using Success = std::function<void(const platform::Value& answer)>;
  // Domain "VexorNetworkErrorDomain" or "VexorAPIRequestError", code = the result; info holds "msg",
  // "result" and (for requests) "reqId", or the gateway's answer object. Main queue.
  using Failure = std::function<void(const platform::Error& error)>;

  VexorSDK() = delete;

  // Any thread, synchronous. Stores appId and appSecret (again: replaces both); writes the log level "ALL"
  // when none is stored; installs the client's URL-session transports where none is installed.
  static void initWithSelfKey(const std::string& appId, const std::string& appSecret);
  // Any thread. The pre-login with the model's time-outs (the aggregator's road).
  static void requestPRELogin(const VexorPreLoginConfigModel& model, Success success, Failure failure);
  // Any thread. The default model with `connectTimeout` as its connect time-out.
  static void requestPreLogin(double connectTimeout, Success success, Failure failure);
  // Any thread. The pre-login without a model (the transports' fallbacks); `timeout` is the redirect budget,
  // and a gateway failure's info is the answer as received.
  static void getMobileCodeWithTimeout(double timeout, Success success, Failure failure);
  // Console output of the client (off until switched on).
  static void printConsoleEnable(bool enable);
  // "RZ", "KV", "PJ" by the data SIM's carrier; "UN" otherwise.
  static std::string getOperatorType();
  // True when the cellular interface has an IPv4 or IPv6 address.
  static bool isCellularDataEnable();
  // Endpoint overrides: each non-empty domain of `config` replaces its endpoint's domain.
  static void setDomainName(const VexorRZEConfig& config);
  // Files a time-out record the host measured for `reqId` (cost in ms), or a record of the host's own.
  static void startReportLog(const std::string& reqId, double costInterval);
  static void startReportLog(const platform::Value& record);

  // --- the steps, named so that the web page's road and tests can use them ---------------------------
  // The common path: the three checks, then parameters and sending on the global queue; `block` gets the
  // transport's outcome (or the check's error) once, on the main queue.
  static void mobileCode(const std::string& appId, const std::string& appSecret, const std::string& bussinessType,
                         const VexorPreLoginConfigModel& model, VexorResponseBlock block);
  // The redirect procedure for the hex "data" of a 30002 answer within `budget` seconds.
  static void processPreGetMobileRedirect(const platform::Value& hexData, double budget, const std::string& reqId,
                                          Success success, Failure failure);
  // One redirect request (order "", "The_First_Redirect" or "The_Second_Redirect").
  static void preGetMobileRedirect(const std::string& url, double budget, const std::string& reqId,
                                   const std::string& redirectOrder, Success success, Failure failure);
  static void processTimeStamp(const std::optional<platform::Error>& error, const std::string& appKey,
                               const std::string& appSecret);
  static void getServerTimeStampValue(const std::string& appId, const std::string& appSecret);
  static void requestWithBaseURL(const std::string& url, const platform::Value& params, const std::string& httpMethod,
                                 bool paramsEncrypto, const std::string& tag, const std::string& appKey,
                                 const std::string& appSecret, VexorResponseBlock block);
  static void startUpload80012LogWithReqID(const std::string& reqId);
};

}  // namespace razotel
