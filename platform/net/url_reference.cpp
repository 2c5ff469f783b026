/*
 * Lets an outside address through only when it passes a character check on the raw text and a
 * scheme, host and port check on the parsed URL. Both entry points run the checks in that order.
 */
#include "platform/net/url_reference.h"

namespace platform::net {

namespace {

// White space and control characters never belong in an address a request is built from.
bool hasSpaceOrControl(std::string_view text) {
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and count as
  // control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isFollowable(const URL& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!url.hasAuthority || url.host.empty()) return false;
  // No port passes; an explicit 0 or 65536 does not.
  if (url.port && (*url.port < 1 || *url.port > 65535)) return false;
  return true;
}

}  // namespace

std::optional<URL> httpAddress(std::string_view text) {
  if (text.empty() || hasSpaceOrControl(text)) return std::nullopt;
  auto url = URL::parse(text);
  if (!url || !isFollowable(*url)) return std::nullopt;
  return url;
}

std::optional<URL> resolveLocation(const URL& current, std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  if (location.empty() || hasSpaceOrControl(location)) return std::nullopt;
  if (!isFollowable(current)) return std::nullopt;
  auto url = current.resolve(location);
  if (!url || !isFollowable(*url)) return std::nullopt;
  return url;
}

}  // namespace platform::net
