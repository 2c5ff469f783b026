// Korvanet's servers on loopback (TLS with the test CA by default): the gateway (the number fetch over the
// cellular road and the token over the default route, both on one path), the other carrier's page and notify
// address of the cross-carrier road, the configuration endpoint and the log collector. They read what the
// client sends in its formats (unwrap the request key with the gateway certificate's private key, decrypt
// "reqdata", check the 23-key sign with the registered appkey; the token's plain JSON, sign and scrip; the
// configuration and log signs), remember what they saw, and answer what a test scripted. Handlers run on the
// server's connection threads; everything here is thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/kit/http_server.h"
#include "peers/kit/shared_list.h"
#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace peers::korvanet {

inline constexpr const char* kGatewayPath = "/qntasdk/rs/scripAndTokenForHttpsV2";
inline constexpr const char* kWapPagePath = "/wap/mobile";
inline constexpr const char* kPelunetNotifyPath = "/notify/PelunetNotify";
inline constexpr const char* kRazotelNotifyPath = "/notify/RazotelNotify";
inline constexpr const char* kConfigPath = "/client/qntaConfig";
inline constexpr const char* kLogPath = "/log/logReport";

// The gateway's certificate: a self-signed X.509 certificate with an RSA-1024 key, generated once per process
// (never a real credential). `certHex` is the upper-case hexadecimal DER the client's setting
// "korvanet_rsa_public_cert_hex" holds.
struct GatewayCertificate {
  platform::security::RsaPrivateKey key;
  std::string certHex;
};
const GatewayCertificate& testGatewayCertificate();

// The 23 sign keys and the 26 plaintext keys of the number fetch, in order (the peer's own copy of the wire
// format it checks).
const std::vector<std::string>& signKeys();
const std::vector<std::string>& plaintextKeys();

// One scripted answer of the gateway path (number fetch, token or notify).
struct GatewayAnswer {
  enum class Kind {
    Success,   // number fetch / notify: "resultdata" encrypted with the request's key; token: plain fields
    Failure,   // {"resultCode": code, "desc": desc}
    Redirect,  // HTTP 302 with "Location" (the other carrier's page) and "pplocation" (its notify address)
    Raw,       // `raw`: a kit response or fault (stall, close, garbage, statuses)
  };
  Kind kind = Kind::Success;
  std::string code = "103000";
  std::string desc = "success";
  // Success: members laid over the default answer data (a null member removes one).
  platform::Value data = platform::Value::object();
  std::optional<std::string> resultdataText;  // Success of a number fetch: "resultdata" sent as this text
  bool razotel = false;                        // Redirect: the notify address is Razotel's, else Pelunet's
  std::optional<std::string> location;         // Redirect: "Location" instead of this peer's page
  Response raw;
  std::chrono::milliseconds delay{0};

  static GatewayAnswer success(platform::Value data = platform::Value::object());
  static GatewayAnswer failure(std::string code, std::string desc);
  static GatewayAnswer redirect(bool razotel = false);
  static GatewayAnswer fault(Response raw);
};

struct PeerOptions {
  bool tls = true;
  std::string address = "127.0.0.1";
  std::string appid = "kv-app-0001";
  std::string appkey = "kv-appkey-0001";  // the registered appkey the sign is checked with
  std::chrono::seconds scripLifetime{3600};
  // The private half of the client's gateway certificate; unset: testGatewayCertificate()'s key. The demo passes
  // the development key of peers/korvanet/dev_gateway_private_key.pem.
  std::optional<platform::security::RsaPrivateKey> gatewayKey;
  // A number fetch from a device on another carrier (plaintext "operatortype" other than "1") that nothing was
  // scripted for is redirected to that carrier's page, as the real gateway sends it on the cross-carrier road
  // (Razotel's notify address for "3", else Pelunet's).
  bool redirectOtherCarriers = false;
};

// What the gateway saw of one request on its path.
struct GatewaySeen {
  Request request;
  enum class Form { NumberFetch, Token, Notify, Unknown } form = Form::Unknown;
  bool opened = false;  // number fetch: key unwrapped and plaintext decrypted
  bool signOk = false;
  std::string key;        // number fetch: the unwrapped request key
  std::string plaintext;  // number fetch: the decrypted plaintext
  platform::Value fields = platform::Value::object();  // by wire key: the plaintext's fields, or the JSON body
  bool scripValid = false;  // token: the scrip was issued here and has not expired
};

class KorvanetGatewayPeer {
 public:
  explicit KorvanetGatewayPeer(PeerOptions options = {});
  ~KorvanetGatewayPeer();
  KorvanetGatewayPeer(const KorvanetGatewayPeer&) = delete;
  KorvanetGatewayPeer& operator=(const KorvanetGatewayPeer&) = delete;

  bool ok() const { return server_.ok(); }
  HttpServer& server() { return server_; }
  const PeerOptions& options() const { return options_; }
  // "127.0.0.1:PORT": what the host settings and the "CHANGE_HOST" table take.
  std::string domain() const;

  // Answers for the next requests on the gateway path, in order; without one, a number fetch or notify that
  // opened and signed correctly gets a success, a token with a valid scrip and sign a success, anything else
  // a failure "103101" (bad sign) / "103102" (bad scrip) / "103103" (unreadable).
  void push(GatewayAnswer answer);
  std::vector<GatewaySeen> seen() const;
  std::size_t seenCount() const;
  bool waitForSeen(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Requests of the other carrier's page.
  std::size_t wapPageRequests() const;
  // The scrips this peer issued, in order.
  std::vector<std::string> issuedScrips() const;
  void clear();

 private:
  Response gateway(const Request& request);
  Response wapPage(const Request& request);
  Response answer(const GatewayAnswer& scripted, GatewaySeen& seen);
  platform::Value issue(const GatewaySeen& seen, const platform::Value& over);

  PeerOptions options_;
  HttpServer server_;
  SharedList<GatewayAnswer> answers_;
  SharedList<GatewaySeen> seen_;
  mutable std::mutex mutex_;  // what the gateway issued and the page's state
  std::map<std::string, std::string> keysByTrace_;  // traceId -> the request key of its number fetch
  std::map<std::string, std::chrono::steady_clock::time_point> scrips_;  // scrip -> expiry
  std::map<std::string, std::string> scripTypes_;                        // scrip -> the subscriber's operator type
  std::vector<std::string> issuedOrder_;
  std::string wapData_;
  std::size_t wapPages_ = 0;
  std::uint64_t serial_ = 1;
};

// The configuration endpoint: checks the sign with the configuration signing key and answers
// {"resultcode", "Configlist", "client_valid"} as set.
class KorvanetConfigPeer {
 public:
  explicit KorvanetConfigPeer(PeerOptions options = {});
  // Stops the server first: a request still being answered reads the members below.
  ~KorvanetConfigPeer();
  bool ok() const { return server_.ok(); }
  HttpServer& server() { return server_; }
  std::string domain() const;
  // The answer to requests whose sign is right (wrong ones get "resultcode" "103101").
  void setAnswer(platform::Value answer);
  // The next request gets `response` (a fault or status) instead.
  void scriptNext(Response response) { server_.scriptNext(std::move(response)); }
  std::vector<Request> requests() const { return server_.requests(); }
  std::size_t validRequests() const;
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return server_.waitForRequests(n, timeout);
  }

 private:
  HttpServer server_;
  mutable std::mutex mutex_;
  platform::Value answer_;
  std::size_t valid_ = 0;
};

// The log collector: checks the upper-case header sign with the log signing key and records the log objects.
class KorvanetLogPeer {
 public:
  explicit KorvanetLogPeer(PeerOptions options = {});
  ~KorvanetLogPeer();
  bool ok() const { return server_.ok(); }
  HttpServer& server() { return server_; }
  std::string domain() const;
  // The "log" objects of the reports whose sign was right, in order.
  std::vector<platform::Value> logs() const;
  std::size_t reports() const { return server_.requestCount(); }
  bool waitForLogs(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  HttpServer server_;
  SharedList<platform::Value> logs_;
};

}  // namespace peers::korvanet
