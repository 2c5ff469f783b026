// Razotel's gateway on loopback (TLS with the test CA by default): the pre-login endpoint in both of the
// client's forms (URL session: POST with the parameters in the query and no body, "deviceId" and "reqId"
// headers; socket: the client's exact request bytes), the 30002 redirect tickets, the time-stamp endpoint
// and the log collector; the carrier page's own pre-login GET (the "pk" and "ps" texts the app's script
// bridge handed the page, the "pipl" header) and the script bridge's test page. It unwraps the random key,
// decrypts the fields, checks the signature and the clock skew, and answers what the test scripted (success, 30002, time-stamp rejections, other failures, an
// object without "result", HTTP 302/404/500, raw faults). Handlers run on the server's connection threads;
// everything here is thread-safe. It remembers what each success handed out (number, access code, auth
// code, gw_auth cookie, request id), so a test or the demo can check the token a host received.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/kit/http_server.h"
#include "peers/kit/shared_list.h"
#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace peers::razotel {

inline constexpr const char* kPreLoginPath = "/api/v1/prelogin";
inline constexpr const char* kHopPath = "/api/v1/prelogin/hop";            // the default target of an HTTP 302
inline constexpr const char* kRedirectPath = "/api/v1/prelogin/redirect";  // 30002 tickets
inline constexpr const char* kTimeStampPath = "/api/v1/timestamp";
inline constexpr const char* kLogPath = "/api/v1/sdklog";
inline constexpr const char* kPageCodePath = "/api/v1/precode";      // the carrier page's own pre-login (GET)
inline constexpr const char* kBridgePagePath = "/page/bridge.html";  // the test page of the script bridge

// One scripted answer of the pre-login endpoint, of a 302 hop or of a redirect ticket.
struct GatewayAnswer {
  enum class Kind {
    Success,       // {"result", "msg", "data": the fields of `data` encrypted with the request's key}
    Redirect,      // 30002, "data" holds {"urls": [...]}: `urls`, else `urlCount` tickets of this peer
    Failure,       // {"result", "msg"} and the members of `extra`
    NoResult,      // {"msg"} and `extra`: no "result" at all
    HttpRedirect,  // HTTP 302 with Location (`location`, else this peer's hop with the same query)
    Status,        // HTTP `status` with a text body
    Raw,           // `raw`: a kit response or fault (stall, close, garbage, raw bytes)
  };
  Kind kind = Kind::Success;
  platform::Value result = 0;  // a number or numeric text
  std::string msg = "success";
  platform::Value data;        // Success: the decrypted "data" (null: defaultData())
  std::optional<std::string> dataText;  // Success: "data" sent as this text instead
  platform::Value extra = platform::Value::object();
  std::optional<std::string> cookie;    // Success: Set-Cookie gw_auth=<value>
  std::vector<std::string> urls;        // Redirect
  int urlCount = 1;                     // Redirect without `urls`
  std::string location;                 // HttpRedirect
  std::optional<std::string> rdtAllow;  // HttpRedirect: the "rdt_allow" header
  int status = 404;                     // Status
  Response raw;                         // Raw
  Headers headers;                      // added to the answer ("Log-Level", "p-reset", "p-ikgx", ...)
  std::chrono::milliseconds delay{0};   // before answering

  static platform::Value defaultData();  // {"number": "138****1234", "accessCode": ..., "authCode": ...}
  static GatewayAnswer success(std::optional<std::string> cookie = {}, platform::Value data = nullptr);
  static GatewayAnswer redirect(int urlCount);
  static GatewayAnswer redirectTo(std::vector<std::string> urls);
  static GatewayAnswer failure(platform::Value result, std::string msg, platform::Value extra = platform::Value::object());
  static GatewayAnswer noResult();
  static GatewayAnswer httpRedirect(std::string location = {}, std::optional<std::string> rdtAllow = {});
  static GatewayAnswer httpStatus(int status);
  static GatewayAnswer fault(Response raw);
};

struct GatewayOptions {
  bool tls = true;
  std::string address = "127.0.0.1";
  std::string appId = "rz-app-0001";
  std::string appSecret = "rz-secret-0001";
  std::string bundleId = "com.tessel.demo";
  std::chrono::seconds allowedSkew{300};
  // A success without scripted "data" issues a fresh random access code and auth code, and one without a
  // scripted cookie a fresh gw_auth, per request (instead of defaultData() and no cookie).
  bool freshCodes = false;
};

// What one success answer handed out: the string members of its decrypted "data" and its gw_auth cookie.
struct IssuedCodes {
  std::string reqId;  // the request's "reqId" header
  std::string path;
  std::string number, accessCode, authCode;
  std::string gwAuth;  // "" without a cookie
};

// What the peer saw of one pre-login (endpoint, hop or ticket).
struct PreLoginSeen {
  Request request;
  std::string path;
  bool socketForm = false;      // the bytes are exactly the socket request the client writes
  bool urlSessionForm = false;  // a request with "deviceId" and "reqId" headers and no body
  bool opened = false;          // the parameters unwrapped, decrypted and their signature verified
  bool skewOk = false;
  std::string ticket;           // ticket requests
  std::optional<PreLoginRequest> params;
};

// What the peer saw of one page pre-login: the address the page built from the app's "pk" and "ps".
struct PageCodeSeen {
  Request request;
  bool socketForm = false;      // the bytes are exactly the socket request the client writes
  bool opened = false;          // "pk" unwrapped, "ps" decrypted and split, and its app id is this peer's
  std::string randomKey;
  Fields fields;                // the script-bridge list (Q1..Q8, Q10..Q15)
  std::string taskId;           // the page's "taskId" query value
  std::optional<std::string> addresses;  // the "pipl" header opened with the pipl key
};

// The exact bytes the client's socket form writes for `request` (request line, reqId, deviceId, pipl when
// present, Host).
std::string clientSocketBytes(const Request& request);

// The script bridge's test page. Its script asks the app for the pre-login parameters, builds its own
// pre-login address on the gateway it came from (kPageCodePath with "pk", "ps" and "taskId"), asks the app
// to send it, and shows the outcome in its title.
std::string bridgeTestPage();

class RazotelGatewayPeer {
 public:
  explicit RazotelGatewayPeer(GatewayOptions options = {});
  ~RazotelGatewayPeer();
  RazotelGatewayPeer(const RazotelGatewayPeer&) = delete;
  RazotelGatewayPeer& operator=(const RazotelGatewayPeer&) = delete;

  bool ok() const;
  HttpServer& server() { return server_; }
  const GatewayOptions& options() const { return options_; }
  // "127.0.0.1:PORT": the domain every endpoint override takes.
  std::string domain() const;
  std::string baseUrl() const;

  // Answers for the next pre-login requests (endpoint, hop and tickets alike), in order; when none is
  // queued, a request that opened gets a success, one with a skewed clock -30001 with "timeStamp", and
  // one that did not open -10001.
  void push(GatewayAnswer answer);
  // The server clock the time-stamp endpoint reports: the system clock plus `offset`.
  void setServerClockOffset(std::chrono::milliseconds offset);
  std::int64_t serverMilliseconds() const;
  // The collector answers {"code": code} to valid uploads (0 by default).
  void setCollectorCode(int code);

  std::vector<PreLoginSeen> preLogins() const;
  // Page pre-logins; they take their answers from the same queue as the pre-login endpoint (default: a
  // success for one that opened, -10001 otherwise).
  std::vector<PageCodeSeen> pageCodes() const;
  std::size_t preLoginCount() const;
  bool waitForPreLogins(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::size_t timeStampRequests() const;
  std::size_t validTimeStampRequests() const;
  bool waitForTimeStampRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<IssuedCodes> issued() const;  // every success with a "data" object, in order
  std::optional<IssuedCodes> issuedFor(const std::string& accessCode) const;
  std::vector<platform::Value> logEntries() const;  // decoded entries of every accepted upload
  std::size_t uploads() const;
  void clear();

 private:
  Response preLogin(const Request& request);
  Response pageCode(const Request& request);
  Response timeStamp(const Request& request);
  Response collect(const Request& request);
  Response answerWith(const GatewayAnswer& answer, const Request& request, const std::string& key);

  GatewayOptions options_;
  std::optional<platform::security::RsaPrivateKey> key_;
  HttpServer server_;
  mutable std::mutex mutex_;  // the tickets, the clock, the collector's code and its upload count
  std::map<std::string, std::string> tickets_;  // ticket -> the random key of its request
  std::uint64_t nextTicket_ = 1;
  std::chrono::milliseconds clockOffset_{0};
  int collectorCode_ = 0;
  std::size_t uploads_ = 0;
  SharedList<GatewayAnswer> answers_;
  SharedList<PreLoginSeen> seen_;
  SharedList<PageCodeSeen> pageCodes_;
  SharedList<IssuedCodes> issued_;
  SharedList<bool> timeStamps_;  // one a time-stamp request: whether its sign was right
  SharedList<platform::Value> entries_;
};

}  // namespace peers::razotel
