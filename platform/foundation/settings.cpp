#include "platform/foundation/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/default_paths.h"
#include "platform/foundation/json.h"

namespace platform::settings {
namespace {

constexpr std::int64_t kFileReadCorrupt = 259;      // NSFileReadCorruptFileError: not a JSON object
constexpr std::int64_t kFileReadNoSuchFile = 260;   // NSFileReadNoSuchFileError: missing or unreadable

struct Store {
  std::mutex mutex;
  Value file = Value::object();
  Value overrides = Value::object();
  bool loaded = false;
  std::optional<Error> loadError;  // why the settings file could not be read
  bool reported = false;           // the load error went to standard error once
};

Store& store() {
  static Store& s = *new Store;  // never destroyed: worker threads may read settings during exit
  return s;
}

std::string defaultPath() {
  if (const char* p = std::getenv("TESSEL_SETTINGS_FILE"); p && *p) return p;
  return paths::defaultSettingsFile();
}

bool loadLocked(Store& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    s.loadError = Error(kCocoaErrorDomain, kFileReadNoSuchFile, "the settings file " + path + " can't be read");
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  auto v = json::read(buf.str());
  if (!v || !v->is_object()) {
    s.loadError = Error(kCocoaErrorDomain, kFileReadCorrupt, "the settings file " + path + " is not a JSON object");
    return false;
  }
  s.file = std::move(*v);
  s.loaded = true;
  s.loadError.reset();
  return true;
}

// The default file is read on first use. When it can't be, every key would be missing: say so once, naming
// the file, instead of failing later on whichever key is read first.
void loadDefault(Store& s) {
  s.loaded = true;
  if (!loadLocked(s, defaultPath()) && !s.reported) {
    s.reported = true;
    std::fprintf(stderr, "tessel: %s (set TESSEL_SETTINGS_FILE to the host's settings file)\n",
                 s.loadError->localizedDescription().c_str());
  }
}

void ensureLoaded(Store& s) {
  if (!s.loaded) loadDefault(s);
}

}  // namespace

Value value(std::string_view key) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  ensureLoaded(s);
  if (has(s.overrides, key)) return get(s.overrides, key);
  std::string env = "TESSEL_";
  for (char c : key) env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* e = std::getenv(env.c_str())) {
    // A key whose default is text stays text: digits of an IV or a code must not turn into a number.
    if (get(s.file, key).is_string()) return Value(std::string(e));
    auto parsed = json::read(e, {.allowFragments = true});
    if (parsed && !parsed->is_structured()) return *parsed;
    return Value(std::string(e));
  }
  return get(s.file, key);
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
    s.overrides.erase(std::string(key));
  } else {
    s.overrides[std::string(key)] = std::move(v);
  }
}

void reset() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.overrides = Value::object();
  s.file = Value::object();
  loadDefault(s);
}

std::string filePath() { return defaultPath(); }

std::optional<Error> loadError() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  ensureLoaded(s);
  return s.loadError;
}

bool loadFile(const std::string& path) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return loadLocked(s, path);
}

}  // namespace platform::settings
