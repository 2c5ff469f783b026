#include "platform/foundation/url.h"
#include "platform/foundation/text.h"

#include <cctype>

namespace platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked isHex first: anything that is neither a digit nor a lower-case
// letter is taken as upper case, so 'B' gives 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters that may appear in a URL outside the host brackets (RFC 3986 unreserved, sub-delims,
// ":", "@", "/", "?", and "%" as the start of an escape).
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?': case '%':
      return true;
    default:
      return false;
  }
}

// Every character is a URL character and every "%" starts a valid escape.
bool validPart(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!isURLCharacter(c)) return false;
    // Both hex digits must lie inside the text: in "%4", i + 2 equals the size and the part is
    // refused before s[i + 2] is read.
    if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])))
      return false;
  }
  return true;
}

// Takes the text between the brackets. A zone follows an escaped percent sign, so "fe80::1%25en0"
// is checked as address "fe80::1" and zone "en0". The address needs at least one colon and
// otherwise just hex digits, colons and dots.
bool validIPv6(std::string_view s) {
  if (s.empty()) return false;
  std::string_view addr = s;
  if (auto zone = s.find("%25"); zone != std::string_view::npos) {
    addr = s.substr(0, zone);
    std::string_view id = s.substr(zone + 3);
    if (id.empty() || !validPart(id)) return false;
  }
  if (addr.find(':') == std::string_view::npos) return false;
  for (char c : addr) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 3986 5.2.4. The input is a view that only moves forward, so the cost is linear in the path's length.
std::string removeDotSegments(std::string_view input) {
  static constexpr std::string_view kRoot = "/";
  std::string output;
  output.reserve(input.size());
  while (!input.empty()) {
    if (input.starts_with("../")) input.remove_prefix(3);
    else if (input.starts_with("./")) input.remove_prefix(2);
    else if (input.starts_with("/./")) input.remove_prefix(2);
    else if (input == "/.") input = kRoot;
    else if (input.starts_with("/../") || input == "/..") {
      if (input == "/..") input = kRoot;
      else input.remove_prefix(3);
      auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") input = {};
    else {
      std::size_t start = input[0] == '/' ? 1 : 0;
      std::size_t next = std::min(input.find('/', start), input.size());
      output += input.substr(0, next);
      input.remove_prefix(next);
    }
  }
  return output;
}

std::string encodeIf(std::string_view text, auto&& shouldEncode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The byte must be unsigned, or c >> 4 would be a negative index for non-ASCII text. Byte 0xC3
    // becomes "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    if (shouldEncode(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  URL url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!validPart(fragment)) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    if (!validPart(query)) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      if (!validPart(userinfo)) return std::nullopt;
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        url.user = std::string(userinfo.substr(0, c));
        url.password = std::string(userinfo.substr(c + 1));
      } else {
        url.user = std::string(userinfo);
      }
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view v6 = authority.substr(1, close - 1);
      if (!validIPv6(v6)) return std::nullopt;
      url.host = std::string(v6);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      auto c = authority.find(':');
      std::string_view host = authority.substr(0, c);
      if (host.find_first_of("[]@") != std::string_view::npos || !validPart(host)) return std::nullopt;
      url.host = std::string(host);
      if (c != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(c + 1);
      }
    }
    if (hasPort && !portText.empty()) {
      if (portText.size() > 5) return std::nullopt;
      int port = 0;
      for (char d : portText) {
        if (!isDigit(d)) return std::nullopt;
        port = port * 10 + (d - '0');
      }
      if (port > 65535) return std::nullopt;
      url.port = port;
    }
    if (url.host.empty() && (url.scheme == "http" || url.scheme == "https")) return std::nullopt;
  }
  if (rest.find_first_of("[]") != std::string_view::npos || !validPart(rest)) return std::nullopt;
  // The form absoluteString writes for a path that starts with "//" on a URL without an authority.
  if (!url.hasAuthority && rest.rfind("/.//", 0) == 0) rest.remove_prefix(2);
  url.path = std::string(rest);
  return url;
}

// User and password are left out here; absoluteString puts them in front itself.
std::string URL::authority() const {
  std::string out = platform::text::withBrackets(host);
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string URL::absoluteString() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!user.empty() || password) {
      out += user;
      if (password) out += ":" + *password;
      out += "@";
    }
    out += authority();
  } else if (path.rfind("//", 0) == 0) {
    // Without an authority a path that starts with "//" would read back as one: "/." keeps it a path
    // (parse drops it again).
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

int URL::effectivePort() const {
  if (port) return *port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// The fragment is left out, since HTTP does not send it to the server.
std::string URL::requestTarget() const {
  std::string out = path.empty() ? "/" : path;
  if (query) out += "?" + *query;
  return out;
}

std::optional<URL> URL::resolve(std::string_view reference) const {
  // A reference with a scheme is absolute.
  auto colon = reference.find(':');
  auto firstDelimiter = reference.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && (firstDelimiter == std::string_view::npos || colon < firstDelimiter) &&
      isAlpha(reference[0])) {
    auto absolute = parse(reference);
    if (!absolute) return std::nullopt;
    absolute->path = removeDotSegments(absolute->path);
    return absolute;
  }
  std::string_view rest = reference;
  std::optional<std::string_view> fragment, query;
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string target = scheme + ":";
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find('/', 2);
    target += std::string(rest.substr(0, end));
    std::string_view p = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    target += removeDotSegments(p);
    if (query) target += "?" + std::string(*query);
  } else {
    std::string base;
    if (hasAuthority) {
      base = "//";
      if (!user.empty() || password) base += user + (password ? ":" + *password : std::string()) + "@";
      base += authority();
    }
    target += base;
    if (rest.empty()) {
      target += path;
      if (query) target += "?" + std::string(*query);
      else if (this->query) target += "?" + *this->query;
    } else {
      std::string merged;
      if (rest[0] == '/') {
        merged = std::string(rest);
      } else if (hasAuthority && path.empty()) {
        merged = "/" + std::string(rest);
      } else {
        auto slash = path.rfind('/');
        merged = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + std::string(rest);
      }
      const std::string resolved = removeDotSegments(merged);
      // Without an authority a path that starts with "//" is written as absoluteString writes it.
      if (!hasAuthority && resolved.rfind("//", 0) == 0) target += "/.";
      target += resolved;
      if (query) target += "?" + std::string(*query);
    }
  }
  if (fragment) target += "#" + std::string(*fragment);
  return parse(target);
}

namespace url {

// "%" is not in the allowed set, so text that is already encoded is encoded again: "%20" becomes
// "%2520".
std::string encodeQueryAllowed(std::string_view text) {
  return encodeExcept(text, "-._~!$&'()*+,;=:@/?");
}

std::string escapeLegacy(std::string_view text) {
  return encodeIf(text, [](unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return true;
    switch (c) {
      case '"': case '#': case '%': case '<': case '>': case '[': case '\\': case ']': case '^': case '`':
      case '{': case '|': case '}':
        return true;
      default:
        return false;
    }
  });
}

// With "&=" as the characters, "a&b=c" becomes "a%26b%3Dc". A "%" in the text stays unless it is
// listed too.
std::string encodeCharacters(std::string_view text, std::string_view characters) {
  return encodeIf(text, [characters](unsigned char c) {
    return characters.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string encodeExcept(std::string_view text, std::string_view allowed) {
  return encodeIf(text, [allowed](unsigned char c) {
    if (c < 0x80 && (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)))) return false;
    // Non-ASCII bytes are encoded even when `allowed` contains them.
    return c >= 0x80 || allowed.find(static_cast<char>(c)) == std::string_view::npos;
  });
}

// Decodes a single level, so "%2541" gives "%41". The result may hold any byte, NUL and ill-formed
// UTF-8 included.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    // Two steps here and one from the loop pass the whole escape.
    i += 2;
  }
  return out;
}

}  // namespace url
}  // namespace platform
