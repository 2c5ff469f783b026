// The one settings source: hosts, keys, IVs, time-outs and names that the framework reads at run time.
// Defaults come from the committed settings.json (in the source tree for this project's own programs, under
// share/tessel of the install prefix for an installed host) or the file named by TESSEL_SETTINGS_FILE; any key can be
// overridden from the environment as TESSEL_<KEY IN UPPER CASE> (e.g. TESSEL_CELLULAR_INTERFACE), and by
// the host, the demo or a test through set(). Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::settings {

// The value of `key`: an override set() made, else the environment, else the file; null when unset.
// Environment text is taken as JSON when it parses (numbers, true/false), else as a string; for a key whose
// default in the file is a string, it is always taken as a string.
Value value(std::string_view key);
std::string string(std::string_view key, std::string_view fallback = {});
std::int64_t integer(std::string_view key, std::int64_t fallback = 0);
double number(std::string_view key, double fallback = 0);
bool flag(std::string_view key, bool fallback = false);

// Overrides `key` for this process (a null value removes the override).
void set(std::string_view key, Value v);
// Drops every override made by set() and reloads the file.
void reset();
// Replaces the file layer with the members of the JSON file at `path`; false when it can't be read.
bool loadFile(const std::string& path);
// The settings file read by default: TESSEL_SETTINGS_FILE, else the committed one.
std::string filePath();
// Why the last settings file could not be read (naming it), or nothing. A default file that can't be read
// is also reported once on standard error when it is first needed.
std::optional<Error> loadError();

}  // namespace platform::settings
