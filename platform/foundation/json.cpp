/*
 * Turns JSON text into Values and back. Reading first scans the nesting depth and only then
 * parses, so overly deep text never becomes a tree. Writing first checks the whole tree with
 * isWritable and then lets writeValue recurse through it, appending to one string; the compact and
 * pretty forms differ only in the white space it adds.
 */
#include "platform/foundation/json.h"

#include <cmath>
#include <cstdio>

namespace platform::json {
namespace {

void appendString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendNumber(std::string& out, const Value& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    // JSON has no notation for NaN or infinity, so they are written as null.
    if (!std::isfinite(d)) {
      out += "null";
      return;
    }
  }
  out += description(v);
}

// `depth` is the level of the container being written: members are indented one level deeper and
// the closing bracket returns to `depth`. At depth 0 a member gets two spaces and the closing
// brace none. Empty containers stay on one line as {} or [].
void writeValue(std::string& out, const Value& v, bool pretty, int depth) {
  auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendString(out, it.key());
        out += pretty ? " : " : ":";
        writeValue(out, it.value(), pretty, depth + 1);
      }
      if (!v.empty()) newline(depth);
      out += '}';
      break;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeValue(out, e, pretty, depth + 1);
      }
      if (!v.empty()) newline(depth);
      out += ']';
      break;
    }
    case Value::value_t::string: appendString(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::null:
    case Value::value_t::discarded:
    // write and writePretty turn away trees holding binary or discarded values beforehand, so from
    // them only real nulls arrive here.
    case Value::value_t::binary: out += "null"; break;
    default: appendNumber(out, v);
  }
}

// Nesting the reader accepts, as the platform's reader does. Deeper trees from outside would exhaust the stack
// of the recursive routines that copy, write and describe a Value later.
constexpr std::size_t kMaxDepth = 512;

// True when the arrays and objects of `text` nest deeper than kMaxDepth (brackets inside strings don't count).
bool nestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

bool isWritable(const Value& v) {
  if (v.is_binary() || v.is_discarded()) return false;
  if (v.is_structured()) {
    for (const auto& e : v)
      if (!isWritable(e)) return false;
  }
  return true;
}

std::optional<Value> read(std::string_view text, ReadOptions options, Error* error) {
  // Text nested too deep is given the same discarded value that the parser returns for malformed
  // text, so both take the one error path below.
  Value v = nestsTooDeep(text) ? Value(Value::value_t::discarded)
                               : Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || (!options.allowFragments && !v.is_structured())) {
    if (error) *error = Error(kCocoaErrorDomain, 3840, "The data couldn't be read because it isn't in the correct format.");
    return std::nullopt;
  }
  return v;
}

std::string write(const Value& v) {
  // Checked before any output, so the caller gets an empty string and not half a document.
  if (!isWritable(v)) return {};
  std::string out;
  writeValue(out, v, false, 0);
  return out;
}

std::string writePretty(const Value& v) {
  if (!isWritable(v)) return {};
  std::string out;
  writeValue(out, v, true, 0);
  return out;
}

}  // namespace platform::json
