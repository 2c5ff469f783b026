/*
 * Plays the Razotel gateway on an HTTP server and records what clients send. A pre-login is opened
 * with the codec and recorded, then gets the next scripted answer or a default one, which
 * answerWith turns into a response encrypted with that request's random key. A 30002 answer stores
 * the key under a ticket, so that the follow-up request, which brings no parameters, can be
 * answered with it. Handlers and callers share the state: mutex_ guards the tickets, clock offset,
 * collector code and upload count, while the shared lists are used without it.
 */
#include "peers/razotel/razotel_gateway_peer.h"

#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"

namespace peers::razotel {

using platform::Value;

namespace {

// Wall-clock time, because the clients' time stamps are compared with it.
std::int64_t systemMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Members of extra replace those already in target, so a script can override even "result" or
// "data". Anything but an object is ignored.
void mergeInto(Value& target, const Value& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) target[it.key()] = it.value();
}

// Gives two digits a byte, high half first: 0xA7 becomes "A7", and 16 bytes make 32 characters.
std::string randomHex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : platform::crypto::randomBytes(bytes)) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The type is checked before the read, so a number, for example, gives "" here.
std::string stringMember(const Value& data, const char* key) {
  const Value& v = platform::get(data, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

// preLogin compares this with the raw request byte for byte, so another header, another order or a
// body makes socketForm false.
std::string clientSocketBytes(const Request& r) {
  std::string s = r.method + " " + r.target + " HTTP/1.1\r\nreqId: " + r.header("reqId") + "\r\ndeviceId: " +
                  r.header("deviceId") + "\r\n";
  if (r.hasHeader("pipl")) s += "pipl: " + r.header("pipl") + "\r\n";
  s += "Host: " + r.header("Host") + "\r\n\r\n";
  return s;
}

// The codes are fixed, so successes share them unless the script brings its own data or freshCodes
// is set.
Value GatewayAnswer::defaultData() {
  return Value{{"number", "138****1234"}, {"accessCode", "rz-access-code-0001"}, {"authCode", "rz-auth-code-0001"}};
}

// Null data stays null here; answerWith fills it in, where the freshCodes option is known.
GatewayAnswer GatewayAnswer::success(std::optional<std::string> cookie, Value data) {
  return {.data = std::move(data), .cookie = std::move(cookie)};
}

GatewayAnswer GatewayAnswer::redirect(int urlCount) {
  return {.kind = Kind::Redirect, .result = 30002, .msg = "redirect", .urlCount = urlCount};
}

// An empty list leaves urlCount at 0, so answerWith makes no tickets and sends an empty "urls"
// array.
GatewayAnswer GatewayAnswer::redirectTo(std::vector<std::string> urls) {
  GatewayAnswer a = redirect(static_cast<int>(urls.size()));
  a.urls = std::move(urls);
  return a;
}

GatewayAnswer GatewayAnswer::failure(Value result, std::string msg, Value extra) {
  return {.kind = Kind::Failure, .result = std::move(result), .msg = std::move(msg), .extra = std::move(extra)};
}

GatewayAnswer GatewayAnswer::noResult() { return {.kind = Kind::NoResult, .msg = "no result"}; }

GatewayAnswer GatewayAnswer::httpRedirect(std::string location, std::optional<std::string> rdtAllow) {
  return {.kind = Kind::HttpRedirect, .location = std::move(location), .rdtAllow = std::move(rdtAllow)};
}

GatewayAnswer GatewayAnswer::httpStatus(int status) { return {.kind = Kind::Status, .status = status}; }

GatewayAnswer GatewayAnswer::fault(Response raw) { return {.kind = Kind::Raw, .raw = std::move(raw)}; }

RazotelGatewayPeer::RazotelGatewayPeer(GatewayOptions options)
    : options_(std::move(options)),
      key_(gatewayPrivateKey()),
      server_(ServerOptions{.address = options_.address, .tls = options_.tls}) {
  // One handler serves the endpoint, the hop and the tickets, and tells tickets apart by path. The
  // handlers hold this, so the object must stay where it was built.
  auto pre = [this](const Request& r) { return preLogin(r); };
  server_.route("*", kPreLoginPath, pre);
  server_.route("*", kHopPath, pre);
  server_.route("*", kRedirectPath, pre);
  server_.route("GET", kTimeStampPath, [this](const Request& r) { return timeStamp(r); });
  server_.route("POST", kLogPath, [this](const Request& r) { return collect(r); });
  server_.route("GET", kPageCodePath, [this](const Request& r) { return pageCode(r); });
  server_.route("GET", kBridgePagePath,
                [](const Request&) { return Response::text(200, bridgeTestPage(), "text/html; charset=utf-8"); });
}

// Members declared after server_ are destroyed before it. Stopping the server first keeps handlers
// from using the mutex and the lists once they are gone.
RazotelGatewayPeer::~RazotelGatewayPeer() { server_.stop(); }

// Without the private key the server can still run, but no pre-login with parameters would open.
bool RazotelGatewayPeer::ok() const { return server_.ok() && key_.has_value(); }

std::string RazotelGatewayPeer::domain() const { return options_.address + ":" + std::to_string(server_.port()); }

std::string RazotelGatewayPeer::baseUrl() const { return server_.baseUrl(); }

void RazotelGatewayPeer::push(GatewayAnswer answer) { answers_.push(std::move(answer)); }

void RazotelGatewayPeer::setServerClockOffset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clockOffset_ = offset;
}

// Takes mutex_, which is not recursive, so it must not be called with that lock held.
std::int64_t RazotelGatewayPeer::serverMilliseconds() const {
  std::lock_guard lock(mutex_);
  return systemMilliseconds() + clockOffset_.count();
}

void RazotelGatewayPeer::setCollectorCode(int code) {
  std::lock_guard lock(mutex_);
  collectorCode_ = code;
}

Response RazotelGatewayPeer::preLogin(const Request& request) {
  PreLoginSeen seen;
  seen.request = request;
  seen.path = request.path;
  seen.socketForm = request.raw == clientSocketBytes(request);
  seen.urlSessionForm = request.hasHeader("deviceId") && request.hasHeader("reqId") && request.body.empty();
  std::string key;
  if (request.path == kRedirectPath) {
    seen.ticket = request.queryParam("ticket");
    std::lock_guard lock(mutex_);
    // A ticket stays valid after use, so a client may ask for it again. An unknown one leaves
    // opened false and the key empty.
    if (auto it = tickets_.find(seen.ticket); it != tickets_.end()) {
      key = it->second;
      seen.opened = seen.skewOk = true;
    }
  } else if (key_) {
    seen.params = openPreLogin(request.query, options_.appSecret, options_.bundleId, *key_);
    // A correct signature is not enough, the app id must be this peer's as well. params is kept
    // either way, so a test can look at a request for another app.
    seen.opened = seen.params.has_value() && seen.params->text.appId == options_.appId;
    if (seen.opened) {
      key = seen.params->randomKey;
      auto t = platform::parseInteger(seen.params->text.timeStamp);
      // The skew is measured against the shifted server clock and may go either way, limits
      // included. With 300 s allowed, a stamp 299000 ms behind gives -299000 and passes, one
      // 301000 ms behind fails the second test. A stamp that is no number fails on t.
      const auto skew = t ? *t - serverMilliseconds() : INT64_MAX;
      seen.skewOk = t && skew <= std::chrono::milliseconds(options_.allowedSkew).count() &&
                    -skew <= std::chrono::milliseconds(options_.allowedSkew).count();
    }
  }
  // Copied out because seen is moved away in the next statement.
  const bool opened = seen.opened, skewOk = seen.skewOk;
  // Recorded before the answer is chosen or delayed, so waitForPreLogins can return while the
  // client is still waiting.
  seen_.push(std::move(seen));

  // A scripted answer goes to whichever request comes next, even one that did not open. The checks
  // below matter only when the queue is empty.
  std::optional<GatewayAnswer> scripted = answers_.takeFirst();
  GatewayAnswer answer;
  if (scripted) {
    answer = std::move(*scripted);
  } else if (!opened) {
    answer = GatewayAnswer::failure(-10001, "参数错误");
  } else if (!skewOk) {
    // The server's time goes out unencrypted, as a top-level member beside "result". A request
    // that passes both checks keeps the default GatewayAnswer, which is a success.
    answer = GatewayAnswer::failure(-30001, "时间戳错误", Value{{"timeStamp", serverMilliseconds()}});
  }
  return answerWith(answer, request, key);
}

Response RazotelGatewayPeer::answerWith(const GatewayAnswer& a, const Request& request, const std::string& key) {
  // Sleeps before mutex_ is taken, so a delayed answer does not hold up other requests.
  if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
  Response response;
  switch (a.kind) {
    case GatewayAnswer::Kind::Success: {
      Value data = a.data;
      if (data.is_null()) {
        data = GatewayAnswer::defaultData();
        // Only the two codes are renewed; the number stays the default one, and scripted data is
        // left alone.
        if (options_.freshCodes) {
          data["accessCode"] = randomHex(16);
          data["authCode"] = randomHex(16);
        }
      }
      std::optional<std::string> cookie = a.cookie;
      if (!cookie && options_.freshCodes) cookie = randomHex(12);
      Value body = {{"result", a.result}, {"msg", a.msg}};
      // dataText is sent as it stands, which lets a script send "data" that is not encrypted with
      // the key.
      body["data"] = a.dataText ? *a.dataText : encryptAnswerData(platform::json::write(data), key);
      mergeInto(body, a.extra);
      response = Response::json(platform::json::write(body));
      if (cookie) response.header("Set-Cookie", "gw_auth=" + *cookie + "; Path=/; HttpOnly");
      // With dataText the codes in data were never sent, so nothing is recorded. The record is
      // made before the response leaves, so issuedFor finds a code as soon as a client has it.
      if (!a.dataText && data.is_object()) {
        issued_.push(IssuedCodes{request.header("reqId"), request.path, stringMember(data, "number"),
                                 stringMember(data, "accessCode"), stringMember(data, "authCode"),
                                 cookie.value_or("")});
      }
      break;
    }
    case GatewayAnswer::Kind::Redirect: {
      std::vector<std::string> urls = a.urls;
      // Each ticket carries the key of this request. With nextTicket_ at 1 and urlCount 2, tickets
      // "1" and "2" are made and the next redirect starts at "3". A ticket request may itself be
      // redirected, and the key then passes on to the new tickets.
      if (urls.empty()) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < a.urlCount; ++i) {
          const std::string ticket = std::to_string(nextTicket_++);
          tickets_[ticket] = key;
          urls.push_back(server_.url(std::string(kRedirectPath) + "?ticket=" + ticket));
        }
      }
      Value body = {{"result", a.result}, {"msg", a.msg}};
      body["data"] = encryptAnswerData(platform::json::write(Value{{"urls", urls}}), key);
      mergeInto(body, a.extra);
      response = Response::json(platform::json::write(body));
      break;
    }
    case GatewayAnswer::Kind::Failure:
    case GatewayAnswer::Kind::NoResult: {
      Value body = Value::object();
      // The two kinds differ only in this member. Neither encrypts anything, so they also suit a
      // request whose key is unknown.
      if (a.kind == GatewayAnswer::Kind::Failure) body["result"] = a.result;
      body["msg"] = a.msg;
      mergeInto(body, a.extra);
      response = Response::json(platform::json::write(body));
      break;
    }
    case GatewayAnswer::Kind::HttpRedirect: {
      std::string location = a.location;
      // The hop gets the same query, so preLogin can open and verify it again from the start.
      if (location.empty()) location = server_.url(std::string(kHopPath) + "?" + request.query);
      response = Response::redirect(302, location);
      if (a.rdtAllow) response.header("rdt_allow", *a.rdtAllow);
      break;
    }
    case GatewayAnswer::Kind::Status:
      response = Response::text(a.status, "gateway error " + std::to_string(a.status));
      break;
    case GatewayAnswer::Kind::Raw:
      // Returns at once, so a raw answer gets neither the common headers nor the scripted ones;
      // only the delay applies to it.
      return a.raw;
  }
  // The headers every answer of the gateway carries.
  response.header("Server", "rz-gateway").header("Cache-Control", "no-store").header("Pragma", "no-cache");
  response.header("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : a.headers) response.header(name, value);
  return response;
}

Response RazotelGatewayPeer::timeStamp(const Request& request) {
  const bool valid = verifySignedQuery(request.query, options_.appSecret).has_value();
  // Rejected requests are recorded too, so timeStampRequests counts both kinds.
  timeStamps_.push(valid);
  if (!valid) return Response::json(R"({"result":-10001,"msg":"sign error"})");
  // The time is sent as decimal text in "msg", not as a number.
  return Response::json(platform::json::write(Value{{"result", 0}, {"msg", std::to_string(serverMilliseconds())}}));
}

Response RazotelGatewayPeer::collect(const Request& request) {
  auto plain = decodeLogUpload(request.body);
  auto list = plain ? platform::json::read(*plain, {.allowFragments = true}) : std::nullopt;
  int code;
  {
    std::lock_guard lock(mutex_);
    ++uploads_;
    // An upload that does not decode to a JSON array gets code 2, whatever code the test has set.
    code = list && list->is_array() ? collectorCode_ : 2;
  }
  // Code 0 is possible only when list holds an array, so the dereference is valid. Under any other
  // collector code a good upload is counted but its entries are not kept.
  if (code == 0) entries_.pushAll(*list);
  return Response::json(platform::json::write(Value{{"code", code}}));
}

std::vector<PreLoginSeen> RazotelGatewayPeer::preLogins() const { return seen_.items(); }

std::size_t RazotelGatewayPeer::preLoginCount() const { return seen_.size(); }

// n is the total since the last clear(), not a number of further requests.
bool RazotelGatewayPeer::waitForPreLogins(std::size_t n, std::chrono::milliseconds timeout) const {
  return seen_.waitForSize(n, timeout);
}

std::size_t RazotelGatewayPeer::timeStampRequests() const { return timeStamps_.size(); }

std::size_t RazotelGatewayPeer::validTimeStampRequests() const {
  return timeStamps_.count([](bool valid) { return valid; });
}

bool RazotelGatewayPeer::waitForTimeStampRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return timeStamps_.waitForSize(n, timeout);
}

std::vector<IssuedCodes> RazotelGatewayPeer::issued() const { return issued_.items(); }

// Default data repeats the same access code, in which case this gives the first match. Set
// freshCodes to tell requests apart.
std::optional<IssuedCodes> RazotelGatewayPeer::issuedFor(const std::string& accessCode) const {
  return issued_.findFirst([&](const IssuedCodes& i) { return i.accessCode == accessCode; });
}

std::vector<Value> RazotelGatewayPeer::logEntries() const { return entries_.items(); }

std::size_t RazotelGatewayPeer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Drops the records and the answers still queued, but keeps the tickets, the clock offset and the
// collector code, which a test has to set back itself. The lists are emptied one after another, so
// a request handled meanwhile may leave part of its record behind.
void RazotelGatewayPeer::clear() {
  answers_.clear();
  seen_.clear();
  pageCodes_.clear();
  issued_.clear();
  timeStamps_.clear();
  entries_.clear();
  std::lock_guard lock(mutex_);
  uploads_ = 0;
}

}  // namespace peers::razotel
