// Pelunet's gateway on loopback (TLS with the test CA by default). Every GET is taken as a gateway request:
// the peer checks the client's request bytes and query, verifies the signature, unwraps the request key,
// decrypts the payload and the request fields inside it, and answers the next scripted answer (by default a
// success for a request that opened, a failure for one that did not). It remembers what each request
// showed and what each success handed out, so a test or the demo can match the token a host received.
// Handlers run on the server's connection threads; everything here is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/kit/http_server.h"
#include "peers/kit/shared_list.h"
#include "platform/foundation/value.h"
#include "platform/security/rsa.h"

namespace peers::pelunet {

inline constexpr const char* kGatewayPath = "/ios/netm/v1.0/qc";

struct GatewayAnswer {
  enum class Kind {
    Success,   // {"status": 100, "msg", "seq", "obj": {"aesKey", "data"} as JSON text}
    Failure,   // {"status", "msg", "seq", "code"}
    Redirect,  // HTTP `redirectStatus` with `location` (and `setCookie`)
    Raw,       // `raw`: a kit response or fault
  };
  Kind kind = Kind::Success;
  platform::Value status = 100;
  std::string msg = "success";
  std::optional<std::string> seq;     // the answer's "seq" (default: a fresh 32-character id; "" leaves it out)
  platform::Value data;               // Success: the decrypted "data" (null: fresh codes valid for two minutes)
  std::optional<std::string> objText; // Success: "obj" sent as this text instead
  int redirectStatus = 302;
  std::string location;
  std::optional<std::string> setCookie;
  Response raw;
  std::chrono::milliseconds delay{0};

  static GatewayAnswer success(platform::Value data = nullptr);
  static GatewayAnswer failure(platform::Value status, std::string msg);
  static GatewayAnswer redirect(std::string location, std::optional<std::string> setCookie = {}, int status = 302);
  static GatewayAnswer fault(Response raw);
};

struct GatewayOptions {
  bool tls = true;
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free one
  std::string apiKey = "pj-app-0001";
  // The gateway's key pair; none: the development key (peers/pelunet, or the setting
  // "pelunet_peer_gateway_private_key_file").
  std::optional<platform::security::RsaPrivateKey> key;
};

// What the peer saw of one request.
struct RequestSeen {
  Request request;
  bool exactForm = false;   // "GET <target>  HTTP/1.1", Host with port, Connection, USER-Agent, [Cookie], blank
  bool queryOrder = false;  // apiKey, paramsKey, params, compatible, sign, sign_Type (last)
  std::string signType;     // "A" or "B"
  bool signValid = false;
  bool opened = false;      // paramsKey unwrapped, params and its "data" decrypted and parsed
  std::string requestKey;   // the unwrapped request key
  platform::Value payload;  // {"data", "device", "app", "sdk"} with "data" as received (JSON text)
  platform::Value fields;   // the request fields parsed from "data"
  std::string cookie;       // the "Cookie" header ("" without)
  std::string userAgent;    // the "USER-Agent" header
};

struct IssuedCodes {
  std::string fakeMobile, accessCode, seq;
  std::int64_t exp = 0;
};

class PelunetGatewayPeer {
 public:
  explicit PelunetGatewayPeer(GatewayOptions options = {});
  ~PelunetGatewayPeer();
  PelunetGatewayPeer(const PelunetGatewayPeer&) = delete;
  PelunetGatewayPeer& operator=(const PelunetGatewayPeer&) = delete;

  bool ok() const;
  HttpServer& server() { return server_; }
  const GatewayOptions& options() const { return options_; }
  // "https://127.0.0.1:PORT" (the client's gateway host setting takes it as it is).
  std::string baseUrl() const;
  // The gateway's public key as the client takes it: Base64 of the SubjectPublicKeyInfo DER.
  std::string publicKeyBase64() const;
  // Points the client at this peer: the gateway host setting.
  void useAsGateway();

  // Answers for the next requests, in order.
  void push(GatewayAnswer answer);

  std::vector<RequestSeen> requests() const;
  std::size_t requestCount() const;
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<IssuedCodes> issued() const;
  std::optional<IssuedCodes> issuedFor(const std::string& accessCode) const;
  void clear();

  // The "obj" text of a success: the response key under the private-key operation with type-1 padding, and
  // `data` encrypted with it (AES-ECB, PKCS#7, Base64).
  static std::string sealObj(const platform::security::RsaPrivateKey& key, const std::string& responseKey,
                             const std::string& dataText);
  // Inspects a request as the gateway does (no answer).
  static RequestSeen inspect(const Request& request, const platform::security::RsaPrivateKey& key,
                             const std::string& apiKey);
  // The development key pair.
  static std::optional<platform::security::RsaPrivateKey> developmentKey();

 private:
  Response handle(const Request& request);
  Response answerWith(const GatewayAnswer& answer);

  GatewayOptions options_;
  std::optional<platform::security::RsaPrivateKey> key_;
  HttpServer server_;
  SharedList<GatewayAnswer> answers_;
  SharedList<RequestSeen> seen_;
  SharedList<IssuedCodes> issued_;
};

}  // namespace peers::pelunet
