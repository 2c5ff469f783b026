/*
 * Keeps each domain as a dictionary in memory, backed by one JSON file per persistent domain. One
 * Store, shared by the whole process, holds the caches and the mutex. A read loads a domain from
 * its file the first time and from the cache afterwards; a change goes through Store::store, which
 * writes the complete file and then the cache. encode and decode translate between Values and what
 * JSON can hold. Before the caches are used, the Store checks that the sandbox is still the one
 * they came from.
 */
#include "platform/foundation/user_defaults.h"

#include <cmath>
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
// Shares the file directory with the named domains, so the members for named domains refuse this
// name.
constexpr const char* kStandardDomain = "_standard";

// Works from the inside out: members are encoded before the wrapper test. A real dictionary
// {"$data": "x"} becomes {"$object": {"$data": "x"}}, which decode can't mistake for bytes.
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
    // Only a single-key dictionary could be misread, so one with "$data" and another key needs no
    // wrapper.
    if (out.size() == 1 && (out.contains("$data") || out.contains("$object"))) return Value{{"$object", out}};
    return out;
  }
  return v;
}

// The inverse of encode. One bad element anywhere makes the whole result empty, so a domain is
// loaded completely or not at all.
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
    // For a wrapper, the loop below goes straight over the inner members and doesn't test the
    // inner dictionary for tags. That is how {"$object": {"$data": "x"}} comes back as {"$data":
    // "x"}.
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

// The name becomes a file name, so a slash or a leading dot (".." included) could lead out of the
// directory or hide the file. The limit of 200 is in bytes.
bool validDomainName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Members expect the caller to hold the mutex. It is not recursive, so a UserDefaults member that
// holds it must not call another one that locks, such as object().
struct Store {
  std::mutex mutex;
  std::string sandbox;                    // the sandbox the caches below belong to
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, Value, std::less<>> persistent;  // loaded domains (null: no file)
  std::map<std::string, Value, std::less<>> volatiles;

  // Drops the caches when the sandbox setting has changed. Caller holds the mutex.
  void checkSandbox() {
    std::string now = files::sandboxPath();
    if (now != sandbox) {
      sandbox = now;
      persistent.clear();
      volatiles.clear();
    }
  }

  // Uses the remembered sandbox, so checkSandbox must have run under the same lock.
  std::string fileOf(std::string_view domain) const {
    return files::join(files::join(sandbox, "Library/Preferences"), std::string(domain) + ".json");
  }

  // The domain's dictionary, read from its file on first use; null when there is none.
  const Value& domain(std::string_view name) {
    // The returned reference points into the cache and is good only while the mutex is held and
    // the entry is neither replaced nor cleared; callers copy what they hand out.
    checkSandbox();
    auto it = persistent.find(name);
    if (it != persistent.end()) return it->second;
    Value loaded;  // null
    if (auto text = files::readText(fileOf(name))) {
      auto parsed = json::read(*text);
      if (parsed && parsed->is_object() && get(*parsed, "format") == kFormat &&
          get(*parsed, "values").is_object()) {
        if (auto values = decode(get(*parsed, "values"))) loaded = std::move(*values);
      }
    }
    // A null is cached as well, so a domain without a usable file is not read from disk again at
    // each call.
    return persistent.emplace(std::string(name), std::move(loaded)).first->second;
  }

  // Makes `value` (a dictionary, or null to remove) the domain's content on disk and in the cache.
  bool store(std::string_view name, Value value) {
    checkSandbox();
    std::string path = fileOf(name);
    bool ok;
    if (value.is_null()) {
      ok = files::removeItem(path);
    } else {
      Value file = {{"format", kFormat}, {"values", encode(value)}};
      // The directory must exist before the file is written; && skips the write when it can't be
      // made.
      ok = files::createDirectories(files::join(sandbox, "Library/Preferences")) &&
           files::writeFileReplacing(path, json::write(file));
    }
    // Comes last because encode still needs the value above. The cache takes it whatever `ok`
    // says, so this process reads back what it set.
    persistent[std::string(name)] = std::move(value);
    return ok;
  }
};

Store& store() {
  // Allocated and not destroyed, so code that runs during process exit can still use it.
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
  // The result is copied before the lock is released.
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

// Booleans and fractions are handled before integerOf, which accepts neither: true gives 1 and
// -1.9 gives -1.
std::int64_t UserDefaults::integer(std::string_view key, std::int64_t fallback) const {
  Value v = object(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    // Whole part, as the platform reads a stored number; one that no 64-bit integer holds is no integer.
    double d = std::trunc(v.get<double>());
    // 2^63 itself doesn't fit, hence "<" at the upper end. The negated form also sends NaN to the
    // fallback.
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

// The fallback is for an absent value only; a stored "no" gives false even when the fallback is
// true.
bool UserDefaults::boolean(std::string_view key, bool fallback) const {
  Value v = object(key);
  if (v.is_null()) return fallback;
  return boolOf(v);
}

Bytes UserDefaults::data(std::string_view key) const { return bytesOf(object(key)); }

// Reading, changing and storing happen under one lock, so two threads setting different keys don't
// lose each other's change.
void UserDefaults::set(std::string_view key, Value v) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // A copy, because store() replaces the cached entry this comes from.
  Value d = s.domain(kStandardDomain);
  if (!d.is_object()) d = Value::object();
  if (v.is_null()) {
    // Removing an absent key leaves the file untouched.
    if (!d.contains(key)) return;
    d.erase(std::string(key));
  } else {
    d[std::string(key)] = std::move(v);
  }
  s.store(kStandardDomain, std::move(d));
}

void UserDefaults::remove(std::string_view key) { set(key, Value()); }

bool UserDefaults::synchronize() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // Must come before fileOf, as this call brings the sandbox up to date.
  const Value& d = s.domain(kStandardDomain);
  return d.is_null() || files::isRegularFile(s.fileOf(kStandardDomain));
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

// False means either a refused argument or a failed write.
bool UserDefaults::setPersistentDomain(const Value& dictionary, std::string_view name) {
  if (!validDomainName(name) || name == kStandardDomain || !dictionary.is_object()) return false;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.store(name, dictionary);
}

void UserDefaults::removePersistentDomain(std::string_view name) {
  if (!validDomainName(name) || name == kStandardDomain) return;
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The null value tells store() to delete the file.
  s.store(name, Value());
}

// Names are not checked here, since a volatile domain has no file.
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
  s.persistent.clear();
  s.volatiles.clear();
  s.sandbox = files::sandboxPath();
}

// Takes no lock, as it reads nothing from the Store.
std::string UserDefaults::preferencesDirectory() {
  return files::join(files::sandboxDirectory(), "Library/Preferences");
}

}  // namespace platform
