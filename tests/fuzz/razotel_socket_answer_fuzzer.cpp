// Fuzzes the socket's HTTP/1.1 answer reader: the input is cut into pieces (the first byte picks the piece
// size), fed as they would arrive, and the connection ends; a complete answer goes on to the body rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorSocketAnswerReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  razotel::VexorSocketAnswerReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (reader.feed(bytes.substr(at, piece)) != razotel::VexorSocketAnswerReader::Progress::NeedMore) break;
  }
  reader.finish();
  if (reader.state() == razotel::VexorSocketAnswerReader::State::Done) {
    (void)reader.header("Location");
    if (auto cookie = reader.header("Set-Cookie")) (void)razotel::VexorAnswerDecoding::gwAuthFromSetCookie(*cookie);
    (void)razotel::VexorAnswerDecoding::answerObjectFromBody(reader.body());
  }
  return 0;
}
