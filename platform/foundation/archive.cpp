#include "platform/foundation/archive.h"

#include <algorithm>
#include <cstring>

namespace platform::archive {
namespace {

constexpr char kMagic[] = "TSLARC1\n";
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;

// "NSMutableDictionary" and "NSDictionary" name one class here.
std::string normalized(std::string_view name) {
  constexpr std::string_view mutablePrefix = "NSMutable";
  if (name.substr(0, mutablePrefix.size()) == mutablePrefix) return "NS" + std::string(name.substr(mutablePrefix.size()));
  return std::string(name);
}

// Nesting an archive may have; the CBOR reader and the copies of a Value recurse once per level, so deeper
// (corrupt or hostile) bytes are refused before they are read into a Value.
constexpr std::size_t kMaxDepth = 512;

// A reading pass that only counts nesting and stops the reader once it is too deep.
struct DepthLimit {
  std::size_t depth = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Value::number_integer_t) { return true; }
  bool number_unsigned(Value::number_unsigned_t) { return true; }
  bool number_float(Value::number_float_t, const Value::string_t&) { return true; }
  bool string(Value::string_t&) { return true; }
  bool binary(Value::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++depth <= kMaxDepth; }
  bool key(Value::string_t&) { return true; }
  bool end_object() { return --depth, true; }
  bool start_array(std::size_t) { return ++depth <= kMaxDepth; }
  bool end_array() { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

std::string classOf(const Value& v) {
  if (v.is_object()) return kDictionary;
  if (v.is_array()) return kArray;
  if (v.is_string()) return kString;
  if (v.is_binary()) return kData;
  if (v.is_null()) return kNull;
  return kNumber;  // numbers and bools
}

Bytes archive(const Value& root, std::string_view className) {
  Value doc = Value::object();
  doc["class"] = className.empty() ? classOf(root) : std::string(className);
  doc["root"] = root;
  Bytes out(kMagic, kMagic + kMagicSize);
  Value::to_cbor(doc, out);
  return out;
}

std::optional<Archived> unarchiveAny(const Bytes& bytes) {
  if (bytes.size() <= kMagicSize || !std::equal(kMagic, kMagic + kMagicSize, bytes.begin())) return std::nullopt;
  DepthLimit limit;
  if (!Value::sax_parse(bytes.begin() + kMagicSize, bytes.end(), &limit, nlohmann::detail::input_format_t::cbor,
                        /*strict=*/true)) {
    return std::nullopt;
  }
  Value doc = Value::from_cbor(bytes.begin() + kMagicSize, bytes.end(), /*strict=*/true,
                               /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 2) return std::nullopt;
  const Value& name = get(doc, "class");
  if (!name.is_string() || name.get_ref<const std::string&>().empty() || !has(doc, "root")) return std::nullopt;
  return Archived{name.get<std::string>(), get(doc, "root")};
}

std::optional<Value> unarchive(const Bytes& bytes, std::string_view expectedClass) {
  auto archived = unarchiveAny(bytes);
  if (!archived || normalized(archived->className) != normalized(expectedClass)) return std::nullopt;
  // A plain class must also hold a value of its kind (a hand-made archive could claim otherwise).
  std::string expected = normalized(expectedClass);
  if ((expected == kDictionary || expected == kArray || expected == kString || expected == kData ||
       expected == kNull) &&
      classOf(archived->root) != expected) {
    return std::nullopt;
  }
  if (expected == kNumber && !archived->root.is_number() && !archived->root.is_boolean()) return std::nullopt;
  return std::move(archived->root);
}

}  // namespace platform::archive
