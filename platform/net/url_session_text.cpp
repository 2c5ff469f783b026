/*
 * Checks and joins header text, tells which statuses and headers matter to redirects, and splits
 * an address into scheme, host and port with libcurl's URL parser. The functions keep no state
 * between calls. parseURL runs hasControl over the address before libcurl sees it; the other
 * helpers work alone.
 */
#include "platform/net/url_session_text.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/net/url_errors.h"
#include "platform/foundation/text.h"

namespace platform::net::detail {

// Bytes from 0x80 up pass, so UTF-8 text is accepted; the unsigned loop variable keeps them from
// comparing as negative.
bool hasControl(std::string_view s, bool allowTab) {
  for (unsigned char c : s) {
    if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    // The range tests come first: they stop a zero byte, which strchr would otherwise match at the
    // list's terminator.
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// Two values "a" and "b" of one field give "a, b". Nothing means the field is absent, while an
// empty value still counts as present.
std::optional<std::string> joinedValue(const HeaderList& headers, std::string_view field) {
  std::optional<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!platform::text::equalsIgnoringCase(name, field)) continue;
    if (out) {
      *out += ", ";
      *out += value;
    } else {
      out = value;
    }
  }
  return out;
}

// Nothing on success; else the URL error code (-1000 bad URL, -1002 unsupported scheme).
std::int64_t parseURL(const std::string& url, ParsedURL& out) {
  if (url.empty() || hasControl(url, false) || url.find(' ') != std::string::npos) return kURLErrorBadURL;
  std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return kURLErrorUnsupportedURL;
  out.scheme = platform::text::lowercased(url.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https") return kURLErrorUnsupportedURL;
  CURLU* u = curl_url();
  if (u == nullptr) return kURLErrorUnknown;
  std::int64_t code = 0;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    code = kURLErrorBadURL;
  } else {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0') {
      code = kURLErrorBadURL;
    } else {
      out.host = host;
      if (out.host.front() == '[') {
        out.host = std::string(platform::text::withoutBrackets(out.host));
        // Drops an IPv6 zone, so fe80::1%eth0 becomes fe80::1.
        if (auto pct = out.host.find('%'); pct != std::string::npos) out.host.resize(pct);
      }
      // With this flag libcurl fills in the scheme's own port, 443 for https, when the address
      // names none.
      if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
        out.port = std::atoi(port);
      }
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return code;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isCredentialHeader(std::string_view name) {
  return platform::text::equalsIgnoringCase(name, "Authorization") || platform::text::equalsIgnoringCase(name, "Cookie") ||
         platform::text::equalsIgnoringCase(name, "Proxy-Authorization");
}

}  // namespace platform::net::detail
