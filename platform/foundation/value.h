// The dynamic value every subsystem passes around: null, bool, integer, double, string, data, array and
// an insertion-ordered dictionary. It is nlohmann::ordered_json, so numbers, booleans and strings stay apart
// and JSON members keep the order they were built in. Data (bytes) is the JSON binary kind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Value = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Values that never throw when read from outside input.

// The member `key` of a dictionary, or a null value when `v` is no dictionary or lacks it.
const Value& get(const Value& v, std::string_view key);
// The element `i` of an array, or null.
const Value& at(const Value& v, std::size_t i);
// True when `v` is a dictionary holding `key` (with any value, null included).
bool has(const Value& v, std::string_view key);

// A data value holding `bytes`.
Value data(Bytes bytes);
Value data(std::string_view bytes);
// The bytes of a data value, or empty.
Bytes bytesOf(const Value& v);

bool isNumber(const Value& v);   // integer or double, never bool
bool isString(const Value& v);
bool isDictionary(const Value& v);
bool isArray(const Value& v);
bool isData(const Value& v);

// The text of a string value, or empty for anything else.
std::string stringOf(const Value& v);

// The value as the platform's "%@" shows it: strings as they are, numbers in their shortest form
// (0 -> "0", 1.5 -> "1.5"), bools as "1"/"0", null or missing as "(null)", data as "<0a1b ...>",
// arrays and dictionaries as compact JSON.
std::string description(const Value& v);

// True when arrays and dictionaries nest more than `limit` levels deep in `v` (a scalar is 0 levels, {} one).
// Walks without recursion, so it can measure a value too deep for anything that recurses.
bool nestsDeeperThan(const Value& v, std::size_t limit);

// "integerValue" of a number or numeric text: the whole value must be a base-10 integer (leading and
// trailing white space allowed) within int64; anything else, or out of range, gives nothing.
std::optional<std::int64_t> integerOf(const Value& v);
// Like integerOf, but doubles with an integral value count too.
std::optional<double> doubleOf(const Value& v);
// The platform's lenient "intValue": leading digits of text, 0 when there are none; numbers truncated.
std::int64_t lenientInteger(const Value& v);
// True for bool true, a non-zero number, or text starting with a non-zero digit / "Y"/"y"/"T"/"t".
bool boolOf(const Value& v);

// Parses a base-10 integer with range checks; white space around it allowed; nothing on any fault.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

}  // namespace platform
