/*
 * Gives a chain its switches, host table and certificate from the stored configuration, then
 * refreshes that configuration when it is out of date. An access loads the file or the defaults,
 * publishes the outcome as "SDK_CONFIG" and passes the chain on before it starts a request, so the
 * chain does not wait for the refresh. The answer is merged into the stored list and written back
 * with the time, from which a later load works out whether another refresh is due. Decoded file
 * contents and the checked folder are shared by all instances, each under its own mutex; config_
 * is guarded by configMutex_.
 */
#include "korvanet_client/service/KQFServiceConfig.h"

#include <array>
#include <mutex>
#include <string>

#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"

namespace korvanet {
namespace {

constexpr const char* kConfigFile = "SDKCONFIG";
constexpr const char* kCertFile = "CERT";
constexpr int kTries = 3;

// The stored configuration as last decoded, with the file's bytes it came from: every chain starts with this
// service, and the file may have changed (a refresh, another process, another sandbox). It is read again
// unless its settled stamp is the one it had when its bytes were read, and decoded again only when its bytes
// differ.
struct StoredConfig {
  std::mutex mutex;
  std::optional<platform::Bytes> bytes;  // nothing: nothing decoded yet
  Value stored;
  int decodes = 0;
  std::string path;                                // the file `bytes` were read from
  std::optional<platform::files::FileStamp> stamp;  // its settled stamp before that read, when it had one
};
StoredConfig& storedConfig() {
  static StoredConfig* c = new StoredConfig;  // lives for the process: chains may run during exit
  return *c;
}

// The cache folder as last checked (made when missing, private) by cachePathFromName, with the sandbox it is
// in: reads take it as it is, since a file that is not there reads as nothing either way; every write checks
// the folder again. The sandbox's folders are private to this user, so only its own processes change them.
struct CheckedFolder {
  std::mutex mutex;
  std::string sandbox, folder;  // empty: not checked, or the check failed
};
CheckedFolder& checkedFolder() {
  static CheckedFolder* c = new CheckedFolder;  // lives for the process, as StoredConfig
  return *c;
}

// Yields at least one part, even for empty text, so callers may use front() unchecked.
// Neighbouring separators give empty parts: "a&&b" becomes "a", "", "b". The separator must not be
// empty, or start would never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

bool sameLocalDay(double a, double b) {
  return platform::date::format(a, "yyyyMMdd") == platform::date::format(b, "yyyyMMdd");
}

}  // namespace

// These keys also decide what a merge keeps: mergedConfigList walks this list, so a server key
// that is absent here is dropped. A new switch has to be added here first.
Value KQFServiceConfig::sdkDefaultConfig() {
  return {{"Configlist",
           {{"CLOSE_IPV4_LIST", "0"},
            {"CLOSE_IPV6_LIST", "0"},
            {"CLOSE_LOGS_VERSION", "0"},
            {"CLOSE_CERT_VERIFY", "1"},
            {"CLOSE_M008_APPID_LIST", "0"},
            {"CLOSE_M008_SDKVERSION_LIST", "0"},
            {"CLOSE_FRIEND_WAPKS", ""},
            {"CHANGE_HOST", Value::object()},
            {"HOST_CERT_INFO", ""}}}};
}

// Parses "id#key=value,key=value&id#...". For example
// "M008#HTTPS=a.example:443&M009#https=b.example" gives {"M008": {"https": "a.example:443"},
// "M009": {"https": "b.example"}}. Entries without "#" and pairs without a value are skipped; a
// non-string gives an empty table.
Value KQFServiceConfig::serializedChangeHost(const Value& text) {
  Value table = Value::object();
  if (!text.is_string()) return table;
  for (const auto& entry : split(text.get<std::string>(), "&")) {
    const auto hash = entry.find('#');
    if (hash == std::string::npos) continue;
    Value pairs = Value::object();
    for (const auto& pair : split(entry.substr(hash + 1), ",")) {
      const auto eq = pair.find('=');
      if (eq == std::string::npos || eq + 1 == pair.size()) continue;
      std::string key = pair.substr(0, eq);
      // Keys are lowered because hostFromDomainConfig looks up "https"; the ids before "#" keep
      // their case.
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pairs[key] = pair.substr(eq + 1);
    }
    table[entry.substr(0, hash)] = pairs;
  }
  return table;
}

// Takes the first "&" entry, which must have the shape "name#k1:v1,k2:v2", and returns v1. Any
// other count of "#", "," or ":" parts gives nothing, so a value that itself contains one of these
// characters is rejected.
std::optional<std::string> KQFServiceConfig::serializedCert(const Value& text) {
  if (!text.is_string()) return std::nullopt;
  const auto first = split(text.get<std::string>(), "&").front();
  const auto parts = split(first, "#");
  if (parts.size() != 2) return std::nullopt;
  const auto fields = split(parts[1], ",");
  if (fields.size() != 2) return std::nullopt;
  std::array<std::string, 2> values;
  // The second field is checked for its shape only; its value is not returned.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto kv = split(fields[i], ":");
    if (kv.size() != 2) return std::nullopt;
    values[i] = kv[1];
  }
  return values[0];
}

// Builds the new list from the default keys, each with its own rule. An answer without a list
// leaves the local one as it is.
Value KQFServiceConfig::mergedConfigList(const Value& localList, const Value& serverList) {
  if (!serverList.is_object()) return localList;
  const Value defaults = sdkDefaultConfig()["Configlist"];
  Value merged = Value::object();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const std::string& key = it.key();
    // A key the server leaves out returns to its default, not to the local value: a local "1" for
    // CLOSE_IPV4_LIST becomes "0".
    if (!platform::has(serverList, key)) {
      merged[key] = it.value();
      continue;
    }
    const Value& server = serverList[key];
    const Value& local = platform::get(localList, key);
    if (key == "CHANGE_HOST") {
      Value table = local.is_object() ? local : Value::object();
      const Value parsed = serializedChangeHost(server);
      // Hosts merge by id. An id in the answer replaces its whole local entry, while ids it does
      // not mention stay.
      for (auto p = parsed.begin(); p != parsed.end(); ++p) table[p.key()] = p.value();
      merged[key] = table;
    } else if (key == "CLOSE_FRIEND_WAPKS") {
      const std::string text = textOf(server);
      // Text that contains none of the codes closeWapWithOperatorType looks for is stored as
      // empty.
      const bool names = text.find("KV") != std::string::npos || text.find("RZ") != std::string::npos ||
                         text.find("PJ") != std::string::npos;
      merged[key] = names ? text : "";
    } else if (key == "HOST_CERT_INFO") {
      merged[key] = textOf(server);
    } else {
      const std::string text = textOf(server);
      // Only the strings "0" and "1" are accepted for a switch. Anything else, such as "2" or the
      // number 1, keeps the local value, or the default when there is no local one.
      if (server.is_string() && (text == "0" || text == "1")) {
        merged[key] = text;
      } else {
        merged[key] = local.is_null() ? it.value() : local;
      }
    }
  }
  return merged;
}

// --- files -------------------------------------------------------------------------------------------------

std::string KQFServiceConfig::cachePathFromName(const std::string& name) {
  const std::string root = platform::files::sandboxPath();
  const std::string folder = platform::files::join(platform::files::cachesDirectory(), "QNTASDK");
  bool made = platform::files::createDirectories(folder);
  if (!made && platform::files::exists(folder) && !platform::files::isDirectory(folder)) {
    platform::files::removeItem(folder);  // a file where the folder belongs
    made = platform::files::createDirectories(folder);
  }
  CheckedFolder& checked = checkedFolder();
  std::lock_guard lock(checked.mutex);
  // A failed check clears both fields, so the next read checks the folder again instead of relying
  // on an old result.
  checked.sandbox = made ? root : std::string();
  checked.folder = made ? folder : std::string();
  return platform::files::join(folder, name);
}

std::string KQFServiceConfig::readPathFromName(const std::string& name) {
  {
    const std::string root = platform::files::sandboxPath();
    CheckedFolder& checked = checkedFolder();
    std::lock_guard lock(checked.mutex);
    if (!checked.folder.empty() && checked.sandbox == root) return platform::files::join(checked.folder, name);
  }
  return cachePathFromName(name);
}

std::optional<platform::Bytes> KQFServiceConfig::readDataFromPath(const std::string& path, int tryTimes) {
  for (int i = 0; i < tryTimes; ++i) {
    if (auto bytes = platform::files::readFile(path)) return bytes;
    // A missing file ends the loop at once; only a file that exists but cannot be read is worth
    // another try.
    if (!platform::files::exists(path)) return std::nullopt;
  }
  return std::nullopt;
}

bool KQFServiceConfig::writeObject(const Value& object, const std::string& path, int tryTimes) {
  // Archiving is done once, since only the write is retried. An object that cannot be archived
  // fails without touching the file.
  const auto bytes = KQFSDKStorage::archivedObject(object);
  if (!bytes) return false;
  for (int i = 0; i < tryTimes; ++i) {
    if (platform::files::writeFileAtomically(path, *bytes)) return true;
  }
  return false;
}

// --- the configuration ---------------------------------------------------------------------------------

int KQFServiceConfig::validityState(const Value& config) {
  const auto valid = platform::lenientInteger(platform::get(config, "client_valid"));
  const auto updated = platform::doubleOf(platform::get(config, "updateDate"));
  if (valid <= 0 || !updated) return kConfigurationNeeded;
  const double now = platform::date::now();
  // A stamp in the future counts as 0 hours instead of a negative age; the day comparison still
  // applies to it.
  const auto hours = now > *updated ? static_cast<std::int64_t>((now - *updated) / 3600) : 0;
  return valid > hours && sameLocalDay(*updated, now) ? kValid : kConfigurationNeeded;
}

Value KQFServiceConfig::loadConfig() {
  std::lock_guard lock(configMutex_);
  return loadedConfig();
}

// Call with configMutex_ held, and use the returned reference only while it is held. The work is
// done once per instance; storeConfig clears loaded_ to force a new read.
const Value& KQFServiceConfig::loadedConfig() {
  if (loaded_) return config_;
  const Value sdkVersion = dataForKey("sdkVersion");
  const std::string path = readPathFromName(kConfigFile);
  Value stored;
  StoredConfig& cache = storedConfig();
  // Taken before the read: a change after it gives the file another stamp.
  const auto stamp = platform::files::settledFileStamp(path);
  std::unique_lock fileLock(cache.mutex);
  // Without a settled stamp the entry never counts as known, so the file is read again.
  const bool known = stamp && cache.stamp == stamp && cache.path == path;
  if (known) stored = cache.stored;
  // The shared lock is not held during the disk read, so other chains are not held up by it. Two
  // threads may then read the same file, and the later one stores its bytes, path and stamp
  // together.
  fileLock.unlock();
  if (!known) {
    if (auto bytes = readDataFromPath(path, kTries)) {
      fileLock.lock();
      // Equal bytes keep the decoded value and only renew path and stamp, so a rewritten but
      // identical file costs a read and no decode.
      if (cache.bytes != bytes) {
        ++cache.decodes;
        cache.stored = KQFSDKStorage::unarchivedObjectWithData(*bytes, kKQFClassDictionary);
        cache.bytes = std::move(bytes);
      }
      cache.path = path;
      cache.stamp = stamp;
      stored = cache.stored;
      fileLock.unlock();
    }
  }
  Value config;
  int state = kFirstUse;
  if (stored.is_object()) {
    // A file written under another sdkVersion is deleted and treated as a first use, so old
    // settings do not carry over an SDK change.
    const Value& version = platform::get(stored, "sdkVersion");
    if (version.is_string() && version == sdkVersion) {
      state = validityState(stored);
      config = std::move(stored);
    } else {
      platform::files::removeItem(path);
    }
  }
  if (!config.is_object()) config = sdkDefaultConfig();
  const Value code = dataForKey("resultCode");
  // This code in the chain's data overrides even a valid state, so the access goes on to request a
  // new configuration.
  if (code.is_string() && code.get<std::string>() == "200072") state = kCertificateNeeded;
  // The version is stamped on defaults too; the next load compares it with its own after
  // storeConfig has written the file.
  config["sdkVersion"] = sdkVersion;
  config["configState"] = state;
  config_ = std::move(config);
  loaded_ = true;
  return config_;
}

int KQFServiceConfig::configurationDecodes() {
  StoredConfig& cache = storedConfig();
  std::lock_guard lock(cache.mutex);
  return cache.decodes;
}

int KQFServiceConfig::configState() {
  std::lock_guard lock(configMutex_);
  return static_cast<int>(platform::lenientInteger(platform::get(loadedConfig(), "configState")));
}

Value KQFServiceConfig::configWithKey(const std::string& key) {
  std::lock_guard lock(configMutex_);
  return platform::get(platform::get(loadedConfig(), "Configlist"), key);
}

std::string KQFServiceConfig::stringConfigWithKey(const std::string& key) { return textOf(configWithKey(key)); }

bool KQFServiceConfig::boolConfigWithKey(const std::string& key) { return stringConfigWithKey(key) == "1"; }

bool KQFServiceConfig::closeAppIdWithBusinessName(const std::string& name) {
  return boolConfigWithKey("CLOSE_" + name + "_APPID_LIST");
}

bool KQFServiceConfig::closeSDKVersionWithBusinessName(const std::string& name) {
  return boolConfigWithKey("CLOSE_" + name + "_SDKVERSION_LIST");
}

bool KQFServiceConfig::closeSDK() {
  return closeAppIdWithBusinessName("M008") || closeSDKVersionWithBusinessName("M008");
}

bool KQFServiceConfig::closeLog() { return boolConfigWithKey("CLOSE_LOGS_VERSION"); }

// Certificate checks are never switched off: the stored value is kept but not consulted.
bool KQFServiceConfig::closeCerVerify() { return true; }

// Maps the operator type to its code and looks for that code as a whole "&" part: with "KV&RZ"
// stored, type "3" gives true and type "2" false. An unknown type or a non-string closes nothing.
bool KQFServiceConfig::closeWapWithOperatorType(const Value& operatorType) {
  const std::string type = textOf(operatorType);
  const char* code = type == "0" || type == "1" ? "KV" : type == "2" ? "PJ" : type == "3" ? "RZ" : nullptr;
  if (!code) return false;
  for (const auto& part : split(stringConfigWithKey("CLOSE_FRIEND_WAPKS"), "&")) {
    if (part == code) return true;
  }
  return false;
}

Value KQFServiceConfig::closeInfo() {
  auto flag = [](bool on) { return on ? "1" : "0"; };
  return {{"CLOSE_IPV4_LIST", flag(boolConfigWithKey("CLOSE_IPV4_LIST"))},
          {"CLOSE_IPV6_LIST", flag(boolConfigWithKey("CLOSE_IPV6_LIST"))},
          {"CLOSE_CERT_VERIFY", flag(closeCerVerify())},
          {"CLOSE_LOGS_VERSION", flag(closeLog())},
          {"CLOSE_SDK", flag(closeSDK())}};
}

// Prefers the text in the service's data and falls back to the file. The text is base64 around a
// PEM, whose body is base64 again, so it is decoded twice to reach the DER bytes.
std::optional<platform::Bytes> KQFServiceConfig::loadCert() {
  Value text = dataForKey("CERT_INFOS");
  if (!text.is_string()) {
    if (auto bytes = readDataFromPath(readPathFromName(kCertFile), kTries)) {
      text = KQFSDKStorage::unarchivedObjectWithData(*bytes, kKQFClassString);
    }
  }
  if (!text.is_string()) return std::nullopt;
  const auto pem = KQFSDKSecure::base64DataFromString(text.get<std::string>());
  if (!pem) return std::nullopt;
  const auto parts = split(std::string(pem->begin(), pem->end()), "-----");
  // One PEM block splits into five parts: the text before it, the BEGIN label, the body, the END
  // label and the text after it. The body is therefore parts[2], and a bundle of two certificates
  // is refused.
  if (parts.size() != 5) return std::nullopt;
  auto der = KQFSDKSecure::base64DataFromString(parts[2]);
  if (!der || der->empty()) return std::nullopt;
  return der;
}

void KQFServiceConfig::storeConfig(const Value& answer) {
  std::lock_guard lock(configMutex_);
  // Clearing the flag makes loadConfig read the file again, so the merge starts from what is
  // stored now, including a refresh made by another chain since this one began.
  loaded_ = false;
  Value config = loadConfig();
  config["Configlist"] = mergedConfigList(platform::get(config, "Configlist"), platform::get(answer, "Configlist"));
  config["updateDate"] = platform::date::now();
  config["client_valid"] = platform::get(answer, "client_valid");
  config["configState"] = static_cast<int>(kValid);
  // The memory copy is set before the write, so this instance uses the new list even if every
  // write attempt fails.
  config_ = config;
  writeObject(config, cachePathFromName(kConfigFile), kTries);
  // An answer without a usable certificate leaves the stored one in place.
  if (auto cert = serializedCert(platform::get(config["Configlist"], "HOST_CERT_INFO"))) {
    setData("CERT_INFOS", *cert);
    writeObject(*cert, cachePathFromName(kCertFile), kTries);
  }
}

// --- the request ---------------------------------------------------------------------------------------

bool KQFServiceConfig::isSuccessfulResult(const Value& answer) {
  const Value& code = platform::get(answer, "resultcode");
  return code.is_string() && code.get<std::string>() == "103000";
}

Value KQFServiceConfig::necessaryRequestHeadKeys() const {
  return {{"appid", "appid"}, {"traceId", "traceId"}, {"sdkVersion", "sdkVersion"}};
}

// With no table and no id, httpsURL falls back to the built-in host.
std::string KQFServiceConfig::URL() const { return httpsURL(Value(), "", "korvanet_config_host", "/client/qntaConfig"); }

std::string KQFServiceConfig::URLWithDomainConfig(const Value& domainConfig) const {
  return httpsURL(domainConfig, "M009", "korvanet_config_host", "/client/qntaConfig");
}

std::optional<platform::net::URLRequest> KQFServiceConfig::serviceRequest() {
  const Value data = allData();
  Value head = fetchValuesWithKeysMap(necessaryRequestHeadKeys(), data);
  if (!head.is_object()) head = Value::object();
  head["interfaceVersion"] = "1.0";
  // textOf turns a missing value into empty text, and the same two strings go into both the body
  // and the signed text, so the two agree.
  const std::string sdkVersion = textOf(platform::get(data, "sdkVersion"));
  const std::string appid = textOf(platform::get(data, "appid"));
  const Value body = {{"version", "1.0"},
                      {"apptype", "iOS"},
                      {"phone_ID", platform::get(data, "AID")},
                      {"certflag", "0"},
                      {"sdkversion", sdkVersion},
                      {"appid", appid},
                      {"sign", md5Hex("1.0" + sdkVersion + appid + platform::settings::string("korvanet_config_sign_key"))}};
  return requestWithURL(URLWithDomainConfig(platform::get(platform::get(data, "SDK_CONFIG"), "DOMAIN_INFOS")), "POST",
                        {{"HTTP-Head", head}, {"HTTP-Body", body}});
}

void KQFServiceConfig::accessServiceWithData(Value data, Value results, Completion completion) {
  KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
  const Value config = loadConfig();
  // Turns the stored strings into "1" or "0" flags for later services. CLOSE_FRIEND_WAPKS is
  // resolved here for this chain's operator type, so they see a flag and not the code list.
  Value sdk = closeInfo();
  sdk["CLOSE_FRIEND_WAPKS"] = closeWapWithOperatorType(dataForKey("operatortype")) ? "1" : "0";
  const Value& list = platform::get(config, "Configlist");
  if (platform::get(list, "CHANGE_HOST").is_object()) sdk["DOMAIN_INFOS"] = list["CHANGE_HOST"];
  if (auto cert = loadCert()) sdk["CERT_INFOS"] = platform::data(std::move(*cert));
  // Must come before serviceRequest, which takes its host from the DOMAIN_INFOS stored here.
  setData("SDK_CONFIG", sdk);
  const int state = configState();
  // accessNextService goes on only when the last result is a success, so this result has to be
  // added first.
  addResult({{"resultCode", "103000"}});
  accessNextService();
  // From here on the work is a refresh beside the chain, which already has its configuration; a
  // missing network object or request therefore ends it without adding a result.
  if (state == kValid) return;
  setData("certflag", "0");
  auto network = serviceNetwork();
  auto request = serviceRequest();
  if (!network || !request) return;
  auto self = std::static_pointer_cast<KQFServiceConfig>(shared_from_this());
  // The captured self keeps the service alive until the answer arrives, even when the chain has
  // finished and dropped it. A failed answer changes nothing, and the stored configuration stays
  // in use.
  network->startNetworkInService(self, false, *request, [self](const Value& answer) {
    if (isSuccessfulResult(answer)) self->storeConfig(answer);
  });
}

}  // namespace korvanet
