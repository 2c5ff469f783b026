// Keyed archives: a Value stored with the name of the class it stands for, so that a reader can insist
// on what it expects (a dictionary, a text, a record class of its own). This is our own format, not the
// platform's: the magic "TSLARC1\n" followed by CBOR of {"class": <name>, "root": <value>}; data values
// (bytes) are kept as CBOR byte strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform::archive {

// Class names for the plain kinds. "NSMutable..." names are accepted as their immutable class.
inline constexpr const char* kDictionary = "NSDictionary";
inline constexpr const char* kArray = "NSArray";
inline constexpr const char* kString = "NSString";
inline constexpr const char* kNumber = "NSNumber";
inline constexpr const char* kData = "NSData";
inline constexpr const char* kNull = "NSNull";
inline constexpr const char* kDate = "NSDate";  // a number: seconds since 1970

// The class name of a plain value: dictionary, array, string, number (bool included), data or null.
std::string classOf(const Value& v);

// The archive bytes of `root` under `className` (empty: classOf(root)).
Bytes archive(const Value& root, std::string_view className = {});

// The archived value when the bytes are an archive of `expectedClass` (mutable and immutable names count
// as one); nothing on any mismatch, truncation or corruption. Never throws.
std::optional<Value> unarchive(const Bytes& bytes, std::string_view expectedClass);

struct Archived {
  std::string className;
  Value root;
};
// The class and value of any well-formed archive; nothing when the bytes are not one.
std::optional<Archived> unarchiveAny(const Bytes& bytes);

}  // namespace platform::archive
