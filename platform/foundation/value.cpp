#include "platform/foundation/value.h"
#include "platform/foundation/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace platform {
namespace {
// One static null, so that get and at can return a reference when there is nothing to refer to.
const Value& nullValue() {
  static const Value kNull;
  return kNull;
}

std::string formatDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Whole numbers below 1e15 print without point or exponent, so 3.0 gives "3"; the limit also
  // keeps the text well inside the buffer.
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[40];
  // Takes the first precision that reads back as the same double: 0.1 stays "0.1", while 0.1 + 0.2
  // needs 17 digits and gives "0.30000000000000004". 17 are enough for any double.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}
}  // namespace

// The reference points into `v` when the key exists, so it must not outlive `v`.
const Value& get(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullValue();
  auto it = v.find(key);
  return it == v.end() ? nullValue() : *it;
}

const Value& at(const Value& v, std::size_t i) {
  // The range test has to come first, because operator[] on a const array doesn't check the index.
  if (!v.is_array() || i >= v.size()) return nullValue();
  return v[i];
}

bool has(const Value& v, std::string_view key) { return v.is_object() && v.find(key) != v.end(); }

Value data(Bytes bytes) { return Value::binary(std::move(bytes)); }
Value data(std::string_view bytes) { return Value::binary(Bytes(bytes.begin(), bytes.end())); }

// Returns a copy. Empty data and a value that isn't data look the same here; isData tells them
// apart.
Bytes bytesOf(const Value& v) {
  if (!v.is_binary()) return {};
  const auto& b = v.get_binary();
  return Bytes(b.begin(), b.end());
}

bool isNumber(const Value& v) { return v.is_number(); }
bool isString(const Value& v) { return v.is_string(); }
bool isDictionary(const Value& v) { return v.is_object(); }
bool isArray(const Value& v) { return v.is_array(); }
bool isData(const Value& v) { return v.is_binary(); }

std::string stringOf(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool nestsDeeperThan(const Value& v, std::size_t limit) {
  std::vector<std::pair<const Value*, std::size_t>> pending{{&v, v.is_structured() ? 1 : 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    if (!node->is_structured()) continue;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string description(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "(null)";
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::boolean:
      return v.get<bool>() ? "1" : "0";
    case Value::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return formatDouble(v.get<double>());
    case Value::value_t::binary: {
      static const char* hex = "0123456789abcdef";
      std::string out = "<";
      const auto& b = v.get_binary();
      for (std::size_t i = 0; i < b.size(); ++i) {
        // A space after every four bytes: 01 02 03 04 05 prints as "<01020304 05>".
        if (i > 0 && i % 4 == 0) out += ' ';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
      }
      return out + ">";
    }
    case Value::value_t::array:
    case Value::value_t::object:
      // The replace handler puts a substitute character for ill-formed UTF-8, where the default
      // would throw.
      return v.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
  return "(null)";
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = platform::text::trimmed(text);
  // std::from_chars accepts a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // The number must reach the end of the text, so "42x" is refused, as is a number beyond 64 bits.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> parseDouble(std::string_view text) {
  text = platform::text::trimmed(text);
  if (text.empty()) return std::nullopt;
  // std::strtod needs a terminating NUL, which a string_view doesn't promise.
  std::string copy(text);
  char* end = nullptr;
  // strtod sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
  errno = 0;
  double d = std::strtod(copy.c_str(), &end);
  // isfinite refuses the words "inf" and "nan", which strtod accepts.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A boolean gives nothing here, unlike in lenientInteger.
std::optional<std::int64_t> integerOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
      double d = v.get<double>();
      // 3.0 passes and 3.5 doesn't. The bounds lie just inside the 64-bit range (about 9.22e18),
      // so the cast is defined.
      if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Value::value_t::string:
      return parseInteger(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<double> doubleOf(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parseDouble(v.get_ref<const std::string&>());
  return std::nullopt;
}

// Out-of-range numbers go to the nearest limit, fractions are cut, and text counts up to its first
// non-digit: "12abc" gives 12 and "abc" gives 0.
std::int64_t lenientInteger(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  // Floats are done by now, so the one number integerOf can refuse is an unsigned one above the
  // maximum.
  if (v.is_number()) return integerOf(v).value_or(std::numeric_limits<std::int64_t>::max());
  if (!v.is_string()) return 0;
  std::string_view s = v.get_ref<const std::string&>();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::int64_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With out at 922337203685477580
    // a further 7 just fits and an 8 goes to the limit, which for a negative number is the exact
    // minimum.
    if (out > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
      return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    out = out * 10 + digit;
  }
  return negative ? -out : out;
}

bool boolOf(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (!v.is_string()) return false;
  // After the sign and leading zeros, the first character decides: "-007" and "yes" are true,
  // "000", "false" and "0.5" are false.
  std::string_view s = platform::text::trimmed(v.get_ref<const std::string&>());
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  char c = s.front();
  return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

}  // namespace platform
