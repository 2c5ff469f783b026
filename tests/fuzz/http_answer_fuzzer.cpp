// Fuzzes the hand-built transports' shared readers of outside input: the HTTP/1.1 answer reader (the
// input is cut into pieces, the first byte picking the piece size, fed as they would arrive, and the
// connection ends) and the Location parser (the answer's Location, and the raw input as a reference).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/net/http_answer_reader.h"
#include "platform/net/url_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  using Reader = platform::net::HttpAnswerReader;
  Reader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (reader.feed(bytes.substr(at, piece)) != Reader::Progress::NeedMore) break;
  }
  reader.finish();
  static const auto base = *platform::URL::parse("https://[2001:db8::1]:8443/a/b?c=d");
  if (reader.headersComplete()) {
    (void)reader.contentLength();
    if (auto location = reader.header("Location")) {
      if (auto next = platform::net::resolveLocation(base, *location)) (void)next->requestTarget();
    }
  }
  if (auto next = platform::net::resolveLocation(base, bytes)) (void)next->authority();
  (void)platform::net::httpAddress(bytes);
  return 0;
}
