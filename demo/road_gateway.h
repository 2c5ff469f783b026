// A Razotel gateway on loopback for the demo's road and the road tests: answers pre-logins with a masked
// number, an access code and a gw_auth cookie encrypted as the client expects, serves the time stamp and
// takes log uploads, and remembers what it issued so the road can check the bundle the host received.
// Replies can be scripted (a failure result, a stall). Thread-safe; handlers run on the server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/kit/http_server.h"
#include "platform/foundation/value.h"

namespace demo {

class RoadGateway {
 public:
  // What the gateway handed out for one successful pre-login.
  struct Issued {
    std::string reqId;
    std::string number;      // masked
    std::string accessCode;  // the token
    std::string gwAuth;
  };
  // A scripted reply to the next pre-login.
  struct Reply {
    enum class Kind { success, failure, stall } kind = Kind::success;
    platform::Value result = 0;  // failure: the gateway's "result"
    std::string msg;
  };

  // Starts the TLS server on 127.0.0.1 (test CA). ok() says whether it could.
  RoadGateway();
  bool ok() const { return server_.ok(); }
  std::string baseUrl() const { return server_.baseUrl(); }
  peers::HttpServer& server() { return server_; }
  // Points the client's pre-login, time-stamp and log-upload settings at this gateway and trusts the test CA.
  void useAsGateway();
  // The app secret the client was registered with (checks the signature) and the masked number it answers.
  void setApp(std::string appSecret, std::string maskedNumber = "138****0000");
  // Replies to the next pre-logins in order; after them every pre-login succeeds.
  void script(Reply reply);

  std::size_t preLogins() const;                 // pre-login requests received (readable or not)
  std::size_t rejected() const;                  // pre-logins whose text did not open or verify
  std::vector<Issued> issued() const;            // in order
  std::optional<Issued> issuedToken(const std::string& accessCode) const;
  std::size_t logUploads() const;
  // The last pre-login request as received (nothing before the first).
  std::optional<peers::Request> lastPreLogin() const;
  // Waits until at least `n` pre-logins arrived; false on time-out.
  bool waitForPreLogins(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  static constexpr const char* kPreLoginPath = "/api/v1/prelogin";
  static constexpr const char* kTimeStampPath = "/api/v1/timestamp";
  static constexpr const char* kLogUploadPath = "/api/v1/sdklog";

 private:
  peers::Response preLogin(const peers::Request& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string appSecret_;
  std::string number_ = "138****0000";
  std::deque<Reply> script_;
  std::size_t preLogins_ = 0;
  std::size_t rejected_ = 0;
  std::size_t logUploads_ = 0;
  std::vector<Issued> issued_;
  std::optional<peers::Request> last_;
  peers::HttpServer server_;
};

}  // namespace demo
