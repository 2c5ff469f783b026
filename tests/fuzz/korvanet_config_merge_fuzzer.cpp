// Fuzzes the Korvanet remote configuration's reading of a server answer: the merge of the server's "Configlist"
// into the local switches (over the 9 keys of the defaults), the "CHANGE_HOST" host table and the
// "HOST_CERT_INFO" certificate entries. Properties: the merged list holds exactly the 9 keys; the on/off
// switches stay "0" or "1"; "CLOSE_FRIEND_WAPKS" is empty or names an operator code; the host table is
// {id: {lower-case key: text}}; merging the same answer again changes nothing. The input is the server's JSON
// answer; its bytes are also read as a "CHANGE_HOST" and a "HOST_CERT_INFO" text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvanet_client/service/KQFServiceConfig.h"
#include "platform/foundation/json.h"

namespace {

using korvanet::KQFServiceConfig;
using platform::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkHostTable(const Value& table) {
  check(table.is_object());
  for (auto entry = table.begin(); entry != table.end(); ++entry) {
    check(entry->is_object());
    for (auto pair = entry->begin(); pair != entry->end(); ++pair) {
      check(pair->is_string());
      for (char c : pair.key()) check(!std::isupper(static_cast<unsigned char>(c)));
    }
  }
}

void checkList(const Value& list, const Value& defaults) {
  check(list.is_object() && list.size() == defaults.size());
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    check(list.contains(it.key()));
    const Value& v = list[it.key()];
    if (it.key() == "CHANGE_HOST") {
      checkHostTable(v);
    } else if (it.key() == "CLOSE_FRIEND_WAPKS") {
      const std::string s = v.is_string() ? v.get<std::string>() : std::string("?");
      check(s.empty() || s.find("KV") != std::string::npos || s.find("PJ") != std::string::npos ||
            s.find("RZ") != std::string::npos);
    } else if (it.key() == "HOST_CERT_INFO") {
      check(v.is_string());
    } else {
      check(v == "0" || v == "1");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Value defaults = KQFServiceConfig::sdkDefaultConfig()["Configlist"];

  checkHostTable(KQFServiceConfig::serializedChangeHost(Value(bytes)));
  (void)KQFServiceConfig::serializedCert(Value(bytes));

  const auto answer = platform::json::read(bytes);
  if (!answer || !answer->is_object()) return 0;
  const Value& server = platform::get(*answer, "Configlist");
  // From the defaults, and from a local list that already holds a host table.
  Value local = defaults;
  local["CHANGE_HOST"] = KQFServiceConfig::serializedChangeHost(Value("M008#https=gw.kvg.test:443&M009#https=cfg.kvg.test"));
  for (const Value& start : {defaults, local}) {
    const Value merged = KQFServiceConfig::mergedConfigList(start, server);
    checkList(merged, defaults);
    check(KQFServiceConfig::mergedConfigList(merged, server) == merged);
    if (auto cert = KQFServiceConfig::serializedCert(platform::get(merged, "HOST_CERT_INFO"))) (void)cert->size();
  }
  return 0;
}
