// URLs as the platform's URL object sees them: parsed into parts (the scheme lower-cased, the host
// without IPv6 brackets, the path kept percent-encoded as written), built back into text, resolved
// against a base; and the percent-encodings the clients use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct URL {
  std::string scheme;                   // lower case, e.g. "https"
  std::string user;                     // as written (percent-encoded), may be empty
  std::optional<std::string> password;  // as written
  std::string host;                     // without brackets for IPv6: "::1"; empty for opaque URLs
  std::optional<int> port;              // only when the text names one
  std::string path;                     // as written, percent-encoded ("" when absent)
  std::optional<std::string> query;     // after "?", as written
  std::optional<std::string> fragment;  // after "#", as written
  bool hasAuthority = false;            // the text had "//" after the scheme

  // Parses absolute text ("scheme:" required). Refuses white space, control and non-ASCII characters,
  // a bad percent escape, an empty or ill-formed scheme, an unclosed or invalid "[...]" host, and a port
  // that is not 0-65535. Nothing on refusal.
  static std::optional<URL> parse(std::string_view text);

  // The text of the parts (IPv6 hosts get their brackets back).
  std::string absoluteString() const;
  // "host" or "[v6]" plus ":port" when a port is set.
  std::string authority() const;
  // The port, else 80 for http and 443 for https, else 0.
  int effectivePort() const;
  // The request target: the path ("/" when empty) plus "?query".
  std::string requestTarget() const;
  // Resolves a reference (absolute, "//host...", "/path", "path", "?q", "#f") against this URL as
  // RFC 3986 section 5 says; nothing when the result doesn't parse.
  std::optional<URL> resolve(std::string_view reference) const;
};

namespace url {

// Percent-encodes (UTF-8, "%XX" upper case) every byte outside the URL-query-allowed set: letters,
// digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
std::string encodeQueryAllowed(std::string_view text);
// The legacy "escape for a URL" form: escapes bytes that may not appear in a URL at all (controls,
// space, " # % < > [ \ ] ^ ` { | } DEL and non-ASCII) and leaves every other character, ? & = / included.
std::string escapeLegacy(std::string_view text);
// Percent-encodes exactly the characters in `characters` (ASCII), and nothing else.
std::string encodeCharacters(std::string_view text, std::string_view characters);
// Percent-encodes every byte except letters, digits and the characters in `allowed`.
std::string encodeExcept(std::string_view text, std::string_view allowed);
// Decodes "%XX" escapes; nothing when an escape is malformed. "+" stays "+".
std::optional<std::string> decode(std::string_view text);

}  // namespace url
}  // namespace platform
