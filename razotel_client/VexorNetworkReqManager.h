// Where every request of the client to the network starts: the pre-login over the URL session (default
// route cellular) or over the cellular socket (otherwise), the redirect of a 30002 answer and the web page's
// pre-login on whichever transport the default route calls for, and the request records they carry.
// Also installs the client's real transports behind the core's seams (general API request, log upload).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/url.h"
#include "platform/net/url_session.h"
#include "razotel_client/VexorPreLoginConfigModel.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorLogEntity;
class VexorSocketRequest;

class VexorNetworkReqManager {
 public:
  static constexpr const char* kURLSessionRedirectTag = "VexorCellularDataPreLogin30002RedirectTag";
  static constexpr const char* kSocketRedirectTag = "VexorSocketPreLogin30002RedirectTag";

  // Any thread. The pre-login over the URL session: POST of `url`?`param` without a body, headers
  // "deviceId" and "reqId", the model's time-outs (3 s request, 6 s resource, 8 s total when zero).
  static void loadNetworkData(const std::string& url, const std::string& param, const std::string& httpMethod,
                              const std::string& bt, const VexorPreLoginConfigModel& model, VexorResponseBlock block);
  // Any thread. The pre-login over the socket bound to the cellular interface.
  static void loadNetworkDataWithWWAN(const std::string& url, const std::string& param, const std::string& httpMethod,
                                      const std::string& bt, const VexorPreLoginConfigModel& model,
                                      VexorResponseBlock block);
  static void requestNetDataWithWWAN(const std::string& url, const std::string& param, const std::string& httpMethod,
                                     const std::string& bt, const VexorPreLoginConfigModel& model,
                                     VexorResponseBlock block);
  // `url`?`param` in the legacy escaping, reloading, with the time-out (3 s when not above 0) and method.
  static platform::net::URLRequest requestSerialization(const std::string& url, const std::string& param,
                                                        const std::string& httpMethod, double timeoutInterval);
  // A new socket request for `url`, kept in the process-wide slot of the newest one.
  static std::shared_ptr<VexorSocketRequest> getSocketRequestWithURL(const std::string& url);
  // Empties the slot when it still holds `request`, which has delivered: a finished request (its socket,
  // its queue's thread) is never kept to the end of the process. Any thread.
  static void releaseSocketRequest(const VexorSocketRequest* request);
  // Any thread. The redirect of a 30002 answer: GET of `url` within `budget` seconds (3 s to connect),
  // carrying the record held back under `reqId`. An address that is not http/https or holds control
  // characters is refused with 80001 "网络返回解析错误-redirect".
  static void preGetMobileRedirect(const std::string& url, const std::string& reqId, const std::string& redirectOrder,
                                   double budget, VexorResponseBlock block);
  // Any thread. The pre-login the carrier's web page asks for (GET, 6 s, total 8 s, header "pipl"). When
  // `allowsHop` is set, a redirect is followed only to an address it allows, on either transport.
  static void JSCallClientPreLogin(const std::string& url, VexorResponseBlock block,
                                   std::function<bool(const platform::URL&)> allowsHop = {});
  // A new record stamped now.
  static std::shared_ptr<VexorLogEntity> getNewLogEntity();

  // Installs the URL-session transports behind the core's seams where none is installed: the general API
  // request (VexorNetworkReq, 6 s) and the log upload (the platform's shared session). Any thread.
  static void installDefaultTransports();
};

}  // namespace razotel
