// Localised texts of the main bundle. The host ships no string tables here, so a key is its own text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The localised text for `key` in the main bundle's table `table` (empty: the default table);
// the key itself when there is no entry.
std::string localizedString(std::string_view key, std::string_view table = {});

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view s);

}  // namespace platform
