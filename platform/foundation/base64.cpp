/*
 * Turns bytes into Base64 text and back. Both encoders share one routine that cuts each three
 * bytes into four 6-bit indexes. The strict decoder sets the padding aside and collects the
 * characters in an accumulator, which it empties after every fourth one. The lenient decoder
 * filters its input and passes the rest to the strict one, so length and padding must still be
 * right after filtering.
 */
#include "platform/foundation/base64.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The bytes 77, 97, 110 split into the indexes 19, 22, 5, 46, which gives "TWFu".
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  if (size - i == 1) {
    std::uint32_t v = data[i] << 16;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (size - i == 2) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace

std::string base64Encode(const Bytes& data) { return base64(data.data(), data.size()); }
std::string base64Encode(std::string_view bytes) { return base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Looks at the last two characters only; a further "=" stays in the body and is refused there.
  // Empty text decodes to empty bytes, not to a failure.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;  // also catches "=" before the end
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
    }
  }
  // The accumulator holds 18 bits, of which the lowest 2 are dropped: "TWE=" gives 77 and 97.
  if (pad == 1) {  // three characters: two bytes
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  } else if (pad == 2) {  // two characters: one byte
    // 12 bits with the lowest 4 dropped: "TQ==" gives 1232 >> 4 = 77.
    out.push_back(static_cast<std::uint8_t>(acc >> 4));
  }
  return out;
}

std::optional<Bytes> base64DecodeLenient(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c == '=' || base64Value(c) >= 0) kept.push_back(c);
  }
  return base64Decode(kept);
}

}  // namespace platform
