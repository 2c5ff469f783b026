// The scramble routine: a repeating-key exclusive or with the 17-byte scramble key (setting
// "razotel_scramble_key", hex). Texts scrambled with it read back through getXorStr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace razotel::Xor {

// Byte i of the result is scrambled[i] ^ key[i mod 17]; exactly `length` bytes. With no scramble key
// configured the bytes come back unchanged.
std::string getXorStr(const std::uint8_t* scrambled, std::size_t length);
// out[i] := in[i] ^ key[i mod keyLength] for i < length; returns `out`. A zero key length copies.
std::uint8_t* xorOperate(const std::uint8_t* in, std::size_t length, const std::uint8_t* key,
                         std::size_t keyLength, std::uint8_t* out);

}  // namespace razotel::Xor
