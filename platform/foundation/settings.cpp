#include "platform/foundation/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/foundation/console.h"
#include "platform/foundation/default_paths.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"

namespace platform::settings {
namespace {

constexpr std::int64_t kFileReadCorrupt = 259;      // NSFileReadCorruptFileError: not a JSON object
constexpr std::int64_t kFileReadNoSuchFile = 260;   // NSFileReadNoSuchFileError: missing or unreadable
constexpr std::int64_t kFileReadTooLarge = 263;     // NSFileReadTooLargeError

// One file of settings: its members, and why it could not be read.
struct Layer {
  // The members by key: a settings object keeps its members in file order, and finding one there compares the
  // key with each member before it (settings are read many times per request).
  std::map<std::string, Value, std::less<>> values;
  std::optional<Error> error;
};

struct Store {
  // Readers of a key asked for before share it (settings are read from many threads at once, many times per
  // request); loading, changes and the first read of a key take it alone.
  std::shared_mutex mutex;
  Layer defaults;              // the committed defaults
  Layer host;                  // the host's file (empty when none is named)
  std::map<std::string, Value, std::less<>> overrides;
  bool loaded = false;
  std::set<std::string, std::less<>> asked;  // every key value() was asked for
  std::string lastReported;    // the last load error written to the console (each is written once)
};

Store& store() {
  static Store& s = *new Store;  // never destroyed: worker threads may read settings during exit
  return s;
}

std::string hostPath() {
  const char* p = std::getenv("TESSEL_SETTINGS_FILE");
  return p && *p ? std::string(p) : std::string();
}

Error cannotRead(const std::string& path, const Error& why) {
  std::string reason = why.code == EFBIG ? "it is larger than " + std::to_string(kMaxFileBytes) + " bytes"
                                         : std::string(std::strerror(static_cast<int>(why.code)));
  return Error(kCocoaErrorDomain, kFileReadNoSuchFile, "the settings file " + path + " can't be read: " + reason);
}

Layer readLayer(const std::string& path) {
  Layer layer;
  Error error;
  auto text = files::readText(path, kMaxFileBytes, &error);
  if (!text) error = cannotRead(path, error);
  auto values = text ? parse(*text, path, &error) : std::nullopt;
  if (values) {
    for (auto& [key, v] : values->items()) layer.values.emplace(key, std::move(v));
  } else {
    layer.error = error;
  }
  return layer;
}

std::optional<Error> firstError(const Store& s) { return s.host.error ? s.host.error : s.defaults.error; }

// Each load error goes to the console once, naming the file, instead of failing later on whichever key is
// read first.
void report(Store& s) {
  for (const Layer* layer : {&s.defaults, &s.host}) {
    if (!layer->error) continue;
    const std::string text = "tessel: " + layer->error->localizedDescription();
    if (text == s.lastReported) continue;
    s.lastReported = text;
    console::write(text);
  }
}

void loadAll(Store& s) {
  s.loaded = true;
  s.defaults = readLayer(paths::defaultSettingsFile());
  const std::string host = hostPath();
  s.host = host.empty() ? Layer{} : readLayer(host);
  report(s);
}

void ensureLoaded(Store& s) {
  if (!s.loaded) loadAll(s);
}

// The files' value of `key`: the host's, else the defaults'.
const Value& fileValue(const Store& s, std::string_view key) {
  static const Value& null = *new Value;
  if (auto it = s.host.values.find(key); it != s.host.values.end()) return it->second;
  if (auto it = s.defaults.values.find(key); it != s.defaults.values.end()) return it->second;
  return null;
}

}  // namespace

std::optional<Value> parse(std::string_view text, const std::string& path, Error* error) {
  if (text.size() > kMaxFileBytes) {
    if (error) {
      *error = Error(kCocoaErrorDomain, kFileReadTooLarge,
                     "the settings file " + path + " can't be read: it is larger than " +
                         std::to_string(kMaxFileBytes) + " bytes");
    }
    return std::nullopt;
  }
  auto v = json::read(text);
  if (!v || !v->is_object()) {
    if (error) *error = Error(kCocoaErrorDomain, kFileReadCorrupt, "the settings file " + path + " is not a JSON object");
    return std::nullopt;
  }
  return v;
}

namespace {

// The value of `key` (the caller holds the store's mutex, shared or alone); `env` is its variable's name.
Value lookup(const Store& s, std::string_view key, const std::string& env) {
  if (auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
  const Value& file = fileValue(s, key);
  if (const char* e = std::getenv(env.c_str())) {
    // A key whose value in the files is text stays text: digits of an IV or a code must not turn into a number.
    if (file.is_string()) return Value(std::string(e));
    auto parsed = json::read(e, {.allowFragments = true});
    if (parsed && !parsed->is_structured()) return *parsed;
    return Value(std::string(e));
  }
  return file;
}

}  // namespace

Value value(std::string_view key) {
  std::string env = "TESSEL_";
  for (char c : key) env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Store& s = store();
  {
    std::shared_lock lock(s.mutex);
    if (s.loaded && s.asked.find(key) != s.asked.end()) return lookup(s, key, env);
  }
  std::lock_guard lock(s.mutex);
  ensureLoaded(s);
  if (s.asked.find(key) == s.asked.end()) s.asked.emplace(key);
  return lookup(s, key, env);
}

std::string string(std::string_view key, std::string_view fallback) {
  Value v = value(key);
  if (v.is_null()) return std::string(fallback);
  return description(v);
}

std::int64_t integer(std::string_view key, std::int64_t fallback) {
  return integerOf(value(key)).value_or(fallback);
}

double number(std::string_view key, double fallback) { return doubleOf(value(key)).value_or(fallback); }

bool flag(std::string_view key, bool fallback) {
  Value v = value(key);
  if (v.is_null()) return fallback;
  return boolOf(v);
}

void set(std::string_view key, Value v) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  ensureLoaded(s);
  if (v.is_null()) {
    if (auto it = s.overrides.find(key); it != s.overrides.end()) s.overrides.erase(it);
  } else {
    s.overrides.insert_or_assign(std::string(key), std::move(v));
  }
}

void reset() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.overrides.clear();
  loadAll(s);
}

std::string filePath() {
  const std::string host = hostPath();
  return host.empty() ? paths::defaultSettingsFile() : host;
}

std::string defaultsFile() { return paths::defaultSettingsFile(); }

std::optional<Error> loadError() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  ensureLoaded(s);
  return firstError(s);
}

std::vector<std::string> keysAsked() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return {s.asked.begin(), s.asked.end()};
}

bool loadFile(const std::string& path) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (!s.loaded) loadAll(s);
  s.host = readLayer(path);
  return !s.host.error;
}

}  // namespace platform::settings
