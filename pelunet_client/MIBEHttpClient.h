// One gateway exchange of the Pelunet client: builds the signed, encrypted GET of the gateway path, sends it
// by hand-built HTTP/1.1 over a socket bound to the cellular interface (TLS for https), reads the answer
// with the platform's answer reader, follows redirects over new bound connections (carrying the last
// Set-Cookie as a Cookie line, sent only back to the host that set it), reads the body by its Content-Length
// and finishes once with the body's JSON object or a failure dictionary. A watchdog bounds the whole exchange,
// redirects included. Nothing leaves without the cellular interface, no redirect goes from https down to
// http, and one exchange follows at most kMaxRedirects hops.
// Socket events, watchdog ticks and the finish block all run on the exchange's own serial queue, so they
// never overlap; the client keeps itself alive until it has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pelunet_client/MIBESecurityUtils.h"
#include "pelunet_client/MIKTTimer.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/net/async_socket.h"
#include "platform/net/http_answer_reader.h"

namespace pelunet {

// The finish block: (dictionary, error); called at most once per exchange.
using MIBEFinishBlock = std::function<void(const platform::Value&, const std::optional<platform::Error>&)>;

class MIBEHttpClient : public std::enable_shared_from_this<MIBEHttpClient> {
 public:
  static constexpr const char* kSequencePrefix = "qciosabc000";
  static constexpr double kTick = 0.1;  // the watchdog's period, seconds
  static constexpr int kMaxRedirects = 16;  // redirect hops one exchange follows; the next ends it (10101)

  // Released, its socket closes with no event delivered and its watchdog stops (both go with it).
  static std::shared_ptr<MIBEHttpClient> make(std::string apiKey, std::string publicKey);
  MIBEHttpClient(const MIBEHttpClient&) = delete;
  MIBEHttpClient& operator=(const MIBEHttpClient&) = delete;

  // Any thread, once: builds the request of `type` (1 login, 2 verification) for path `rout`, connects and
  // finishes through `finish` within `time` seconds.
  void goReqWithType(int type, double time, const std::string& rout, MIBEFinishBlock finish);

  // The query parameters for the request fields' JSON text, in sending order (apiKey, paramsKey, params,
  // compatible, sign). Nothing when no wrapped request key can be made: the request is not sent.
  std::optional<Params> encryD(const std::string& fieldsJson, const std::string& rout) const;
  // The stored wrapped fallback key of a public key ("" when none or the key is empty), and its removal.
  static std::string gdd(const std::string& publicKey);
  static void dpd(const std::string& publicKey);
  // The request bytes: "GET <target>  HTTP/1.1", Host with the port (IPv6 in brackets), Connection,
  // USER-Agent, the cookie line, the blank line.
  static std::string requestText(const std::string& target, const std::string& host, int port,
                                 const std::string& userAgent, const std::string& cookieLine);
  // The sequence id a redirect's "ret_url" carries in `text` (see the answer reader), if any.
  static std::optional<std::string> sequenceIdFromRetUrl(const std::string& text);

  // The answered flag of the request orchestration: set once, atomically.
  std::atomic<bool> GiveB{false};

  // Any thread; snapshots for the orchestration and tests.
  std::string sequenceId() const;

 private:
  MIBEHttpClient(std::string apiKey, std::string publicKey);
  void start(int type, double time, std::string rout, MIBEFinishBlock finish);
  // Takes `url` as the address of the next connection: host, target, port, and TLS for https or port 443.
  void moveTo(const platform::URL& url);
  void connectCurrent();
  void sendRequest(platform::net::AsyncSocket& socket);
  void onRead(platform::net::AsyncSocket& socket, const platform::Bytes& data);
  void onDisconnect(platform::net::AsyncSocket& socket, const std::optional<platform::Error>& error);
  void onHeaders();
  void onBody(const std::string& body);
  void startTimer();
  void SAT();
  void finish(const platform::Value& dictionary, const std::optional<platform::Error>& error);
  void dropSocket();
  void debug(const std::string& text, bool flush);
  platform::Value failure(std::int64_t code, const char* msg) const;

  const std::string AK_, PK_;
  std::shared_ptr<platform::dispatch::Queue> strand_;
  std::shared_ptr<MIBEHttpClient> self_;  // until finished
  // The strand only:
  MIBEFinishBlock mrb_;
  std::shared_ptr<MIKTTimer> TC_;
  double ticks_ = 0;
  std::shared_ptr<platform::net::AsyncSocketDelegate> delegate_;
  std::shared_ptr<platform::net::AsyncSocket> as_;
  platform::net::HttpAnswerReader reader_;
  platform::URL current_;  // the address of the current connection; a relative Location resolves against it
  // One exchange per client: these start empty.
  std::string cp_;         // the Cookie line of the last Set-Cookie ("" or "Cookie: ...\r\n")
  std::string cookieHost_; // the host that set it: the only one it is sent to
  int hops_ = 0;           // redirects followed in this exchange
  std::string sh_, sp_;    // host, request target
  int spt_ = 0;
  bool tls_ = false;
  double mto_ = 5.0;
  std::int64_t rl_ = 0;    // the body length; -1 once the body read has started
  std::string seq_;        // guarded by seqMutex_ (read by sequenceId from any thread)
  mutable std::mutex seqMutex_;
  double lt_ = 0;          // debug timing
  std::string ls_;
};

}  // namespace pelunet
