#include "pelunet_client/MIBEHandler.h"

#include <arpa/inet.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "pelunet_client/MIBECache.h"
#include "pelunet_client/MIBEHttpClient.h"
#include "pelunet_client/MIBESecurityUtils.h"
#include "platform/crypto/crypto.h"
#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/async_socket.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"

namespace pelunet {

using platform::Value;
namespace net = platform::net;

namespace {

// Atomic because the switch is read on the exchange's queue while SD may be called from another
// thread.
std::atomic<bool>& debugSwitch() {
  static std::atomic<bool> on{false};
  return on;
}

std::mutex& rateMutex() {
  static std::mutex& m = *new std::mutex;  // lives to process end
  return m;
}

Value localResult(std::int64_t code, const char* msg) { return Value{{"resultCode", code}, {"resultMsg", msg}}; }

std::string orZero(std::string s) { return s.empty() ? std::string("0") : s; }

// Moves `from` to `to` when present.
void moveKey(Value& v, const char* from, const char* to) {
  if (!platform::has(v, from)) return;
  // The value is copied out first because erase destroys the member it lives in. An existing `to`
  // member is overwritten.
  Value moved = v[from];
  v.erase(from);
  v[to] = std::move(moved);
}

}  // namespace

// --- Request flow ---------------------------------------------------------------------------------------

void MIBEHandler::LPOA(double timeout, int type, const std::string& apiKey, const std::string& pubKey,
                       MIBEListener listener) {
  // Zero is accepted as it stands; only negative, infinite and NaN values become 5 seconds.
  if (!std::isfinite(timeout) || timeout < 0) timeout = 5.0;
  const bool noCache = IFCC(type == 1 ? kNoLoginCacheKey : kNoOauthCacheKey);
  if (!noCache) {
    // A hit calls the listener on the calling thread and skips the rate limit and the key check. A
    // miss of any kind, whether no data, expired or undecryptable, falls through to a new request.
    if (auto cached = getCacheType(type, pubKey)) {
      if (listener) listener(*cached);
      return;
    }
  }
  GoReqWithType(type, apiKey, pubKey, timeout, std::move(listener));
}

void MIBEHandler::GoReqWithType(int type, const std::string& apiKey, const std::string& pubKey, double time,
                                MIBEListener listener) {
  // This runs before the key check, so a call with an empty key also uses up one of the window's
  // requests.
  if (!CF()) {
    if (listener) listener(localResult(kTooFrequent, kMsgTooFrequent));
    return;
  }
  if (apiKey.empty() || pubKey.empty()) {
    if (listener) listener(localResult(kKeyMissing, kMsgKeyMissing));
    return;
  }
  // The callback holds the handler strongly, which keeps it alive until the answer arrives. The
  // client is held weakly because it stores this callback itself, and a strong reference would
  // form a cycle.
  auto self = shared_from_this();
  auto client = MIBEHttpClient::make(apiKey, pubKey);
  std::weak_ptr<MIBEHttpClient> weakClient = client;
  client->goReqWithType(
      type, time, kGatewayPath,
      [self, weakClient, listener = std::move(listener), pubKey, type](const Value& dictionary,
                                                                       const std::optional<platform::Error>& error) {
        auto client = weakClient.lock();
        // The exchange sets GiveB and returns its old value in one step, so a second call finds
        // true and the listener is not run again.
        if (client && client->GiveB.exchange(true)) return;
        Value result;
        // Socket time-outs become 10103 and the socket's Other error becomes 10100. Remaining
        // errors keep the dictionary the client built, such as 10101 for no cellular network.
        if (error && error->domain == net::kAsyncSocketErrorDomain &&
            (error->code == static_cast<std::int64_t>(net::AsyncSocketError::ConnectTimeout) ||
             error->code == static_cast<std::int64_t>(net::AsyncSocketError::ReadTimeout))) {
          result = localResult(kTimeout, kMsgTimeout);
        } else if (error && error->domain == net::kAsyncSocketErrorDomain &&
                   error->code == static_cast<std::int64_t>(net::AsyncSocketError::Other)) {
          result = localResult(kNoInternet, kMsgNoInternet);
        } else {
          // Failures built by the client already use the result names and have no "obj", so
          // createReturn passes them through unchanged.
          auto mapped = createReturn(dictionary, pubKey);
          if (!mapped || mapped->empty()) {
            result = localResult(kDecryptionFailed, kMsgDecryptionFailed);
          } else {
            result = std::move(*mapped);
            // The type check restricts success to a numeric 100.
            if (platform::get(result, "resultCode") == kPelunetSuccess &&
                platform::isNumber(platform::get(result, "resultCode"))) {
              if (!platform::stringOf(platform::get(result, "resultData")).empty()) {
                // The raw dictionary is cached, not the mapped result, so the payload is stored in
                // its encrypted form.
                writeCache(dictionary, type);
              } else {
                // A success whose payload is missing or did not decrypt is reported as 10106, and
                // the empty resultData is removed.
                result.erase("resultData");
                result["resultMsg"] = kMsgDecryptionFailed;
                result["resultCode"] = kDecryptionFailed;
              }
            }
          }
        }
        if (listener) listener(result);
      });
}

// For example, {"status": 100, "msg": "ok", "seq": "s", "code": 0} becomes {"resultCode": 100,
// "resultMsg": "ok", "resultSeq": "s"}. The argument is left untouched because the renaming works
// on a copy.
std::optional<Value> MIBEHandler::createReturn(const Value& answer, const std::string& pubKey) {
  if (!answer.is_object() || answer.empty()) return std::nullopt;
  Value out = answer;
  if (platform::has(out, "obj")) {
    const Value& obj = out["obj"];
    // The payload may arrive as JSON text or as a nested object; the object is written back to
    // text because FRD parses text. Any other or empty "obj" yields no payload and stays in the
    // result.
    const std::string payload = obj.is_string() ? obj.get<std::string>()
                                : obj.is_object() && !obj.empty() ? platform::json::write(obj)
                                                                  : std::string();
    if (!payload.empty()) {
      out["resultData"] = FRD(payload, pubKey);
      out.erase("obj");
    }
  }
  moveKey(out, "msg", "resultMsg");
  moveKey(out, "seq", "resultSeq");
  moveKey(out, "status", "resultCode");
  out.erase("code");
  return out;
}

// A payload that is no JSON dictionary has no "aesKey" or "data", and the unwrap and the decryption refuse
// what is empty (a missing one, no public key, a key that did not unwrap).
std::string MIBEHandler::FRD(const std::string& payload, const std::string& pubKey) {
  const Value parsed = platform::json::read(payload).value_or(Value());
  const std::string aesKey = platform::stringOf(platform::get(parsed, "aesKey"));
  const std::string data = platform::stringOf(platform::get(parsed, "data"));
  return MIBESecurityUtils::SDA(data, MIBESecurityUtils::SDR(aesKey, pubKey));
}

// --- Rate limit, switches and cache --------------------------------------------------------------------

// The count changes with every request: its writes are coalesced (the file gets a burst's last count once).
bool MIBEHandler::CF() {
  std::lock_guard lock(rateMutex());
  auto& defaults = platform::UserDefaults::standard();
  const double now = static_cast<double>(platform::date::nowMilliseconds());
  const double start = defaults.number(kFreqTimeKey);
  const std::int64_t count = defaults.integer(kFreqNumKey);
  bool allowed = true;
  if (now - start > static_cast<double>(kRateWindowMs) || now < start) {
    defaults.setCoalesced(kFreqTimeKey, now);
    defaults.setCoalesced(kFreqNumKey, 1);
  } else if (count > kRateLimit - 1) {
    allowed = false;
  } else {
    defaults.setCoalesced(kFreqNumKey, count + 1);
  }
  return allowed;
}

bool MIBEHandler::IFCC(const std::string& key) { return platform::UserDefaults::standard().boolean(key); }

void MIBEHandler::writeCache(const Value& answer, int type) {
  if (platform::get(answer, "status") != kPelunetSuccess) return;
  if (type == 2 && IFCC(kNoOauthCacheKey)) return;
  if (type == 1 && IFCC(kNoLoginCacheKey)) return;
  if (type != 1 && type != 2) return;
  const std::string ip = platform::stringOf(platform::get(GIP(), "v4"));
  MIBECache::CS(ip, answer, type == 1);
}

std::optional<Value> MIBEHandler::getCacheType(int type, const std::string& pubKey) {
  const std::string ip = platform::stringOf(platform::get(GIP(), "v4"));
  std::optional<Value> found;
  MIBECache::CG(ip, pubKey, type == 1, [&](bool ok, const Value& result) {
    if (ok) found = result;
  });
  return found;
}

// --- Records ---------------------------------------------------------------------------------------------

Value MIBEHandler::GDI() {
  return Value{{"dsv", orZero(platform::device::systemVersion())}, {"dm", getDeviceType()}};
}

std::string MIBEHandler::getDeviceType() {
  const std::string machine = platform::device::machine();
  return machine.empty() ? std::string("unknown iPhone") : machine;
}

Value MIBEHandler::GAI() {
  using platform::device::mainBundleInfoValue;
  std::string name = platform::stringOf(mainBundleInfoValue("CFBundleDisplayName"));
  if (name.empty()) name = platform::stringOf(mainBundleInfoValue("CFBundleName"));
  return Value{{"pk", orZero(platform::device::bundleIdentifier())},
               {"c", orZero(platform::stringOf(mainBundleInfoValue("CFBundleVersion")))},
               {"l", orZero(name)}};
}

Value MIBEHandler::GSI() {
  using platform::settings::string;
  return Value{{"n", string("pelunet_sdk_name")},
               {"v", "iOS" + VC() + string("pelunet_sdk_version_suffix")},
               {"c", string("pelunet_sdk_code")},
               {"cm", string("pelunet_sdk_mark")}};
}

std::string MIBEHandler::VC() { return "5.1.0"; }

Value MIBEHandler::GIPes() {
  Value out = Value::object();
  if (const auto addresses = net::interfaces().addressesByInterface()) {
    for (const auto& [key, address] : *addresses) out[key] = address;
  }
  return out;
}

Value MIBEHandler::GIP() {
  const Value all = GIPes();
  Value out = Value::object();
  if (all.empty()) return out;
  const std::string name = net::cellularInterfaceName();
  const std::string v4 = platform::stringOf(platform::get(all, name + "/ipv4"));
  out["v4"] = isValidatIP(v4, false) ? v4 : std::string("0.0.0.0");
  const std::string v6 = platform::stringOf(platform::get(all, name + "/ipv6"));
  if (isValidatIP(v6, true)) out["v6"] = v6;
  return out;
}

bool MIBEHandler::isValidatIP(const std::string& ip, bool v6) {
  if (ip.empty() || ip.size() > 45) return false;
  if (v6) {
    // The eight-group form, the "::" forms and those ending in a dotted IPv4 address; no zone suffix.
    in6_addr out{};
    return ip.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos &&
           inet_pton(AF_INET6, ip.c_str(), &out) == 1;
  }
  // A dotted quad, each part 0-255 in at most three digits (leading zeros allowed).
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < ip.size() && ip[end] >= '0' && ip[end] <= '9') ++end;
    // The three-digit limit is tested before std::stoi, so the conversion cannot overflow. An
    // empty part, as in "1..2.3" or after a trailing dot, is refused here.
    if (end == at || end - at > 3 || std::stoi(ip.substr(at, end - at)) > 255) return false;
    ++parts;
    if (end == ip.size()) break;
    // A dot after the fourth part refuses "1.2.3.4.5" without reading the fifth.
    if (ip[end] != '.' || parts == 4) return false;
    at = end + 1;
  }
  return parts == 4;
}

int MIBEHandler::GNT() {
  const std::string host = platform::settings::string("pelunet_public_web_host");
  auto flags = net::reachability().hostFlags(host);
  if (!flags) return -1;
  if (*flags & net::kReachabilityIsWWAN) return 1;
  // A connection that comes up by itself, without user action, counts as reachable even while
  // ConnectionRequired is set. In the other cases that flag means -1.
  const bool automatic = (*flags & (net::kReachabilityConnectionOnTraffic | net::kReachabilityConnectionOnDemand)) != 0;
  if (!automatic || (*flags & net::kReachabilityInterventionRequired)) {
    return (*flags & net::kReachabilityConnectionRequired) ? -1 : 0;
  }
  return 0;
}

std::string MIBEHandler::HA() { return platform::settings::string("pelunet_gateway_host"); }

void MIBEHandler::SD(bool on) { debugSwitch() = on; }
bool MIBEHandler::ISD() { return debugSwitch(); }

void MIBEHandler::USB(bool on) {
  platform::UserDefaults::standard().set(kSchemeBKey, on);
}
bool MIBEHandler::IUB() { return platform::UserDefaults::standard().boolean(kSchemeBKey); }

void MIBEHandler::setUD(const Value& object, const std::string& key) {
  if (object.is_null() || key.empty()) return;
  platform::UserDefaults::standard().set(key, object);
}

void MIBEHandler::reUD(const std::string& key) {
  if (key.empty()) return;
  platform::UserDefaults::standard().remove(key);
}

// --- Request key and fallback pair -----------------------------------------------------------------------

std::string MIBEHandler::GAK() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string key;
  // Each character is drawn independently from 62, and encryD relies on the length being 16.
  for (int i = 0; i < 16; ++i) key += kAlphabet[platform::crypto::randomUniform(kAlphabet.size())];
  return key;
}

std::string MIBEHandler::fallbackKey() { return platform::settings::string("pelunet_fallback_aes_key"); }

std::string MIBEHandler::fallbackPairKey(const std::string& pubKey) {
  return MIBESecurityUtils::SEM(pubKey).substr(0, 13);
}

void MIBEHandler::preRSA(const std::string& pubKey) {
  // The wrapping is done ahead of time, so encryD has a stored pair to turn to when wrapping a new
  // key fails.
  platform::dispatch::globalQueue().async([pubKey] {
    const std::string key = fallbackKey();
    if (key.empty() || pubKey.empty()) return;  // no fallback key set: nothing to prepare
    const std::string wrapped = MIBESecurityUtils::SER(key, pubKey);
    // This is the same minimum length encryD demands of a wrapped key, so a result too short to
    // send is not stored.
    if (wrapped.size() < 121) return;
    setUD(wrapped, fallbackPairKey(pubKey));
  });
}

}  // namespace pelunet
