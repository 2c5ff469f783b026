// An incremental reader of one HTTP/1.1 answer, for the transports that speak HTTP by hand over a socket:
// status line, header lines by name (any case), and the body by Content-Length, chunked coding or the
// connection's end. Bytes are fed as they arrive; the reader says when it needs more, is done or failed
// (failures are sticky). Every buffer is capped. It knows no client's rules: which statuses redirect,
// which headers count and which bodies a client reads at all are the caller's decisions, taken once
// headersComplete() is true (a caller may stop feeding there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

class HttpAnswerReader {
 public:
  // Limits of what one answer may hold.
  static constexpr std::size_t kMaxLineBytes = 8 * 1024;      // the status line or one header line
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;   // the whole header block
  static constexpr std::size_t kMaxHeaderCount = 128;
  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
  static constexpr std::size_t kMaxChunkSizeDigits = 8;       // up to 0xFFFFFFFF; the body cap is lower anyway
  static constexpr std::size_t kMaxInterimAnswers = 16;       // 1xx answers before the final one

  enum class Progress { NeedMore, Done, Failed };

  enum class State {
    StatusLine,    // reading "HTTP/1.x NNN reason"
    Headers,       // reading header lines up to the blank line
    BodyLength,    // reading the Content-Length body
    ChunkSize,     // reading a chunk-size line (extensions ignored)
    ChunkData,     // reading the bytes of a chunk
    ChunkDataEnd,  // reading the CRLF after a chunk
    Trailers,      // reading trailer lines after the last chunk
    UntilClose,    // the body ends with the connection
    Done,          // a whole answer was read; later bytes are ignored
    Failed,        // malformed or over a limit; sticky
  };

  // Feeds the next bytes (any amount at once: only an unfinished line stays buffered between feeds). Bytes
  // after a complete answer are ignored.
  Progress feed(std::string_view bytes);
  // The connection ended: completes a body that ends with it; anything else unfinished fails.
  Progress finish();

  State state() const { return state_; }
  // The header block has been read (status and headers are known).
  bool headersComplete() const;
  int statusCode() const { return status_; }
  const std::string& statusLine() const { return statusLine_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // The first header of that name (any case), its value without surrounding white space.
  std::optional<std::string> header(std::string_view name) const;
  // The Content-Length of the header block (digits only, at most kMaxBodyBytes; the reader fails otherwise),
  // nothing when there is none.
  std::optional<std::uint64_t> contentLength() const { return contentLength_; }
  const std::string& body() const { return body_; }
  // Why it failed ("" otherwise).
  const std::string& error() const { return error_; }

 private:
  Progress fail(std::string why);
  // Takes one CRLF-terminated line (without its CRLF) from the unread bytes; false when more bytes are
  // needed. The line limit counts the line the same way however its bytes were split.
  bool takeLine(std::string_view& line, bool& failed);
  Progress onStatusLine(std::string_view line);
  Progress onHeaderLine(std::string_view line);
  Progress startBody();
  Progress step();
  std::string_view unread() const { return std::string_view(pending_).substr(taken_); }

  State state_ = State::StatusLine;
  // Bytes received; the first taken_ of them have been read. Reading moves taken_ only, and feed() drops the
  // taken bytes once at its end, so the reader's cost stays linear in its input however it is split.
  std::string pending_;
  std::size_t taken_ = 0;
  std::size_t scanned_ = 0;  // of the unread bytes, those already searched for the end of the current line
  std::string statusLine_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t headerBytes_ = 0;
  std::string body_;
  std::optional<std::uint64_t> contentLength_;
  std::uint64_t remaining_ = 0;  // of the Content-Length body or of the current chunk
  std::string error_;
  bool headersDone_ = false;
  std::size_t interimAnswers_ = 0;
};

}  // namespace platform::net
