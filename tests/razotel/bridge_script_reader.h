// The bridge's answer scripts read the way a script engine reads them: "ejsBridge.<callback>('<literal>')"
// with the single-quoted literal's escapes decoded. Used by the bridge's tests and its fuzz target, so
// both check the scripts against the same reading.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/attributed_string.h"

namespace razotel::testing {

// One answer script "ejsBridge.<callback>('<literal>')": the callback's name and the string its argument
// evaluates to.
struct BridgeCall {
  std::string callback;
  std::string argument;
};

namespace detail {

inline int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

inline bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// Reads `count` hex digits at `i`; -1 when they are not there.
inline long hexRun(const std::u16string& s, std::size_t i, std::size_t count) {
  if (i + count > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int d = hexDigit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace detail

// Parses the script as a script engine would (a single-quoted literal: escapes decoded, a raw line
// terminator or an unescaped quote inside it is a syntax error, as in engines before line separators were
// allowed in literals). Nothing for a script that is not exactly one such call.
inline std::optional<BridgeCall> parseBridgeCall(const std::string& script) {
  const std::string prefix = "ejsBridge.";
  if (script.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t open = script.find("('", prefix.size());
  if (open == std::string::npos || open == prefix.size()) return std::nullopt;
  BridgeCall call;
  call.callback = script.substr(prefix.size(), open - prefix.size());
  for (char c : call.callback) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
  }
  const std::u16string s = platform::ui::toUTF16(script.substr(open + 2));
  std::u16string out;
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= s.size()) return std::nullopt;  // unterminated
    const char16_t c = s[i];
    if (c == u'\'') break;
    if (detail::isLineTerminator(c)) return std::nullopt;
    if (c != u'\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    const char16_t e = s[i];
    switch (e) {
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u't': out.push_back(u'\t'); break;
      case u'b': out.push_back(u'\b'); break;
      case u'f': out.push_back(u'\f'); break;
      case u'v': out.push_back(u'\v'); break;
      case u'0':
        if (i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') return std::nullopt;  // legacy octal
        out.push_back(u'\0');
        break;
      case u'x': {
        const long v = detail::hexRun(s, i + 1, 2);
        if (v < 0) return std::nullopt;
        out.push_back(static_cast<char16_t>(v));
        i += 2;
        break;
      }
      case u'u': {
        const long v = detail::hexRun(s, i + 1, 4);
        if (v < 0) return std::nullopt;
        out.push_back(static_cast<char16_t>(v));
        i += 4;
        break;
      }
      case u'\r':
        if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
        break;  // line continuation
      case u'\n':
      case 0x2028:
      case 0x2029:
        break;  // line continuation
      default:
        out.push_back(e);
    }
  }
  if (s.substr(i + 1) != u")") return std::nullopt;
  call.argument = platform::ui::toUTF8(out);
  return call;
}

}  // namespace razotel::testing
