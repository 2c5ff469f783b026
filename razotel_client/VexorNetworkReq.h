// One gateway request over the platform's URL session on the default route: a session of its own per
// request (invalidated after the answer), redirects re-sent as POST or GET by the gateway's "rdt_allow"
// header, the gw_auth cookie captured, answer headers saved, the outside timer's time-out, and the one
// delivery of the outcome to the caller's block on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/net/url_session.h"
#include "razotel_client/VexorRequestDelivery.h"
#include "razotel_client/VexorTimeoutTimer.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorLogEntity;

class VexorNetworkReq : public VexorTimeoutDelegate, public std::enable_shared_from_this<VexorNetworkReq> {
 public:
  static constexpr const char* kDoneMark = "VexorURLSessionCallBackDone";

  static std::shared_ptr<VexorNetworkReq> make() { return std::shared_ptr<VexorNetworkReq>(new VexorNetworkReq); }

  // Set before startRequest.
  VexorResponseBlock block;
  std::string reqId;
  std::shared_ptr<VexorLogEntity> logEty;
  double timeoutIntervalForResource = 0;  // 6 s when not above 0
  std::shared_ptr<VexorTimeoutTimer> timeoutTimer;  // started by the caller; the request keeps it
  std::string redirectTag, redirectOrder;
  std::string bussinessType, httpMethod;
  // When set, every redirect hop must pass it (the script bridge's gateway domains); a hop it refuses is
  // not followed. Set before startRequest.
  std::function<bool(const platform::URL&)> allowsHop;

  // Any thread, once. Sends `request`; the outcome reaches `block` once, on the main queue, with `tag`.
  void startRequest(platform::net::URLRequest request, std::string tag);
  // The outside timer's time-out (timer's queue): in the foreground, 80000 "请求超时" unless delivered, and
  // the transfer is cancelled; in the background nothing now (the session's resource time-out ends it).
  void theTimeIsUp() override;
  // Hands "Log-Level", "p-reset" and "p-ikgx" of `response` (none: all absent) to the client state.
  static void saveParamsFromResponse(const platform::net::HTTPURLResponse* response);
  // The captured gw_auth value. Any thread.
  std::optional<std::string> ggah() const;
  // The done-mark ("" until delivered). Any thread.
  std::string hadCallback() const;

 private:
  VexorNetworkReq() = default;
  void complete(const platform::Bytes& body, const platform::net::ResponsePtr& response,
                const std::optional<platform::Error>& error, const std::string& tag);
  void deliverFailure(const std::string& domain, std::int64_t code, const std::string& msg,
                      platform::net::ResponsePtr response, std::string tag);
  void finish();
  // The request's one delivery, made on first use. Under mutex_.
  std::shared_ptr<VexorRequestDelivery> deliveryLocked();

  mutable std::mutex mutex_;
  std::shared_ptr<VexorRequestDelivery> delivery_;
  std::shared_ptr<platform::net::URLSession> session_;
  std::shared_ptr<platform::net::URLSessionTask> task_;
  std::optional<std::string> ggah_;
  bool timedOut_ = false;  // the total time-out has answered; a request not yet started never starts
};

}  // namespace razotel
