/*
 * Plays the Razotel gateway for a client in the same process: it opens each pre-login text, issues
 * fresh random codes and keeps a record of them for later comparison. Handlers run on server
 * threads while the owner scripts replies and reads counters, so one mutex guards all the shared
 * state. The owner sets the app secret and points the client's settings here before the first
 * pre-login.
 */
#include "demo/road_gateway.h"

#include <chrono>
#include <utility>

#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/crypto/crypto.h"
#include "platform/device/profile.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace demo {

namespace {

// Gives two upper-case digits per byte, high half first: 0xAF becomes AF, and 16 bytes make 32
// characters.
std::string randomHex(std::size_t bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : platform::crypto::randomBytes(bytes)) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

// The handlers capture this. The server is the last member declared, so it is built after the
// state they use and destroyed before it; keep it last.
RoadGateway::RoadGateway() : server_(peers::ServerOptions{.tls = true}) {
  server_.route("*", kPreLoginPath, [this](const peers::Request& r) { return preLogin(r); });
  server_.route("*", kTimeStampPath, [](const peers::Request&) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return peers::Response::text(200, std::to_string(ms));
  });
  server_.route("*", kLogUploadPath, [this](const peers::Request&) {
    {
      // The inner block releases the mutex before the notification, so a woken thread can take it
      // at once.
      std::lock_guard lock(mutex_);
      ++logUploads_;
    }
    changed_.notify_all();
    return peers::Response::json(R"({"code":0})");
  });
}

void RoadGateway::useAsGateway() {
  peers::trustTestCA();
  platform::settings::set("razotel_prelogin_url", server_.url(kPreLoginPath));
  platform::settings::set("razotel_timestamp_url", server_.url(kTimeStampPath));
  platform::settings::set("razotel_log_upload_url", server_.url(kLogUploadPath));
}

// Takes the lock because handlers read both values. Until it is called the secret is empty, so
// call it before the client's first pre-login.
void RoadGateway::setApp(std::string appSecret, std::string maskedNumber) {
  std::lock_guard lock(mutex_);
  appSecret_ = std::move(appSecret);
  number_ = std::move(maskedNumber);
}

void RoadGateway::script(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

// Holds the mutex from start to end, so pre-logins are handled one at a time. A thread woken in
// waitForPreLogins needs the same mutex and therefore sees the finished outcome, issued codes
// included. Every request is counted first, even one that is then stalled or refused.
peers::Response RoadGateway::preLogin(const peers::Request& request) {
  std::unique_lock lock(mutex_);
  ++preLogins_;
  last_ = request;
  changed_.notify_all();
  // A default Reply means success, which is what an empty script gives.
  Reply reply;
  if (!script_.empty()) {
    reply = script_.front();
    script_.pop_front();
  }
  if (reply.kind == Reply::Kind::stall) return peers::Response::withFault(peers::Response::Fault::Stall);
  const std::string reqId = request.header("reqId");
  // A scripted failure is answered without opening the text, so it does not count as rejected.
  if (reply.kind == Reply::Kind::failure) {
    platform::Value answer{{"result", reply.result}, {"msg", reply.msg}, {"reqId", reqId}};
    return peers::Response::json(platform::json::write(answer));
  }
  // The parameter text travels in the query (URL session) or as the body (socket form).
  const std::string text = request.query.empty() ? request.body : request.query;
  // Read once, on the first request that gets this far. Without a key, each such request is
  // answered with -10001 and counted as rejected.
  static const auto key = peers::razotel::gatewayPrivateKey();
  auto opened = key ? peers::razotel::openPreLogin(text, appSecret_, platform::device::current().bundleIdentifier, *key)
                    : std::nullopt;
  if (!opened) {
    ++rejected_;
    return peers::Response::json(R"({"result":-10001,"msg":"参数校验失败"})");
  }
  // The order must match the fields of Issued. The access code has 32 characters and gwAuth 24.
  Issued issued{reqId, number_, randomHex(16), randomHex(12)};
  issued_.push_back(issued);
  const platform::Value data{{"number", issued.number}, {"accessCode", issued.accessCode}, {"expiresIn", 120}};
  // The data is encrypted with the random key taken from the request itself, so the client that
  // sent it can read the answer.
  const platform::Value answer{
      {"result", 0},
      {"msg", "成功"},
      {"data", peers::razotel::encryptAnswerData(platform::json::write(data), opened->randomKey)}};
  auto response = peers::Response::json(platform::json::write(answer));
  response.header("Set-Cookie", "gw_auth=" + issued.gwAuth + "; Path=/; HttpOnly");
  return response;
}

std::size_t RoadGateway::preLogins() const {
  std::lock_guard lock(mutex_);
  return preLogins_;
}

std::size_t RoadGateway::rejected() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

std::vector<RoadGateway::Issued> RoadGateway::issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::optional<RoadGateway::Issued> RoadGateway::issuedToken(const std::string& accessCode) const {
  std::lock_guard lock(mutex_);
  for (const auto& i : issued_) {
    if (i.accessCode == accessCode) return i;
  }
  return std::nullopt;
}

std::optional<peers::Request> RoadGateway::lastPreLogin() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::size_t RoadGateway::logUploads() const {
  std::lock_guard lock(mutex_);
  return logUploads_;
}

// Counts from construction, not from this call: after two pre-logins, waiting for one more means n
// = 3. If the count is already reached it returns at once.
bool RoadGateway::waitForPreLogins(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return preLogins_ >= n; });
}

}  // namespace demo
