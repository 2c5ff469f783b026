// The one settings source: hosts, keys, IVs, time-outs and names that the framework reads at run time.
// Layers, each overriding only the keys it names:
//   1. the committed defaults (settings.json in the source tree for this project's own programs, under
//      share/tessel of the install prefix for an installed host), always read first;
//   2. the host's settings file, named by TESSEL_SETTINGS_FILE (or loaded with loadFile());
//   3. the environment: TESSEL_<KEY IN UPPER CASE> (e.g. TESSEL_CELLULAR_INTERFACE);
//   4. set(), by the host, the demo or a test.
// A settings file that is named but can't be read (missing, unreadable, not a JSON object, too large) is an
// error that names it: loadError() gives it, and it is written once to the console (platform/foundation/
// console.h). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::settings {

// The limits of the settings file reader: a larger file is refused (the JSON reader also refuses nesting
// deeper than 512).
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

// The value of `key`: an override set() made, else the environment, else the host's file, else the
// committed defaults; null when unset. Environment text is taken as JSON when it parses (numbers,
// true/false), else as a string; for a key whose value in the files is a string, it is always a string.
Value value(std::string_view key);
std::string string(std::string_view key, std::string_view fallback = {});
std::int64_t integer(std::string_view key, std::int64_t fallback = 0);
double number(std::string_view key, double fallback = 0);
bool flag(std::string_view key, bool fallback = false);

// Overrides `key` for this process (a null value removes the override).
void set(std::string_view key, Value v);
// Drops every override made by set() and reads the committed defaults and the host's file again.
void reset();
// Replaces the host's layer with the members of the JSON file at `path` (the defaults stay beneath it);
// false, with loadError() naming the file, when it can't be read (the host's layer is then empty).
bool loadFile(const std::string& path);
// The host's settings file when TESSEL_SETTINGS_FILE names one, else the committed defaults.
std::string filePath();
// The committed defaults, read beneath every host's file.
std::string defaultsFile();
// Why a settings file could not be read (naming it; the host's file before the defaults), or nothing.
std::optional<Error> loadError();
// Every key this process has asked for so far, sorted: what a host's file may set (the documentation's table
// of keys is checked against it).
std::vector<std::string> keysAsked();

// The settings file reader: `text` (the file at `path`, named in errors) as a JSON object of settings.
// Nothing, with `error` set, when it is larger than kMaxFileBytes or not a JSON object.
std::optional<Value> parse(std::string_view text, const std::string& path, Error* error = nullptr);

}  // namespace platform::settings
