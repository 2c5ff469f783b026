// MD5 as the parameter builders use it: raw 16-byte digests.
#pragma once

#include <optional>

#include "platform/foundation/value.h"

namespace razotel::Mod5 {

// The RFC 1321 digest of `data`; nothing for absent bytes.
std::optional<platform::Bytes> generateMod5(const platform::Bytes* data);
inline platform::Bytes generateMod5(const platform::Bytes& data) { return *generateMod5(&data); }

}  // namespace razotel::Mod5
