// Base64 (RFC 4648 standard alphabet, with "=" padding, no line breaks): the one codec of the framework (stored
// defaults, keychain fields, the carriers' encodings).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

std::string base64Encode(const Bytes& data);
std::string base64Encode(std::string_view bytes);
// Strict: length a multiple of 4, only alphabet characters, "=" only as the last one or two; nothing
// otherwise (white space included). Non-zero bits after the last full byte are tolerated.
std::optional<Bytes> base64Decode(std::string_view text);
// Lenient, as the platform's "ignore unknown characters" option: every character outside the alphabet and
// "=" (white space, line breaks, "-", ...) is skipped, then what remains is decoded strictly.
std::optional<Bytes> base64DecodeLenient(std::string_view text);

}  // namespace platform
