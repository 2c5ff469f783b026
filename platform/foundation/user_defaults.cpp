#include "platform/foundation/user_defaults.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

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
    Value value;                      // the dictionary (with the changes not yet written), or null when none
    std::optional<std::string> text;  // the file's text as last read or written; nothing: no readable file
  };

  std::mutex mutex;
  std::string sandbox;                    // the sandbox the caches below belong to
  bool opened = false;
  std::map<std::string, Domain, std::less<>> persistent;  // loaded domains
  std::map<std::string, Value, std::less<>> volatiles;
  bool standardWriteFailed = false;       // since the last synchronize
  // Changes of the standard domain made with setCoalesced and not yet in its file, in the order made (a null
  // value removes the key); they are in the cached dictionary already.
  std::vector<std::pair<std::string, Value>> pending;
  bool flushScheduled = false;            // a global-queue task will write `pending`
  bool flushAtExit = false;               // the process writes `pending` when it exits

  // Caller holds the mutex for all members below.

  // Starts on the current sandbox, as a launch of the app does: empty caches, stale temporary files gone.
  // Changes not yet written go to the sandbox they were made in first.
  void open() {
    flushPending();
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

  // Sets `key` of `d` (a dictionary, or null for none) to `v` (null: removes it); false when that changes nothing.
  static bool setKey(Value& d, std::string_view key, const Value& v) {
    if (v.is_null()) {
      if (!d.is_object() || !d.contains(key)) return false;
      d.erase(std::string(key));
      return true;
    }
    if (!d.is_object()) d = Value::object();
    d[std::string(key)] = v;
    return true;
  }

  // `d` (a dictionary or null) with `key` set to `v` (null: removed); nothing when that changes nothing.
  static std::optional<Value> withKey(const Value& current, std::string_view key, const Value& v) {
    Value d = current.is_object() ? current : Value::object();
    if (!setKey(d, key, v)) return std::nullopt;
    return d;
  }

  // `d` with the changes not yet written applied (for the standard domain).
  Value withPending(std::string_view name, Value d) const {
    if (name != kStandardDomain) return d;
    for (const auto& [key, v] : pending) setKey(d, key, v);
    return d;
  }

  // Changes a domain on disk and in the cache as one step among processes: under the directory's lock the
  // file is read again, `edit` gets its dictionary (null: none; with the changes not yet written) and answers
  // the new one (null: remove the file) or nothing (no change), which is written together with those changes.
  // On a failed write the cache keeps what the file holds (the changes not yet written are dropped).
  // `mayCreate`: the preferences directory is made when missing.
  std::int32_t commit(std::string_view name, const std::function<std::optional<Value>(const Value&)>& edit,
                      bool mayCreate = true) {
    const std::string dir = preferences();
    const std::string path = fileOf(name);
    const bool haveDirectory = mayCreate ? files::createDirectories(dir) : files::isDirectory(dir);
    std::optional<files::DirectoryLock> lock;
    if (haveDirectory) lock.emplace(dir);

    const bool standard = name == kStandardDomain;
    Domain& cached = persistent[std::string(name)];
    std::optional<std::string> text = files::readRegularFile(path, kMaxDefaultsFileBytes);
    if (text != cached.text) {  // another process (or a restart of this one) wrote it
      cached.value = withPending(name, parseDomainFile(text));
      cached.text = std::move(text);
    }
    std::optional<Value> next = edit(cached.value);
    if (!next) {
      if (!standard || pending.empty()) return kDefaultsSuccess;
      next = cached.value;
    }
    bool ok;
    std::optional<std::string> written;
    if (next->is_null()) {
      ok = files::removeItem(path);
    } else {
      written = json::write(Value{{"format", kFormat}, {"values", encode(*next)}});
      ok = haveDirectory && lock->locked() && files::writeFileReplacing(path, *written);
    }
    if (standard) pending.clear();
    if (!ok) {
      if (standard) {
        standardWriteFailed = true;
        cached.value = parseDomainFile(cached.text);
      }
      return kDefaultsIOError;
    }
    cached.value = std::move(*next);
    cached.text = std::move(written);
    return kDefaultsSuccess;
  }

  std::int32_t change(std::string_view name, const std::function<std::optional<Value>(const Value&)>& edit) {
    checkSandbox();
    return commit(name, edit);
  }

  // Writes the changes not yet written to the sandbox they were made in (whose directory a removed sandbox
  // does not get back).
  void flushPending() {
    if (pending.empty()) return;
    commit(kStandardDomain, [](const Value&) -> std::optional<Value> { return std::nullopt; }, false);
  }

  // Keeps a change of the standard domain for a later write: in kDefaultsCoalesceDelay, by a global-queue
  // task, with every change made until then (or earlier, with the next write of the domain).
  // The domain's first file is written at once.
  void setLater(std::string_view key, const Value& v) {
    domain(kStandardDomain);
    Domain& cached = persistent.find(kStandardDomain)->second;
    if (!cached.text) {
      commit(kStandardDomain, [&](const Value& current) { return withKey(current, key, v); });
      return;
    }
    if (!setKey(cached.value, key, v)) return;
    auto same = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == key; });
    if (same != pending.end()) {
      same->second = v;
    } else {
      pending.emplace_back(std::string(key), v);
    }
    if (!flushAtExit) {
      flushAtExit = true;
      std::atexit(flushAtProcessExit);
    }
    if (!flushScheduled) {
      flushScheduled = true;
      dispatch::globalQueue().asyncAfter(dispatch::seconds(kDefaultsCoalesceDelay), scheduledFlush);
    }
  }

  static void scheduledFlush();
  static void flushAtProcessExit();
};

Store& store() {
  // Allocated and not destroyed, so code that runs during process exit can still use it.
  static Store& s = *new Store;
  return s;
}

void Store::scheduledFlush() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.flushScheduled = false;
  s.flushPending();
}

void Store::flushAtProcessExit() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.flushPending();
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

std::int32_t UserDefaults::set(std::string_view key, Value v) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.change(kStandardDomain,
                  [&](const Value& current) { return Store::withKey(current, key, v); });
}

void UserDefaults::setCoalesced(std::string_view key, Value v) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.setLater(key, v);
}

std::int32_t UserDefaults::remove(std::string_view key) { return set(key, Value()); }

bool UserDefaults::synchronize() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  const Value& d = s.domain(kStandardDomain);
  s.flushPending();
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
  s.open();
}

// Takes no lock, as it reads nothing from the Store.
std::string UserDefaults::preferencesDirectory() {
  return files::join(files::sandboxDirectory(), "Library/Preferences");
}

}  // namespace platform
