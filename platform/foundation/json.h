// JSON text to and from Values, as the platform's serializer reads and writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::json {

struct ReadOptions {
  bool allowFragments = false;  // a top-level string, number, bool or null is accepted
};

// Parses `text`; on malformed input (or a fragment when not allowed, or arrays and dictionaries nested more
// than 512 deep, as the platform's reader refuses them) gives nothing and sets `error`
// (domain kCocoaErrorDomain, code 3840). Never throws.
std::optional<Value> read(std::string_view text, ReadOptions options = {}, Error* error = nullptr);

// Compact text: {"a":1,"b":"x"}, members in insertion order, "/" escaped as "\/" like the platform.
std::string write(const Value& v);
// Pretty text in the platform's form: two-space indent, `"key" : value`, one member per line.
std::string writePretty(const Value& v);

// Data values cannot be written as JSON; both writers give nothing for a tree holding one.
bool isWritable(const Value& v);

}  // namespace platform::json
