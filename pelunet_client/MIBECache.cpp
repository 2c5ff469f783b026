#include "pelunet_client/MIBECache.h"

#include <cstdint>

#include "pelunet_client/MIBEHandler.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/security/keychain.h"

namespace pelunet {

using platform::Value;
using platform::security::Keychain;

namespace {

platform::Bytes bytesOf(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

// The kind's stored dictionary {entry key: answer JSON text}; null when nothing readable is stored (no entry
// is found in it then).
Value storedEntries(const std::string& kind) {
  const auto data = Keychain::shared().password(kind, kind);
  return data ? platform::json::read(std::string(data->begin(), data->end())).value_or(Value()) : Value();
}

}  // namespace

std::string MIBECache::makeLoginCacheKeyIsLogin(bool isLogin) { return isLogin ? kLoginCacheKey : kOauthCacheKey; }

std::string MIBECache::generateOneCacheKey(const std::string& ip) {
  if (ip.empty()) return "";
  return platform::crypto::base64Encode(ip + ".LT");
}

void MIBECache::CS(const std::string& ip, const Value& answer, bool isLogin) {
  if (ip.empty() || !answer.is_object() || answer.empty()) return;
  const std::string entryKey = generateOneCacheKey(ip);
  const std::string json = platform::json::writePretty(answer);
  if (json.empty()) return;  // an answer JSON cannot hold: the kind's earlier entry stays
  const std::string kind = makeLoginCacheKeyIsLogin(isLogin);
  Value entries = Value::object();
  entries[entryKey] = json;
  // In the store at once, on disk a moment after the call: no answer waits for the disk, and an entry the
  // adapter clears as soon as it has the answer never reaches it.
  Keychain::shared().setPasswordLater(kind, kind, bytesOf(platform::json::write(entries)));
}

void MIBECache::CG(const std::string& ip, const std::string& pubKey, bool isLogin,
                   const std::function<void(bool, const Value&)>& result) {
  const Value noData{{"error", "NODATA"}};
  const std::string entryKey = generateOneCacheKey(ip);
  if (entryKey.empty()) return result(false, noData);
  const std::string kind = makeLoginCacheKeyIsLogin(isLogin);
  // A missing entry reads as no text, which no JSON reader takes.
  const std::string text = platform::stringOf(platform::get(storedEntries(kind), entryKey));
  auto answer = platform::json::read(text);
  if (!answer || !answer->is_object() || answer->empty()) return result(false, noData);
  const std::string obj = platform::stringOf(platform::get(*answer, "obj"));
  const std::string payload = MIBEHandler::FRD(obj, pubKey);
  if (payload.empty()) return result(false, Value{{"error", "10106"}});  // the entry stays
  if (CEC(payload)) {
    CCAISL(isLogin);
    return result(false, Value{{"error", "OUTTIME"}});
  }
  Value copy = *answer;
  copy["resultData"] = payload;
  result(true, *MIBEHandler::createReturn(copy, pubKey));  // a non-empty dictionary always maps
}

void MIBECache::CCAISL(bool isLogin) {
  const std::string kind = makeLoginCacheKeyIsLogin(isLogin);
  Keychain::shared().setPasswordLater(kind, kind, std::nullopt);
}

bool MIBECache::CEC(const std::string& payload) {
  if (payload.empty()) return true;
  auto parsed = platform::json::read(payload);
  if (!parsed || !parsed->is_object() || !platform::has(*parsed, "exp")) return true;
  const Value& exp = platform::get(*parsed, "exp");
  if (!exp.is_number_integer()) return true;  // unsigned numbers are integers too
  // Valid while exp - now > 5000, computed in 128 bits: nothing overflows for any 64-bit exp, signed or
  // unsigned, and any clock.
  constexpr __int128 kAhead = 5000;
  const __int128 expiry = exp.is_number_unsigned() ? static_cast<__int128>(exp.get<std::uint64_t>())
                                                   : static_cast<__int128>(exp.get<std::int64_t>());
  return expiry - platform::date::nowMilliseconds() <= kAhead;
}

}  // namespace pelunet
