// One gateway request as hand-built HTTP/1.1 over a TCP (or TLS) socket bound to the cellular interface,
// so that it leaves through the cellular data connection also while Wi-Fi carries the default route.
// It writes the gateway's minimal request, reads the answer as HTTP/1.1, follows a 302 to a new connection,
// captures the gw_auth cookie and the answer headers, and delivers once through the shared delivery.
// Everything after getMobile runs on the request's own serial queue; the request keeps itself alive until
// it has an outcome.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/url.h"
#include "platform/net/async_socket.h"
#include "platform/net/http_answer_reader.h"
#include "razotel_client/VexorRequestDelivery.h"
#include "razotel_client/VexorTimeoutTimer.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorLogEntity;

class VexorSocketRequest : public VexorTimeoutDelegate, public std::enable_shared_from_this<VexorSocketRequest> {
 public:
  static constexpr const char* kDoneMark = "VexorSocketCallBackDone";
  static constexpr int kMaxRedirects = 16;  // 302 hops one request follows

  // A request for `url`: host, path, port (0 when the address names none), scheme and SECURE_CONNECTION
  // (any scheme but http). An address that does not parse makes a request that fails with 80001.
  static std::shared_ptr<VexorSocketRequest> make(const std::string& url);

  // Set before getMobile.
  VexorResponseBlock block;
  std::string host, path, scheme;
  int port = 0;
  bool SECURE_CONNECTION = false;
  double timeoutInterval = 0;       // connect time-out; 3 s when not above 0
  double totalTimeoutInterval = 0;  // 8 s when 0; below 0 fires at once
  std::string socketHttpMethod;     // "GET" when empty
  std::string reqId, pipl;
  std::shared_ptr<VexorLogEntity> logEty;
  std::string redirectTag, redirectOrder, bussinessType;
  // When set, every 302 hop must pass it (the script bridge's gateway domains); a hop it refuses ends the
  // request with 80001. Called on the request's queue.
  std::function<bool(const platform::URL&)> allowsHop;

  // Any thread, once: connects with `query` as the text after "?", and starts the total time-out.
  void getMobile(std::string query);
  // The total time-out (the timer's queue, not the request's, so that it ends the exchange also while a
  // read is being processed): 80000 "请求超时" unless an outcome was reached.
  void theTimeIsUp() override;

  // Any thread: the done-mark ("" until delivered) and the captured gw_auth value.
  std::string hadCallback() const;
  std::optional<std::string> ggah() const;

  // The request bytes: "<method> <path>?<query> HTTP/1.1", reqId, deviceId, pipl (when set), Host, blank line.
  static std::string requestText(const std::string& method, const std::string& path, const std::string& query,
                                 const std::string& reqId, const std::string& deviceId, const std::string& pipl,
                                 const std::string& host);

 private:
  VexorSocketRequest();
  void startSocket();
  void startTimerTick();
  void onConnect(platform::net::AsyncSocket& socket);
  void onRead(platform::net::AsyncSocket& socket, const platform::Bytes& data);
  void onDisconnect(platform::net::AsyncSocket& socket, const std::optional<platform::Error>& error);
  // After the header block: ends the request (a status, a refused redirect) or moves it on to the next hop
  // where the headers say so; else the answer is read on.
  void onHeaders();
  void onBody();
  void follow(const platform::URL& next, const std::string& method);
  // Any thread: hands the failure to delivery unless an outcome was reached; false when one was.
  bool sendFailure(std::int64_t code, const std::string& msg);
  // The request's queue: sendFailure, then the connection and the timer end.
  void deliverFailure(std::int64_t code, const std::string& msg);
  void conclude();

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::net::AsyncSocketDelegate> socketDelegate_;
  std::shared_ptr<VexorRequestDelivery> delivery_;
  std::shared_ptr<VexorTimeoutTimer> timer_;
  std::shared_ptr<VexorSocketRequest> self_;  // keeps the request alive until its outcome
  // The request's queue only:
  std::shared_ptr<platform::net::AsyncSocket> socket_;
  platform::URL current_;  // the address of the current connection; a relative Location resolves against it
  platform::net::HttpAnswerReader reader_;
  std::string paramStr_;
  bool valid_ = true;
  bool headersHandled_ = false;
  std::atomic<bool> decided_{false};  // an outcome went to delivery; later events are dropped (any thread)
  int hops_ = 0;
  mutable std::mutex mutex_;  // ggah_
  std::optional<std::string> ggah_;
};

}  // namespace razotel
