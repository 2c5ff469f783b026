#include "platform/net/url_session_text.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/net/url_errors.h"

namespace platform::net::detail {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool hasControl(std::string_view s, bool allowTab) {
  for (unsigned char c : s) {
    if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::optional<std::string> joinedValue(const HeaderList& headers, std::string_view field) {
  std::optional<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoreCase(name, field)) continue;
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
  out.scheme = lower(url.substr(0, colon));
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
      if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
        out.host = out.host.substr(1, out.host.size() - 2);
        if (auto pct = out.host.find('%'); pct != std::string::npos) out.host.resize(pct);
      }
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
  return equalsIgnoreCase(name, "Authorization") || equalsIgnoreCase(name, "Cookie") ||
         equalsIgnoreCase(name, "Proxy-Authorization");
}

}  // namespace platform::net::detail
