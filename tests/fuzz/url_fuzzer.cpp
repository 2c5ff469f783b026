// Fuzzes the platform's URL parser: parse, resolve against a base, and absoluteString. Property: what
// absoluteString writes parses back to the same components (and is written the same again), for a parsed
// address and for a resolved reference alike, so no address changes its host between writing and reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace {

bool sameComponents(const platform::URL& a, const platform::URL& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
         a.hasAuthority == b.hasAuthority;
}

void checkRoundTrip(const platform::URL& url) {
  const std::string written = url.absoluteString();
  auto back = platform::URL::parse(written);
  if (!back || !sameComponents(url, *back) || back->absoluteString() != written) {
    std::fprintf(stderr, "round trip broken: %s\n", written.c_str());
    std::abort();
  }
  (void)url.requestTarget();
  (void)url.effectivePort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kBases[] = {"https://gw.example:8443/a/b/c?x=1#f", "http://[2001:db8::1]/v6/",
                                       "https:/no/authority", "mailto:a@b", "file:///etc/x", "https://h"};
  const std::string_view base = kBases[data[0] % (sizeof kBases / sizeof *kBases)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto url = platform::URL::parse(text)) checkRoundTrip(*url);
  if (auto resolved = platform::URL::parse(base)->resolve(text)) checkRoundTrip(*resolved);
  (void)platform::url::decode(text);
  (void)platform::url::escapeLegacy(text);
  return 0;
}
