/*
 * Parses one HTTP answer with a state machine over a byte buffer. feed() appends to pending_ and
 * runs step(), which moves through the states until the unread bytes run out, the answer ends or
 * something is refused. Lines are cut by takeLine() and go to onStatusLine() or onHeaderLine();
 * the blank line leads to startBody(), which picks the body's framing from the status and headers.
 * Body bytes are copied straight into body_. The caller must call finish() when the connection
 * ends, since a body without a stated length has no other end.
 */
#include "platform/net/http_answer_reader.h"

#include <algorithm>
#include <cctype>

namespace platform::net {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Without the spaces and tabs at either end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Visible characters, space, tab and bytes of UTF-8 text; no other control character.
bool isFieldText(std::string_view s) {
  // Bytes of 0x80 and up pass only because c is unsigned; as negative chars they would compare
  // below 0x20 and be refused.
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::optional<std::uint64_t> parseDecimal(std::string_view s) {
  // Eighteen digits at most keep v below 10^18, so the loop cannot overflow 64 bits. A sign, a
  // space or a list such as "5, 5" fails the digit test; leading zeros pass, so "042" gives 42.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

bool HttpAnswerReader::headersComplete() const { return headersDone_; }

std::optional<std::string> HttpAnswerReader::header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

// Emptying the buffer ends the life of every view from unread() or takeLine(), so callers return
// this result at once. Status, headers and the body read so far keep their values.
HttpAnswerReader::Progress HttpAnswerReader::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
  pending_.clear();
  taken_ = scanned_ = 0;
  return Progress::Failed;
}

HttpAnswerReader::Progress HttpAnswerReader::feed(std::string_view bytes) {
  if (state_ == State::Done) return Progress::Done;
  if (state_ == State::Failed) return Progress::Failed;
  // What stays buffered between feeds is at most a line (or a chunk's CRLF): every other byte is read at
  // once, and the lines, the header block and the body have their own caps.
  pending_.append(bytes);
  const Progress progress = step();
  if (progress == Progress::Done) {
    pending_.clear();  // bytes after the answer are not read
    taken_ = scanned_ = 0;
  } else if (taken_ > 0) {
    // scanned_ stays right after this, since it counts from the first unread byte and not from the
    // start of pending_.
    pending_.erase(0, taken_);
    taken_ = 0;
  }
  return progress;
}

HttpAnswerReader::Progress HttpAnswerReader::finish() {
  if (state_ == State::Done) return Progress::Done;
  if (state_ == State::Failed) return Progress::Failed;
  if (state_ == State::UntilClose) {
    state_ = State::Done;
    return Progress::Done;
  }
  return fail("answer truncated");
}

// For "ab\r\n" the LF is found at i = 3: the line is the first i - 1 = 2 bytes and taken_ moves by
// 4. The line is a view into pending_, valid until that buffer next changes.
bool HttpAnswerReader::takeLine(std::string_view& line, bool& failed) {
  failed = false;
  const std::string_view bytes = unread();
  // Only the bytes not searched before are looked at; each is checked against the one before it.
  for (std::size_t i = scanned_; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool afterCR = i > 0 && bytes[i - 1] == '\r';
    if (c == '\n') {
      // At the limit, 8192 bytes of text put the CR at index 8192 and the LF at 8193, so i - 1 is
      // 8192 and passes. With one more byte of text, the check below already fails at index 8192.
      if (!afterCR || i - 1 > kMaxLineBytes) {
        failed = true;  // a bare LF, or a line over the limit
        return false;
      }
      line = bytes.substr(0, i - 1);
      taken_ += i + 1;
      scanned_ = 0;
      return true;
    }
    // A CR that is not followed by LF, or a line that is already over the limit without its CRLF.
    if (afterCR || (c != '\r' && i + 1 > kMaxLineBytes)) {
      failed = true;
      return false;
    }
  }
  scanned_ = bytes.size();
  return false;
}

HttpAnswerReader::Progress HttpAnswerReader::onStatusLine(std::string_view line) {
  // HTTP/1.0 or HTTP/1.1, a space, three digits, then the end or a space and the reason.
  if (line.size() < 12 || !equalsIgnoringCase(line.substr(0, 5), "HTTP/") || line[5] != '1' ||
      line[6] != '.' || (line[7] != '0' && line[7] != '1') || line[8] != ' ') {
    return fail("not an HTTP/1.x status line");
  }
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return fail("bad status code");
  }
  if (line.size() > 12 && line[12] != ' ') return fail("bad status code");
  if (!isFieldText(line)) return fail("control character in the status line");
  statusLine_ = std::string(line);
  status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status_ < 100) return fail("bad status code");
  // Drops the headers of an earlier interim answer. The byte count is set anew too, so each answer
  // has the whole header allowance.
  headers_.clear();
  headerBytes_ = line.size() + 2;
  state_ = State::Headers;
  return Progress::NeedMore;
}

HttpAnswerReader::Progress HttpAnswerReader::onHeaderLine(std::string_view line) {
  headerBytes_ += line.size() + 2;
  if (headerBytes_ > kMaxHeaderBytes) return fail("header block too large");
  if (line.empty()) return startBody();
  if (line[0] == ' ' || line[0] == '\t') return fail("folded header line");
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return fail("header line without a name");
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isTokenChar(static_cast<unsigned char>(line[i]))) return fail("bad header name");
  }
  std::string_view value = trim(line.substr(colon + 1));
  if (!isFieldText(value)) return fail("control character in a header value");
  if (headers_.size() >= kMaxHeaderCount) return fail("too many header lines");
  headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return Progress::NeedMore;
}

HttpAnswerReader::Progress HttpAnswerReader::startBody() {
  // 101 is left out because the connection leaves HTTP after it, so it ends below as a final
  // answer. The counter is not reset between answers: the seventeenth interim one fails.
  if (status_ >= 100 && status_ < 200 && status_ != 101) {
    // An interim answer: the real one follows.
    if (++interimAnswers_ > kMaxInterimAnswers) return fail("too many interim answers");
    state_ = State::StatusLine;
    return Progress::NeedMore;
  }
  headersDone_ = true;
  // These statuses carry no body whatever their headers say, so the framing headers are not looked
  // at and contentLength() stays empty.
  if (status_ == 204 || status_ == 304 || status_ == 101) {
    state_ = State::Done;
    return Progress::Done;
  }
  std::optional<std::string> length;
  bool chunked = false, encoded = false;
  for (const auto& [name, value] : headers_) {
    if (equalsIgnoringCase(name, "Content-Length")) {
      // Compared as text: a repeated "5" is accepted, while "5" and "05" conflict.
      if (length && *length != value) return fail("conflicting Content-Length");
      length = value;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      encoded = true;
      std::string_view v = trim(value);
      const auto comma = v.rfind(',');
      const std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
      // Set again at each Transfer-Encoding line, so the last coding of the last line decides:
      // "gzip, chunked" is read as chunks, "chunked, gzip" up to the connection's end. Only the
      // chunk framing is removed; other codings stay in body_.
      chunked = equalsIgnoringCase(trim(last), "chunked");
    }
  }
  if (encoded && length) return fail("Content-Length with Transfer-Encoding");
  if (encoded) {
    state_ = chunked ? State::ChunkSize : State::UntilClose;
    return Progress::NeedMore;
  }
  if (length) {
    auto n = parseDecimal(*length);
    if (!n) return fail("bad Content-Length");
    if (*n > kMaxBodyBytes) return fail("body too large");
    contentLength_ = *n;
    remaining_ = *n;
    state_ = remaining_ == 0 ? State::Done : State::BodyLength;
    return state_ == State::Done ? Progress::Done : Progress::NeedMore;
  }
  state_ = State::UntilClose;
  return Progress::NeedMore;
}

// NeedMore from a line handler only means that the answer is not over, and the loop goes on with
// the bytes at hand. It is returned to the caller when the unread bytes hold no full line, no body
// byte or less than a chunk's CRLF, or when an UntilClose body has taken them all.
HttpAnswerReader::Progress HttpAnswerReader::step() {
  for (;;) {
    std::string_view line;
    bool failed = false;
    switch (state_) {
      case State::StatusLine:
      case State::Headers:
      case State::ChunkSize:
      case State::Trailers: {
        if (!takeLine(line, failed)) return failed ? fail("malformed line") : Progress::NeedMore;
        Progress p = Progress::NeedMore;
        if (state_ == State::StatusLine) {
          p = onStatusLine(line);
        } else if (state_ == State::Headers) {
          p = onHeaderLine(line);
        } else if (state_ == State::ChunkSize) {
          std::string_view size = line;
          if (auto semi = size.find(';'); semi != std::string_view::npos) size = size.substr(0, semi);
          size = trim(size);
          if (size.empty() || size.size() > kMaxChunkSizeDigits) return fail("bad chunk size");
          // The digit limit keeps n within 32 bits, so neither this arithmetic nor the sum with
          // body_.size() overflows. "1A;x=1" has lost its extension by now and gives 1, then 1 *
          // 16 + 10 = 26.
          std::uint64_t n = 0;
          for (char c : size) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return fail("bad chunk size");
            n = n * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
          }
          if (body_.size() + n > kMaxBodyBytes) return fail("body too large");
          remaining_ = n;
          state_ = n == 0 ? State::Trailers : State::ChunkData;
        } else {  // trailers
          // Counts on from the header block's total, so both share kMaxHeaderBytes. Trailer text
          // is not stored, and header() does not find it.
          headerBytes_ += line.size() + 2;
          if (headerBytes_ > kMaxHeaderBytes) return fail("header block too large");
          if (line.empty()) state_ = State::Done;
        }
        if (p != Progress::NeedMore) return p;  // the header block ended the answer, or failed
        if (state_ == State::Done) return Progress::Done;  // the trailers ended it
        break;
      }
      case State::BodyLength:
      case State::ChunkData: {
        const std::string_view bytes = unread();
        if (bytes.empty()) return Progress::NeedMore;
        // With 10 bytes remaining and 4 unread, 4 are copied, remaining_ becomes 6 and the next
        // pass returns NeedMore. Bytes beyond remaining_ are left for the next state.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        body_.append(bytes.substr(0, n));
        taken_ += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = state_ == State::BodyLength ? State::Done : State::ChunkDataEnd;
          if (state_ == State::Done) return Progress::Done;
        }
        break;
      }
      case State::ChunkDataEnd: {
        const std::string_view bytes = unread();
        // Waits for both bytes, so a CR at the very end of one feed is kept until the next.
        if (bytes.size() < 2) return Progress::NeedMore;
        if (bytes[0] != '\r' || bytes[1] != '\n') return fail("chunk without its CRLF");
        taken_ += 2;
        state_ = State::ChunkSize;
        break;
      }
      case State::UntilClose: {
        const std::string_view bytes = unread();
        if (body_.size() + bytes.size() > kMaxBodyBytes) return fail("body too large");
        body_.append(bytes);
        taken_ += bytes.size();
        return Progress::NeedMore;
      }
      case State::Done:
        return Progress::Done;
      case State::Failed:
        return Progress::Failed;
    }
  }
}

}  // namespace platform::net
