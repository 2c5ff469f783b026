// Fuzzes the Korvanet socket transport's reading of an answer: the HTTP/1.1 answer reader must come to the
// same end (state, status, headers, body) whether the answer arrives whole, one byte per read, or in the
// uneven pieces the first input byte picks, as the cellular socket's reads deliver it; the chunk decoder,
// trailers and the length checks are where a split answer can go wrong. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/http_answer_reader.h"

namespace {

using Reader = platform::net::HttpAnswerReader;

struct End {
  Reader::State state;
  int status;
  std::string body;
  std::size_t headers;
  bool headersComplete;
  bool operator==(const End&) const = default;
};

End read(std::string_view bytes, std::size_t (*next)(std::size_t at, std::uint8_t seed), std::uint8_t seed,
         bool closeAtEnd) {
  Reader reader;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min(bytes.size() - at, next(at, seed));
    if (reader.feed(bytes.substr(at, n)) != Reader::Progress::NeedMore) break;
    at += n;
  }
  if (closeAtEnd) reader.finish();
  return End{reader.state(), reader.statusCode(), reader.body(), reader.headers().size(), reader.headersComplete()};
}

std::size_t whole(std::size_t, std::uint8_t) { return SIZE_MAX; }
std::size_t single(std::size_t, std::uint8_t) { return 1; }
std::size_t uneven(std::size_t at, std::uint8_t seed) { return 1 + (at * 31 + seed) % (1 + seed % 97); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  const std::uint8_t seed = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  for (bool close : {false, true}) {
    End a = read(bytes, whole, seed, close);
    if (!(read(bytes, single, seed, close) == a)) std::abort();
    if (!(read(bytes, uneven, seed, close) == a)) std::abort();
  }
  return 0;
}
