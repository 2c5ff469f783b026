// The hand-built transports' shared readers: the HTTP/1.1 answer reader (one table fed whole, byte by byte
// and split at every offset) and the Location parser.
#include "platform/net/http_answer_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/net/url_reference.h"

namespace platform::net {
namespace {

using Reader = HttpAnswerReader;

// Runs the answer reader and the Location resolver over literal inputs and compares what they
// report with the outcome written beside each input. A ReaderCase holds the raw bytes of an
// answer, whether the connection ends after them, and the expected result; readAll turns a case
// and a list of cut positions into a fed reader, and expectCase compares that reader with the
// case. The table test and the limits test share these helpers, while the other reader tests call
// feed and finish themselves because they look at progress, headers or time. The resolver test has
// its own table, where a null expected text means refusal.
struct ReaderCase {
  const char* name;
  std::string bytes;
  bool closeAfter;     // the connection ends after the bytes
  bool ok;
  int status;
  std::string body;
};

// In the length row the payload has 12 bytes but Content-Length is 11, so the closing brace must
// stay out of the body. In the chunked row the size 4 covers {"a" and the size a, hexadecimal for
// 10, covers :1234567} with its newline. The NUL row passes its length, 27, because a string built
// from the bare literal would end at the NUL. 18446744073709551617 is 2^64 + 1: wrapped to 64 bits
// it would be 1, and the row would look like a readable answer.
const ReaderCase kReaderCases[] = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX: y\r\n\r\n{\"result\":0}", false, true, 200, "{\"result\":0"},
    {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\n{\"a\"\r\na\r\n:1234567}\n\r\n0\r\nT: 1\r\n\r\n",
     false, true, 200, "{\"a\":1234567}\n"},
    {"until close", "HTTP/1.0 200 OK\r\n\r\n{\"result\":1}", true, true, 200, "{\"result\":1}"},
    {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n",
     false, true, 302, ""},
    {"no content", "HTTP/1.1 204 No Content\r\nA: b\r\n\r\n", false, true, 204, ""},
    {"short status line", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", false, true, 500, ""},
    {"empty header values", "HTTP/1.1 200 OK\r\nA:\r\nB:  \r\nContent-Length: 2\r\n\r\n{}", false, true, 200, "{}"},
    {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", false, false, 0, ""},
    {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, false, 0, ""},
    {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, 0, ""},
    {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", false, false, 0, ""},
    {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, false, 0, ""},
    {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\n", false, false, 0, ""},
    {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, 0, ""},
    {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\n{}", false, false, 0, ""},
    {"length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Reader::kMaxBodyBytes + 1) + "\r\n\r\n",
     false, false, 0, ""},
    {"NUL in a header", std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 27), false, false, 0, ""},
    {"not HTTP", "garbage\r\n\r\n{\"result\":0}", true, false, 0, ""},
    {"no name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", false, false, 0, ""},
    {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", true, false, 0, ""},
    {"truncated headers", "HTTP/1.1 200 OK\r\nContent-Le", true, false, 0, ""},
    {"line over the limit", "HTTP/1.1 200 OK\r\nA: " + std::string(Reader::kMaxLineBytes + 10, 'a') + "\r\n\r\n", false,
     false, 0, ""},
    // A line is counted without its CRLF, however its bytes arrive.
    {"line at the limit", "HTTP/1.1 200 OK\r\nA: " + std::string(Reader::kMaxLineBytes - 3, 'a') +
     "\r\nContent-Length: 2\r\n\r\n{}", false, true, 200, "{}"},
    {"line one over the limit", "HTTP/1.1 200 OK\r\nA: " + std::string(Reader::kMaxLineBytes - 2, 'a') +
     "\r\nContent-Length: 2\r\n\r\n{}", false, false, 0, ""},
    {"stray CR", "HTTP/1.1 200 OK\r\nA: b\rc\r\nContent-Length: 0\r\n\r\n", false, false, 0, ""},
    {"CR before CRLF", "HTTP/1.1 200 OK\r\nA: b\r\r\nContent-Length: 0\r\n\r\n", false, false, 0, ""},
    {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\n{}", false, false, 0, ""},
    {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", false, false, 0, ""},
};

// Feeds `c.bytes` in pieces cut at `cuts` and finishes when the connection ends.
Reader readAll(const ReaderCase& c, const std::vector<std::size_t>& cuts) {
  // The cuts must rise and stay within the bytes, because `cut - at` is unsigned and substr throws
  // when its start lies past the end. With 10 bytes and the single cut 4, the feeds are bytes 0 to
  // 3 and then 4 to 9; with no cuts the last feed takes everything.
  Reader r;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // The returned progress is dropped, so later pieces still go in after the reader has finished
    // or failed, and its end state has to survive them.
    r.feed(std::string_view(c.bytes).substr(at, cut - at));
    at = cut;
  }
  r.feed(std::string_view(c.bytes).substr(at));
  // Without this call a case must reach its end state from the bytes alone. With it, a body that
  // runs until the close becomes complete and a cut-off answer becomes a failure.
  if (c.closeAfter) r.finish();
  return r;
}

void expectCase(const ReaderCase& c, const Reader& r, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + " " + how);
  EXPECT_EQ(r.state() == Reader::State::Done, c.ok) << r.error();
  // Checked apart from Done because a reader can also be waiting for more: a bad answer that
  // merely left it waiting would pass the line above but not this one.
  EXPECT_EQ(r.state() == Reader::State::Failed, !c.ok);
  // A refused answer has no status or body to compare; the 0 and "" in those rows only fill the
  // fields.
  if (c.ok) {
    EXPECT_EQ(r.statusCode(), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
}

TEST(HttpAnswerReader, TableWholeByteByByteAndSplitAtEveryOffset) {
  for (const auto& c : kReaderCases) {
    expectCase(c, readAll(c, {}), "whole");
    std::vector<std::size_t> every;
    // Cuts at 1 to size - 1 give one-byte pieces: 5 bytes make the cuts 1, 2, 3, 4 and so five
    // feeds.
    for (std::size_t i = 1; i < c.bytes.size(); ++i) every.push_back(i);
    expectCase(c, readAll(c, every), "byte by byte");
    // Each offset reads the whole answer again, so the work grows with the square of the length;
    // answers of 400 bytes or more skip this loop and get only the two feeds above.
    for (std::size_t i = 1; i < c.bytes.size() && c.bytes.size() < 400; ++i) {
      expectCase(c, readAll(c, {i}), "split at " + std::to_string(i));
    }
  }
}

// An answer whose header block (status line, header lines and blank line, each with its CRLF) is `total`
// bytes, in lines under the line limit; no body.
std::string withHeaderBlockOf(std::size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
  // The 2 is the CRLF of the closing blank line. The fixed lines take 17 + 19 = 36 bytes, so
  // `total` must be 38, or at least 42 to leave room for a filler line; other small values would
  // wrap the unsigned subtractions.
  std::size_t rest = total - head.size() - 2;
  while (rest > 0) {
    // A full line is cut off only when more than 4 bytes stay behind. With 8003 left, taking 8000
    // would leave 3, too few for a line, and `line - 4` would wrap; so all 8003 go into one line.
    const std::size_t line = rest > 8000 + 4 ? 8000 : rest;  // the last one at least "A:" and its CRLF
    head += "A:" + std::string(line - 4, 'a') + "\r\n";
    rest -= line;
  }
  return head + "\r\n";
}

// An answer with `count` header lines.
std::string withHeaderLines(std::size_t count) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
  // Counting starts at 1 because Content-Length is already the first header line: a count of 3
  // gives Content-Length, X1 and X2.
  for (std::size_t i = 1; i < count; ++i) head += "X" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

// Each cap at its boundary: at the limit the answer is read, one past it the reader fails; fed whole and in
// two halves.
TEST(HttpAnswerReader, LimitsAtTheirBoundaries) {
  const std::string atBodyCap(Reader::kMaxBodyBytes, 'b');
  // The two body rows carry no length, so only the close ends them and closeAfter has to be true.
  const ReaderCase cases[] = {
      {"header block at the cap", withHeaderBlockOf(Reader::kMaxHeaderBytes), false, true, 200, ""},
      {"header block over the cap", withHeaderBlockOf(Reader::kMaxHeaderBytes + 1), false, false, 0, ""},
      {"header lines at the cap", withHeaderLines(Reader::kMaxHeaderCount), false, true, 200, ""},
      {"header lines over the cap", withHeaderLines(Reader::kMaxHeaderCount + 1), false, false, 0, ""},
      {"body until close at the cap", "HTTP/1.1 200 OK\r\n\r\n" + atBodyCap, true, true, 200, atBodyCap},
      {"body until close over the cap", "HTTP/1.1 200 OK\r\n\r\n" + atBodyCap + "b", true, false, 0, ""},
  };
  for (const auto& c : cases) {
    expectCase(c, readAll(c, {}), "whole");
    // One cut in the middle means the totals held against the caps must carry over from one feed
    // to the next.
    expectCase(c, readAll(c, {c.bytes.size() / 2}), "in halves");
  }
}

// One answer of 1 MB in 1-byte chunks (6 MB on the wire), fed whole and as a socket delivers it: the reader's
// cost is linear in its input (it used to erase every consumed piece from the front of its buffer).
TEST(HttpAnswerReader, CostIsLinearInTheInput) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body(Reader::kMaxBodyBytes, 'b');
  // Each body byte takes 6 bytes on the wire, "1", CRLF, the byte, CRLF, and the last chunk takes
  // 5; reserving that keeps the string from being reallocated as it grows.
  answer.reserve(answer.size() + body.size() * 6 + 8);
  for (char c : body) answer += std::string("1\r\n") + c + "\r\n";
  answer += "0\r\n\r\n";
  // Pieces of 7 against chunks of 6 shift the cut by one byte each time, so it falls at every
  // position within a chunk.
  for (std::size_t piece : {answer.size(), std::size_t{65536}, std::size_t{7}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const auto t0 = std::chrono::steady_clock::now();
    Reader r;
    Reader::Progress p = Reader::Progress::NeedMore;
    // The loop also ends on a failure, which the check of `p` below then reports with the reader's
    // error.
    for (std::size_t at = 0; at < answer.size() && p == Reader::Progress::NeedMore; at += piece) {
      p = r.feed(std::string_view(answer).substr(at, piece));
    }
    EXPECT_EQ(p, Reader::Progress::Done) << r.error();
    EXPECT_EQ(r.body().size(), body.size());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST(HttpAnswerReader, HeadersByNameAndTruncationAtEveryByte) {
  const std::string ok = "HTTP/1.1 200 OK\r\nset-cookie: gw_auth=abc; Path=/\r\nLOG-LEVEL:  ERROR \r\nContent-Length: 2\r\n\r\n{}";
  Reader r;
  ASSERT_EQ(r.feed(ok), Reader::Progress::Done);
  // Names match in any letter case, and the blanks around the value are gone.
  EXPECT_EQ(r.header("Log-Level"), "ERROR");
  EXPECT_EQ(r.header("Set-Cookie"), "gw_auth=abc; Path=/");
  EXPECT_FALSE(r.header("Location"));
  EXPECT_EQ(r.contentLength(), 2u);
  EXPECT_EQ(r.feed("trailing bytes"), Reader::Progress::Done);  // ignored
  // Every proper prefix must fail at the end of the connection, from nothing at all (n = 0) to the
  // answer that lacks just the last of its two body bytes.
  for (std::size_t n = 0; n < ok.size(); ++n) {
    Reader t;
    t.feed(std::string_view(ok).substr(0, n));
    EXPECT_EQ(t.finish(), Reader::Progress::Failed) << "cut at " << n;
  }
}

// The headers alone: a caller may decide there, before any body byte.
TEST(HttpAnswerReader, HeadersCompleteBeforeTheBody) {
  Reader r;
  // Two of the five announced body bytes have come, so the reader wants more although its headers
  // can already be read.
  EXPECT_EQ(r.feed("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nab"), Reader::Progress::NeedMore);
  EXPECT_TRUE(r.headersComplete());
  EXPECT_EQ(r.statusCode(), 302);
  EXPECT_EQ(r.header("location"), "/next");
  EXPECT_EQ(r.contentLength(), 5u);
  Reader chunked;
  chunked.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(chunked.headersComplete());
  // An answer without Content-Length gives no value rather than 0, so a caller can tell an unknown
  // length from an empty body.
  EXPECT_FALSE(chunked.contentLength());
}

TEST(LocationParser, ResolvedAgainstTheCurrentAddressOrRefused) {
  // The path /a/b shows how relative forms combine: "c?d=2" replaces the last segment and gives
  // /a/c, "../up" climbs from /a/ to /up, and "?only=query" keeps /a/b.
  const auto current = *URL::parse("https://gw.test:8443/a/b?x=1");
  struct Case {
    const char* location;
    const char* expected;  // absolute text, nullptr for refused
  } cases[] = {
      {"http://other.test/p?q=1", "http://other.test/p?q=1"},
      {"HTTPS://Other.test:8443/p", "https://Other.test:8443/p"},
      {"/login?return=http://other/", "https://gw.test:8443/login?return=http://other/"},
      {"c?d=2", "https://gw.test:8443/a/c?d=2"},
      {"../up", "https://gw.test:8443/up"},
      {"?only=query", "https://gw.test:8443/a/b?only=query"},
      {"//peer.test:81/x", "https://peer.test:81/x"},
      {"  /padded\t", "https://gw.test:8443/padded"},
      {"https://[2001:db8::7]:9443/v6?s=1", "https://[2001:db8::7]:9443/v6?s=1"},
      {"http://[::1]/v6", "http://[::1]/v6"},
      {"http://h:1/", "http://h:1/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:0/", nullptr},
      {"http://h:65536/", nullptr},
      {"http://h:99999999999/", nullptr},
      {"ftp://h/x", nullptr},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http:relative", nullptr},
      {"https:///nohost", nullptr},
      {"http://[::1/", nullptr},
      {"http://[zz]/", nullptr},
      {"/a\r\nX-Injected: 1", nullptr},
      {"/a\x01b", nullptr},
      {"/a b", nullptr},
      {"/a\x7f", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = resolveLocation(current, c.location);
    if (!c.expected) {
      // The streamed text is evaluated only when the check fails, which is when `got` holds a
      // value, so the dereference never meets an empty result.
      EXPECT_FALSE(got) << c.location << " -> " << got->absoluteString();
      continue;
    }
    // ASSERT leaves the test here, before the next line would dereference an empty result.
    ASSERT_TRUE(got) << c.location;
    EXPECT_EQ(got->absoluteString(), c.expected) << c.location;
  }
  const auto v6 = *resolveLocation(current, "https://[2001:db8::7]:9443/v6?s=1");
  // The host is stored without brackets; authority() puts them back, since the colons of the
  // address would otherwise run into the port.
  EXPECT_EQ(v6.host, "2001:db8::7");
  EXPECT_EQ(v6.authority(), "[2001:db8::7]:9443");
  EXPECT_EQ(v6.requestTarget(), "/v6?s=1");

  // An absolute address taken as it stands follows the same rules.
  EXPECT_TRUE(httpAddress("https://gw.test/x?y=1"));
  // There is no current address to resolve against here, so "/relative" is refused although
  // resolveLocation accepts such a path.
  for (const char* bad : {"/relative", "ftp://h/", "http://h:0/", "https://h/\x01", "https://h/a b", ""}) {
    EXPECT_FALSE(httpAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::net
