/*
 * Plays the aggregator backend on a TLS HttpServer with three POST routes: a signed operator
 * lookup, encrypted statistics uploads and network-type counts. Each handler puts what arrived
 * into a shared list before it replies, so another thread can wait for the records and read them.
 * What shapes the lookup answer sits behind mutex_, while the private key is cached once for the
 * whole process, outside the peer objects.
 */
#include "peers/backend/backend_peer.h"

#include "peers/kit/development_key.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/security/rsa.h"

namespace peers {
namespace {

using platform::Value;

std::string md5Hex(const std::string& text) {
  return platform::crypto::hexEncode(platform::crypto::md5(text));
}

// The form "a=1&b=2" split at '&' and the first '=' of each pair (values are sent unescaped).
std::string formValue(const std::string& body, const std::string& name) {
  std::size_t start = 0;
  // start may equal the size, for an empty body or after a trailing '&'; that gives one empty pair
  // and ends the loop. In "a=1&b=x=y" the value of b is "x=y". A missing name and an empty value
  // both give empty text.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

BackendPeer::BackendPeer() : server_(ServerOptions{.tls = true}) {
  server_.route("POST", "/oauth-api/oauth/getOperatorByAppIdV2", [this](const Request& r) { return lookup(r); });
  server_.route("POST", "/oauth-api/oauth/sdk/logPut", [this](const Request& r) { return logPut(r); });
  server_.route("POST", "/oauth-api/oauth/sdk/network/increase",
                [this](const Request& r) { return networkIncrease(r); });
}

// Ends the server's threads while the lists and the mutex that the handlers use still exist.
BackendPeer::~BackendPeer() { server_.stop(); }

bool BackendPeer::ok() const { return server_.ok(); }

std::string BackendPeer::baseUrl() const { return server_.baseUrl(); }

void BackendPeer::useAsBackend() {
  trustTestCA();
  platform::settings::set("tessel_backend_host", baseUrl());
}

void BackendPeer::addApp(const std::string& appId, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // Adding an appId twice keeps both entries; lookup() runs through the whole list, so the later
  // secret counts.
  apps_.emplace_back(appId, secret);
}

void BackendPeer::setChannel(Channel channel) {
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
}

void BackendPeer::scriptLookup(std::optional<Response> response) {
  std::lock_guard lock(mutex_);
  scripted_ = std::move(response);
}

void BackendPeer::scriptLookupCode(const Value& code, const std::string& msg, int status) {
  Value body = {{"code", code}, {"msg", msg}};
  scriptLookup(Response::json(platform::json::write(body), status));
}

Response BackendPeer::lookup(const Request& request) {
  Lookup record;
  record.appId = formValue(request.body, "appId");
  record.operatorType = formValue(request.body, "operatorType");
  record.sign = formValue(request.body, "sign");
  record.sdkVersionHeader = request.header("Sdk-Version");
  record.sdkVersionDigits = request.header("sdkVersion");
  record.contentType = request.header("Content-Type");

  // Held until the reply is built, so the secret, the script and the channel all come from one
  // state.
  std::lock_guard lock(mutex_);
  std::optional<std::string> secret;
  for (const auto& [appId, s] : apps_) {
    if (appId == record.appId) secret = s;
  }
  if (secret) {
    // For appId "A", operatorType "B" and secret "S" the first pass hashes "ABS"; the other three
    // hash the hex text of the pass before, not its raw bytes. The comparison is exact, so the
    // case of the hex letters matters.
    std::string expected = record.appId + record.operatorType + *secret;
    for (int i = 0; i < 4; ++i) expected = md5Hex(expected);
    record.signValid = expected == record.sign;
  }
  // Recorded before a reply is chosen, so scripted and refused lookups are listed too, with
  // signValid as computed.
  lookups_.push(record);
  if (scripted_) return *scripted_;
  if (!secret) return Response::json(R"({"code":"1001","msg":"appId not found"})");
  if (!record.signValid) return Response::json(R"({"code":"1002","msg":"sign error"})");
  Value data = Value::object();
  data["operatorType"] = channel_.operatorType;
  if (channel_.mobileTripleNet) data["mobileTripleNet"] = *channel_.mobileTripleNet;
  data["userId"] = channel_.userId;
  data["clientId"] = channel_.clientId;
  data["clientSecret"] = channel_.clientSecret;
  Value reply = {{"code", "200"}, {"msg", "success"}, {"data", data}};
  return Response::json(platform::json::write(reply));
}

Response BackendPeer::logPut(const Request& request) {
  auto body = platform::json::read(request.body);
  // A body that is not JSON goes on as empty text, which decrypt() turns down; the upload still
  // becomes an event, without a record.
  const std::string text = body ? platform::stringOf(platform::get(*body, "data")) : std::string();
  auto plain = decrypt(text);
  std::optional<Value> record;
  if (plain) record = platform::json::read(*plain);
  events_.push(Event{text, record && record->is_object() ? record : std::nullopt});
  if (!record) return Response::json(R"({"code":"1003","msg":"data error"})");
  return Response::json(R"({"code":"200","msg":"success"})");
}

Response BackendPeer::networkIncrease(const Request& request) {
  auto body = platform::json::read(request.body);
  // A body that is not JSON is listed as "(invalid)", so waitForNetworkTypes() counts it as well.
  networkTypes_.push(body ? platform::description(platform::get(*body, "networkType")) : "(invalid)");
  return Response::json(R"({"code":"200","msg":"success"})");
}

std::vector<BackendPeer::Lookup> BackendPeer::lookups() const { return lookups_.items(); }

std::vector<Value> BackendPeer::events() const {
  std::vector<Value> records;
  for (const Event& e : events_.items()) {
    if (e.record) records.push_back(*e.record);
  }
  return records;
}

std::vector<std::string> BackendPeer::rawEventBodies() const {
  std::vector<std::string> bodies;
  for (const Event& e : events_.items()) bodies.push_back(e.raw);
  return bodies;
}

std::vector<std::string> BackendPeer::networkTypes() const { return networkTypes_.items(); }

std::size_t BackendPeer::undecryptableEvents() const {
  // An event has no record when the key did not open its text, but also when the plain text was no
  // JSON object.
  return events_.count([](const Event& e) { return !e.record; });
}

bool BackendPeer::waitForEvents(std::size_t n, std::chrono::milliseconds timeout) const {
  return events_.waitForSize(n, timeout);
}

bool BackendPeer::waitForNetworkTypes(std::size_t n, std::chrono::milliseconds timeout) const {
  return networkTypes_.waitForSize(n, timeout);
}

void BackendPeer::clear() {
  // Only what was received goes; the apps, the channel and a scripted lookup stay in force.
  lookups_.clear();
  events_.clear();
  networkTypes_.clear();
  server_.clearRequests();
}

namespace {

constexpr const char* kKeySetting = "tessel_peer_backend_private_key_file";

// The key pair the peer was started with, read once per key file the setting names.
struct KeyCache {
  std::mutex mutex;
  std::optional<std::string> setting;  // none until the first read
  std::string pem;
  std::optional<platform::security::RsaPrivateKey> key;
};

KeyCache& keyCache() {
  // Never destroyed, so a thread that still decrypts while the process exits finds it alive.
  static KeyCache& cache = *new KeyCache;
  // This lock ends on return, so callers take the mutex again before they read a member.
  std::lock_guard lock(cache.mutex);
  const std::string setting = platform::settings::string(kKeySetting);
  // The stored setting starts as none, which differs even from an empty text, so the first call
  // always loads. Later calls read the file again only after the setting has changed.
  if (setting != cache.setting) {
    cache.setting = setting;
    cache.pem = developmentKeyPem(kKeySetting, "peers/backend/dev_backend_private_key.pem").value_or("");
    cache.key = platform::security::RsaPrivateKey::fromPem(cache.pem);
  }
  return cache;
}

}  // namespace

std::string BackendPeer::privateKeyPem() {
  KeyCache& cache = keyCache();
  std::lock_guard lock(cache.mutex);
  return cache.pem;
}

std::optional<std::string> BackendPeer::decrypt(const std::string& base64) {
  KeyCache& cache = keyCache();
  std::optional<platform::security::RsaPrivateKey> key;
  {
    std::lock_guard lock(cache.mutex);
    // Works on a copy, so the RSA operation runs without the lock and does not hold up other
    // threads.
    key = cache.key;
  }
  if (!key) return std::nullopt;
  auto cipher = platform::crypto::base64Decode(base64);
  if (!cipher || cipher->empty()) return std::nullopt;
  auto plain = key->decrypt(*cipher);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

}  // namespace peers
