#include "platform/foundation/user_defaults.h"

#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <map>
#include <mutex>

#include "platform/foundation/base64.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace platform {
namespace {

// File layout: {"format": "tessel-defaults-1", "values": {...}}. JSON has no bytes, so a data value is
// written as {"$data": "<base64>"}; a real dictionary whose only key is "$data" or "$object" is wrapped
// as {"$object": {...}} so that it reads back unchanged.
constexpr const char* kFormat = "tessel-defaults-1";
constexpr const char* kStandardDomain = "_standard";

Value encode(const Value& v) {
  if (v.is_binary()) return Value{{"$data", base64Encode(bytesOf(v))}};
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(encode(e));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = encode(it.value());
    if (out.size() == 1 && (out.contains("$data") || out.contains("$object"))) return Value{{"$object", out}};
    return out;
  }
  return v;
}

std::optional<Value> decode(const Value& v) {
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) {
      auto d = decode(e);
      if (!d) return std::nullopt;
      out.push_back(std::move(*d));
    }
    return out;
  }
  if (v.is_object()) {
    if (v.size() == 1 && v.contains("$data")) {
      const Value& text = v["$data"];
      if (!text.is_string()) return std::nullopt;
      auto bytes = base64Decode(text.get_ref<const std::string&>());
      if (!bytes) return std::nullopt;
      return data(std::move(*bytes));
    }
    const Value* members = &v;
    if (v.size() == 1 && v.contains("$object")) {
      members = &v["$object"];
      if (!members->is_object()) return std::nullopt;
    }
    Value out = Value::object();
    for (auto it = members->begin(); it != members->end(); ++it) {
      auto d = decode(it.value());
      if (!d) return std::nullopt;
      out[it.key()] = std::move(*d);
    }
    return out;
  }
  return v;
}

bool validDomainName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// A domain's dictionary from its file's text; null when there is no usable file.
Value parseDomainFile(const std::optional<std::string>& text) {
  if (!text) return Value();
  auto parsed = json::read(*text);
  if (parsed && parsed->is_object() && get(*parsed, "format") == kFormat && get(*parsed, "values").is_object()) {
    if (auto values = decode(get(*parsed, "values"))) return std::move(*values);
  }
  return Value();
}

bool isTemporaryOfADomain(std::string_view file) {
  constexpr std::string_view kExtension = ".json";
  return file.size() > kExtension.size() && file.substr(file.size() - kExtension.size()) == kExtension;
}

struct Store {
  struct Domain {
    Value value;                      // the dictionary, or null when there is no file
    std::optional<std::string> text;  // the file's text as last read or written; nothing: no readable file
  };

  std::mutex mutex;
  std::string sandbox;                    // the sandbox the caches below belong to
  bool opened = false;
  std::map<std::string, Domain, std::less<>> persistent;  // loaded domains
  std::map<std::string, Value, std::less<>> volatiles;
  bool standardWriteFailed = false;       // since the last synchronize

  // Caller holds the mutex for all members below.

  // Starts on the current sandbox, as a launch of the app does: empty caches, stale temporary files gone.
  void open() {
    sandbox = files::sandboxPath();
    opened = true;
    persistent.clear();
    volatiles.clear();
    standardWriteFailed = false;
    const std::string dir = preferences();
    if (files::isDirectory(dir)) {
      files::DirectoryLock lock(dir);
      files::removeStaleTemporaries(dir, isTemporaryOfADomain);
    }
  }

  // Opens the sandbox again when the setting has changed.
  void checkSandbox() {
    if (!opened || files::sandboxPath() != sandbox) open();
  }

  std::string preferences() const { return files::join(sandbox, "Library/Preferences"); }
  std::string fileOf(std::string_view domain) const {
    return files::join(preferences(), std::string(domain) + ".json");
  }

  // The domain's dictionary, read from its file on first use; null when there is none.
  const Value& domain(std::string_view name) {
    checkSandbox();
    auto it = persistent.find(name);
    if (it != persistent.end()) return it->second.value;
    std::optional<std::string> text = files::readRegularFile(fileOf(name), kMaxDefaultsFileBytes);
    Value value = parseDomainFile(text);
    return persistent.emplace(std::string(name), Domain{std::move(value), std::move(text)}).first->second.value;
  }

  // Changes a domain on disk and in the cache as one step among processes: under the directory's lock the
  // file is read again, `edit` gets its dictionary (null: none) and answers the new one (null: remove the
  // file) or nothing (no change), which is written. On a failed write the cache keeps what the file holds.
  std::int32_t change(std::string_view name, const std::function<std::optional<Value>(const Value&)>& edit) {
    checkSandbox();
    const std::string dir = preferences();
    const std::string path = fileOf(name);
    const bool haveDirectory = files::createDirectories(dir);
    std::optional<files::DirectoryLock> lock;
    if (haveDirectory) lock.emplace(dir);

    Domain& cached = persistent[std::string(name)];
    std::optional<std::string> text = files::readRegularFile(path, kMaxDefaultsFileBytes);
    if (text != cached.text) {  // another process (or a restart of this one) wrote it
      cached.value = parseDomainFile(text);
      cached.text = std::move(text);
    }
    std::optional<Value> next = edit(cached.value);
    if (!next) return kDefaultsSuccess;
    bool ok;
    std::optional<std::string> written;
    if (next->is_null()) {
      ok = files::removeItem(path);
    } else {
      written = json::write(Value{{"format", kFormat}, {"values", encode(*next)}});
      ok = haveDirectory && lock->locked() && files::writeFileReplacing(path, *written);
    }
    if (!ok) {
      if (name == kStandardDomain) standardWriteFailed = true;
      return kDefaultsIOError;
    }
    cached.value = std::move(*next);
    cached.text = std::move(written);
    return kDefaultsSuccess;
  }
};

Store& store() {
  static Store& s = *new Store;
  return s;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults& d = *new UserDefaults;
  return d;
}

Value UserDefaults::object(std::string_view key) const {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return get(s.domain(kStandardDomain), key);
}

bool UserDefaults::has(std::string_view key) const {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return platform::has(s.domain(kStandardDomain), key);
}

std::string UserDefaults::string(std::string_view key, std::string_view fallback) const {
  Value v = object(key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::int64_t UserDefaults::integer(std::string_view key, std::int64_t fallback) const {
  Value v = object(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    // Whole part, as the platform reads a stored number; one that no 64-bit integer holds is no integer.
    double d = std::trunc(v.get<double>());
    if (!(d >= -0x1p63 && d < 0x1p63)) return fallback;
    return static_cast<std::int64_t>(d);
  }
  return integerOf(v).value_or(fallback);
}

double UserDefaults::number(std::string_view key, double fallback) const {
  Value v = object(key);
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parseDouble(v.get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

bool UserDefaults::boolean(std::string_view key, bool fallback) const {
  Value v = object(key);
  if (v.is_null()) return fallback;
  return boolOf(v);
}

Bytes UserDefaults::data(std::string_view key) const { return bytesOf(object(key)); }

std::int32_t UserDefaults::set(std::string_view key, Value v) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.change(kStandardDomain, [&](const Value& current) -> std::optional<Value> {
    Value d = current.is_object() ? current : Value::object();
    if (v.is_null()) {
      if (!d.contains(key)) return std::nullopt;
      d.erase(std::string(key));
    } else {
      d[std::string(key)] = std::move(v);
    }
    return d;
  });
}

std::int32_t UserDefaults::remove(std::string_view key) { return set(key, Value()); }

bool UserDefaults::synchronize() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const Value& d = s.domain(kStandardDomain);
  const bool failed = std::exchange(s.standardWriteFailed, false);
  return !failed && (d.is_null() || files::isRegularFile(s.fileOf(kStandardDomain)));
}

Value UserDefaults::dictionaryRepresentation() const {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const Value& d = s.domain(kStandardDomain);
  return d.is_object() ? d : Value::object();
}

Value UserDefaults::persistentDomain(std::string_view name) const {
  if (!validDomainName(name) || name == kStandardDomain) return Value();
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.domain(name);
}

bool UserDefaults::setPersistentDomain(const Value& dictionary, std::string_view name) {
  if (!validDomainName(name) || name == kStandardDomain || !dictionary.is_object()) return false;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.change(name, [&](const Value&) -> std::optional<Value> { return dictionary; }) == kDefaultsSuccess;
}

bool UserDefaults::removePersistentDomain(std::string_view name) {
  if (!validDomainName(name) || name == kStandardDomain) return false;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.change(name, [](const Value&) -> std::optional<Value> { return Value(); }) == kDefaultsSuccess;
}

Value UserDefaults::volatileDomain(std::string_view name) const {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.checkSandbox();
  auto it = s.volatiles.find(name);
  return it == s.volatiles.end() ? Value() : it->second;
}

void UserDefaults::setVolatileDomain(const Value& dictionary, std::string_view name) {
  if (!dictionary.is_object()) return;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.checkSandbox();
  s.volatiles[std::string(name)] = dictionary;
}

void UserDefaults::removeVolatileDomain(std::string_view name) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.checkSandbox();
  if (auto it = s.volatiles.find(name); it != s.volatiles.end()) s.volatiles.erase(it);
}

void UserDefaults::reloadFromDisk() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.open();
}

std::string UserDefaults::preferencesDirectory() {
  return files::join(files::sandboxDirectory(), "Library/Preferences");
}

}  // namespace platform
