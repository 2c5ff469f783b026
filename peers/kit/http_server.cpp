/*
 * Runs a small HTTP/1.x server, plain or over TLS, that can also misbehave on request. The
 * constructor binds the socket and starts an accept thread, which gives each connection its own
 * thread; that one reads a request, logs it, picks a scripted or routed answer and writes it,
 * until the connection ends. mutex_ guards the routes, scripts, log and connection list, and
 * changed_ wakes those who wait for a change. stop() sets a flag, makes wakeFd_ readable to end
 * blocked polls, and joins the threads.
 */
#include "peers/kit/http_server.h"
#include "platform/foundation/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

// What Fault::Garbage sends when the script names no bytes: nothing an HTTP client can take for an answer.
constexpr char kGarbage[] = "\x16\x03\x01garbage\x00\xff\xfe not http\r\n\r\n";

// Used when a response brings no reason text of its own; a status outside the list is sent as
// "Unknown".
const char* reasonFor(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: "a+b%20c" becomes "a b c". A '%' without two hex digits behind it is
// kept, so "5%" and "%zz" come out unchanged.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The result of one attempt on the bytes read so far: NeedMore makes readBody() read on and try
// again, Bad makes it answer 400.
enum class Decode { NeedMore, Done, Bad };

// Decodes a chunked body that starts at data[0]; `consumed` is the bytes used through the final CRLF.
Decode decodeChunked(std::string_view data, size_t maxBody, std::string& body, size_t& consumed) {
  // Each attempt decodes from the start, so what an earlier NeedMore left in the body has to go
  // first.
  body.clear();
  size_t pos = 0;
  for (;;) {
    size_t eol = data.find("\r\n", pos);
    // A size line without its CRLF may still be on its way, but past 1024 bytes it is refused
    // instead of being buffered further.
    if (eol == std::string_view::npos) return data.size() - pos > 1024 ? Decode::Bad : Decode::NeedMore;
    std::string_view line = data.substr(pos, eol - pos);
    // What follows ';' is a chunk extension and is dropped: "1a;x=y" announces 26 bytes.
    size_t semi = line.find(';');
    std::string_view digits = line.substr(0, semi);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    // Fifteen hex digits are 60 bits, so the size cannot overflow a 64-bit size_t.
    if (digits.empty() || digits.size() > 15) return Decode::Bad;
    size_t size = 0;
    for (char c : digits) {
      int d = hexDigit(c);
      if (d < 0) return Decode::Bad;
      size = size * 16 + static_cast<size_t>(d);
    }
    pos = eol + 2;
    // The zero chunk ends the data. Trailer lines are skipped without being stored; after "0\r\n"
    // a bare "\r\n" ends the body at once.
    if (size == 0) {
      // Trailers end with an empty line.
      for (;;) {
        size_t end = data.find("\r\n", pos);
        if (end == std::string_view::npos) return Decode::NeedMore;
        bool empty = end == pos;
        pos = end + 2;
        if (empty) {
          consumed = pos;
          return Decode::Done;
        }
      }
    }
    // Tested on the announced size, before the bytes arrive, so an oversized chunk is not buffered
    // first.
    if (body.size() + size > maxBody) return Decode::Bad;
    // The data and its CRLF must both be there: a chunk of 5 bytes needs 7 from pos on.
    if (data.size() < pos + size + 2) return Decode::NeedMore;
    body.append(data.substr(pos, size));
    if (data.substr(pos + size, 2) != "\r\n") return Decode::Bad;
    pos += size + 2;
  }
}

// The port comes back in host byte order. For another address family the text is empty and the
// port stays as it was.
std::string addressText(const sockaddr_storage& ss, std::uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return text;
}

// Fills `ss` from a numeric address; false when `address` is no IPv4 or IPv6 literal.
bool parseAddress(const std::string& address, std::uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  // inet_pton() takes no brackets, so "[::1]" has to become "::1" first.
  std::string a(platform::text::withoutBrackets(address));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Parses the request line and the header lines of `head` (the blank line not included) into `req`; false when
// they are malformed.
bool parseHead(std::string_view head, Request& req) {
  // A request without headers has no CRLF left here; lineEnd is then npos and the whole head is
  // the request line.
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // CR and LF pass here because they separate the lines; a lone one inside a header line is caught
  // further down.
  for (char c : head)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) return false;
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp1 == 0) return false;
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  // Some clients write more than one space before the version ("GET /p  HTTP/1.1"): taken as one.
  size_t versionAt = requestLine.find_first_not_of(' ', sp2);
  req.version = versionAt == std::string_view::npos ? std::string() : std::string(requestLine.substr(versionAt));
  if (req.target.empty() || req.version.rfind("HTTP/1.", 0) != 0) return false;
  // For "/a?x=1" the path is "/a" and the query "x=1"; without '?' the path is the whole target.
  // Neither is percent-decoded here, queryParam() does that for the query.
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    pos = e + 2;
    // Lines are split at CRLF pairs, so a CR or LF still inside one stands alone.
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) return false;
    size_t colon = line.find(':');
    // Refuses an empty name and a line that starts with a blank, which would be a folded
    // continuation of the one before. readRequest() answers such a head with 400.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return false;
    std::string name(line.substr(0, colon));
    if (name.find_first_of(" \t") != std::string::npos) return false;
    // Repeated names stay separate entries in the order received; headerValue() gives the first,
    // while readBody() compares all Content-Length entries.
    req.headers.emplace_back(std::move(name), std::string(platform::text::trimmed(line.substr(colon + 1))));
  }
  return true;
}

// HTTP/1.1 stays open unless the client sends "close"; other versions close unless it sends
// "keep-alive".
bool keepsAlive(const Request& req) {
  std::string connectionHeader = headerValue(req.headers, "Connection");
  return req.version == "HTTP/1.1" ? !platform::text::equalsIgnoringCase(connectionHeader, "close")
                                   : platform::text::equalsIgnoringCase(connectionHeader, "keep-alive");
}

// With Framing::Close neither a length nor chunk marks are added, so the end of the connection is
// what ends the body.
bool closesAfter(const Response& res, bool keepAlive) {
  return !keepAlive || res.closeAfter || res.framing == Response::Framing::Close;
}

// The status line and headers of `res`, for normal and partial replies.
std::string statusAndHeaders(const Response& res, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                    (res.reason.empty() ? reasonFor(res.status) : res.reason) + "\r\n";
  // A header the response sets itself goes out unchanged and keeps the automatic one below from
  // being added, so a script may announce a Content-Length that differs from its body.
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  if (res.framing == Response::Framing::Length && !hasHeader(res.headers, "Content-Length"))
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (res.framing == Response::Framing::Chunked && !hasHeader(res.headers, "Transfer-Encoding"))
    out += "Transfer-Encoding: chunked\r\n";
  if (closesAfter(res, keepAlive) && !hasHeader(res.headers, "Connection")) out += "Connection: close\r\n";
  return out + "\r\n";
}

// The body of `res` as its framing sends it.
std::string framedBody(const Response& res) {
  if (res.framing != Response::Framing::Chunked) return res.body;
  std::string out;
  // A chunkSize of 0 counts as 1; a step of 0 would never end the loop.
  size_t step = std::max<size_t>(1, res.chunkSize);
  // "hello" with a chunkSize of 2 goes out as chunks of 2, 2 and 1 bytes, their sizes in hex,
  // before the zero chunk. An empty body sends the zero chunk alone.
  for (size_t i = 0; i < res.body.size(); i += step) {
    size_t n = std::min(step, res.body.size() - i);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + res.body.substr(i, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

// The first match wins. A missing header looks like an empty one here; hasHeader() tells them
// apart.
std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (platform::text::equalsIgnoringCase(k, name)) return v;
  return {};
}

bool hasHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (platform::text::equalsIgnoringCase(h.first, name)) return true;
  return false;
}

std::string Request::queryParam(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    // Names are compared after decoding, so "a%20b=1" is found as "a b". The first match wins, and
    // a name without '=' gives the same empty text as a missing one.
    if (percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

Response Response::json(std::string body, int status) {
  return text(status, std::move(body), "application/json");
}

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Response Response::withFault(Fault fault, std::chrono::milliseconds delay) {
  // The fixed body has 36 characters, so CloseMidBody sends the headers and the first 18 of them.
  Response r = text(200, "0123456789abcdefghijklmnopqrstuvwxyz");
  r.fault = fault;
  r.delay = delay;
  return r;
}

// Raw bytes bypass the status line, headers and framing, so they have to form the whole reply
// themselves.
Response Response::rawBytes(std::string bytes, bool closeAfter) {
  Response r;
  r.fault = Fault::Raw;
  r.raw = std::move(bytes);
  r.closeAfter = closeAfter;
  return r;
}

// playFault() sends the pieces one by one with pieceGap between them, so a client can meet a reply
// that arrives in parts.
Response Response::rawInPieces(std::vector<std::string> pieces, bool closeAfter) {
  Response r;
  r.fault = Fault::Raw;
  r.rawPieces = std::move(pieces);
  r.closeAfter = closeAfter;
  return r;
}

// --- connections ----------------------------------------------------------------------------------

struct HttpServer::Connection {
  // Set to -1 once closeGracefully() or reset() has closed the socket, so that the destructor does
  // not close a number that may by then belong to another descriptor.
  int fd = -1;
  SSL* ssl = nullptr;
  std::uint64_t id = 0;
  std::string peerAddress;
  std::uint16_t peerPort = 0;
  std::thread thread;
  // Set as the last step of the connection's thread; reapFinished() looks for it to know which
  // threads it can join without a wait.
  std::atomic<bool> finished{false};
  // Borrowed from the server, which closes it; the destructor below leaves it alone.
  int wakeFd = -1;
  std::string buffer;  // bytes read and not yet taken by a request

  ~Connection() {
    // SSL_set_fd() leaves the descriptor with the caller, so SSL_free() does not close it and the
    // next line has to.
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }

  // Waits until the socket is readable (or writable); false when the server stops or `deadline` passes.
  bool waitIo(bool write, Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
      // The wake descriptor is polled along with the socket, so a thread blocked on a silent
      // client still notices stop().
      pollfd fds[2] = {{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wakeFd, POLLIN, 0}};
      int timeout = -1;
      if (deadline != Clock::time_point::max()) {
        // Worked out anew on each round, so an interrupted poll() does not extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        timeout = static_cast<int>(left);
      }
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      // A stop wins even when the socket is ready as well.
      if (fds[1].revents) return false;
      if (n == 0) return false;
      return true;
    }
  }

  bool handshake() {
    for (;;) {
      // The socket does not block, so SSL_accept() may return halfway and name the direction to
      // wait for; it is then called again until the handshake is through.
      int r = SSL_accept(ssl);
      if (r == 1) return true;
      int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ && waitIo(false)) continue;
      if (e == SSL_ERROR_WANT_WRITE && waitIo(true)) continue;
      // OpenSSL keeps its errors in a queue per thread; one left behind could distort the next
      // SSL_get_error().
      ERR_clear_error();
      return false;
    }
  }

  // >0 bytes read, 0 end of stream, -1 failure or stop.
  long readSome(char* buf, size_t n, Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
      if (ssl) {
        int r = SSL_read(ssl, buf, static_cast<int>(n));
        if (r > 0) return r;
        int e = SSL_get_error(ssl, r);
        // The client's close_notify, the orderly end of a TLS stream.
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_READ && waitIo(false, deadline)) continue;
        // TLS may have to send messages of its own in the middle of a read, so a read can wait for
        // the socket to become writable, and a write for the reverse.
        if (e == SSL_ERROR_WANT_WRITE && waitIo(true, deadline)) continue;
        ERR_clear_error();
        // A peer that closes without close_notify ends the stream too.
        return e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL ? 0 : -1;
      }
      ssize_t r = ::recv(fd, buf, n, 0);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitIo(false, deadline)) continue;
      // A reset counts as the end of the stream, like the TLS case above.
      return errno == ECONNRESET ? 0 : -1;
    }
  }

  bool writeAll(std::string_view data) {
    // A partial write moves the start of the view on and tries the rest. There is no deadline: a
    // client that reads nothing holds the thread until stop() wakes it.
    while (!data.empty()) {
      if (ssl) {
        int r = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (r > 0) {
          data.remove_prefix(static_cast<size_t>(r));
          continue;
        }
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ && waitIo(false)) continue;
        if (e == SSL_ERROR_WANT_WRITE && waitIo(true)) continue;
        ERR_clear_error();
        return false;
      }
      ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (r > 0) {
        data.remove_prefix(static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitIo(true)) continue;
      return false;
    }
    return true;
  }

  // Reads more of the stream into `buffer`; false at its end, on a failure or when the server stops.
  bool fill() {
    char chunk[16384];
    long n = readSome(chunk, sizeof chunk);
    if (n <= 0) return false;
    // One read can end in the middle of a request or reach into the next; the buffer carries such
    // bytes over to the next readRequest().
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // The ways a connection ends: each returns false, what the reader and the writer answer to "serve on?".

  // Answers `status` with no body, then closes.
  bool refuse(int status) {
    // The result is ignored, as the connection ends either way.
    writeAll("HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return closeGracefully();
  }

  // Ends the connection with a FIN (and close_notify), then drains what the client still sends, so unread
  // request bytes never turn the close into a reset that could destroy the answer in flight.
  bool closeGracefully() {
    if (fd < 0) return false;
    if (ssl) {
      // Called once, which sends close_notify without waiting for the client's own; the loop below
      // discards whatever arrives as raw bytes.
      SSL_shutdown(ssl);
      ERR_clear_error();
    }
    ::shutdown(fd, SHUT_WR);
    // Limits the drain to half a second in all, so a client that keeps sending cannot hold the
    // thread.
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    char buf[4096];
    while (waitIo(false, deadline)) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r > 0) continue;
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    ::close(fd);
    fd = -1;
    return false;
  }

  bool reset() {
    if (fd < 0) return false;
    // With a linger time of zero, close() throws unsent data away and sends a RST in place of a
    // FIN, so the client sees a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
    return false;
  }

  // Holds the connection open, discarding input, until the client closes it or the server stops.
  bool stall() {
    // The input has to be read although it is dropped: unread bytes would make poll() return at
    // once each time and hide the client's close behind them.
    char buf[4096];
    for (;;) {
      if (!waitIo(false)) return false;
      // StallOnAccept comes before the handshake, so a TLS server gets here with a null ssl too
      // and reads raw bytes.
      ssize_t r = ssl ? 0 : ::recv(fd, buf, sizeof buf, 0);
      if (ssl) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) continue;
        int e = SSL_get_error(ssl, n);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        return false;
      }
      if (r > 0 || (r < 0 && (errno == EINTR || errno == EAGAIN))) continue;
      return false;
    }
  }
};

// --- server ---------------------------------------------------------------------------------------

HttpServer::HttpServer(ServerOptions options) : options_(std::move(options)) {
  // OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that has gone away could end
  // the process with SIGPIPE. The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  fallback_ = [](const Request&) { return Response::text(404, "not found"); };
  // Written by stop() and never read, so it stays readable and wakes every thread that polls it,
  // not just the first.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  if (options_.tls) {
    if (options_.identity.chainPem.empty()) options_.identity = testCerts().leafIdentity();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    BIO* bio = BIO_new_mem_buf(options_.identity.chainPem.data(), static_cast<int>(options_.identity.chainPem.size()));
    bool good = false;
    // The first certificate is the server's own; those after it are sent along as its chain. The
    // loop ends when no further PEM block can be read.
    if (X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      good = SSL_CTX_use_certificate(ctx, leaf) == 1;
      X509_free(leaf);
      while (X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        SSL_CTX_add_extra_chain_cert(ctx, extra);  // takes ownership
    }
    BIO_free(bio);
    BIO* kbio = BIO_new_mem_buf(options_.identity.keyPem.data(), static_cast<int>(options_.identity.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
    BIO_free(kbio);
    // The certificate has to be set before: OpenSSL then also refuses a key that does not belong
    // to it.
    good = good && key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if (key) EVP_PKEY_free(key);
    // Reading past the last certificate leaves an error in this thread's queue even when all went
    // well.
    ERR_clear_error();
    if (!good) {
      SSL_CTX_free(ctx);
      // Returns before a listener or an accept thread exists; stop() can still run, as there is
      // nothing to join.
      error_ = "bad TLS identity";
      return;
    }
    sslCtx_ = ctx;
  }

  sockaddr_storage ss;
  socklen_t len = 0;
  if (!parseAddress(options_.address, options_.port, ss, len)) {
    error_ = "not a numeric address: " + options_.address;
    return;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An IPv6 listener takes IPv6 only, so "::" does not claim the same IPv4 port as well.
  if (ss.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
    error_ = std::string("bind/listen failed: ") + std::strerror(errno);
    ::close(fd);
    return;
  }
  // With port 0 the kernel picks a free one at bind(); asking for the bound address gives the
  // number that baseUrl() needs.
  sockaddr_storage bound;
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  addressText(bound, port_);
  // If a client leaves between poll() and accept4(), the call then returns EAGAIN instead of
  // blocking the thread where stop() could not wake it.
  setNonBlocking(fd);
  listenFd_ = fd;
  // Started last, because the thread reads listenFd_ and wakeFd_ without the lock.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  // The threads still use the TLS context and wakeFd_, so they have to be joined before either is
  // freed.
  stop();
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string HttpServer::baseUrl(std::string_view host) const {
  std::string h = platform::text::withBrackets(host.empty() ? std::string_view(options_.address) : host);
  return std::string(options_.tls ? "https://" : "http://") + h + ":" + std::to_string(port_);
}

std::string HttpServer::url(std::string_view pathAndQuery, std::string_view host) const {
  return baseUrl(host) + std::string(pathAndQuery);
}

void HttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the handler in place, so an answer can be
  // changed while the server runs.
  for (auto& r : routes_)
    if (!r.prefix && r.method == method && r.path == path) {
      r.handler = std::move(handler);
      return;
    }
  routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void HttpServer::routePrefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  // Added without a search for duplicates; of two equal prefixes answer() keeps the first.
  routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void HttpServer::setFallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void HttpServer::scriptNext(Response response, std::size_t count) {
  std::lock_guard lock(mutex_);
  // Scripts are used up in the order added, ahead of the routes; count is the number of requests
  // this one answers.
  scripted_.emplace_back(std::move(response), count);
}

void HttpServer::setConnectionFault(ConnectionFault fault) {
  std::lock_guard lock(mutex_);
  // Read once at the start of a connection, so connections already being served go on without it.
  connectionFault_ = fault;
}

void HttpServer::pauseAccepting() {
  std::lock_guard lock(mutex_);
  // The kernel still completes connects up to the backlog, so a client gets its connection but no
  // answer until resumeAccepting().
  accepting_ = false;
}

void HttpServer::resumeAccepting() {
  std::lock_guard lock(mutex_);
  accepting_ = true;
  changed_.notify_all();
}

void HttpServer::closeListener() {
  {
    std::lock_guard lock(mutex_);
    if (listenerClosed_) return;
    listenerClosed_ = true;
    changed_.notify_all();
  }
  // On Linux shutdown() of a listening socket stops it listening and wakes the accept thread's poll.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // The join comes before the close, since the thread still polls this descriptor and its number
  // could be reused. The id check keeps the accept thread from waiting for itself.
  if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id()) acceptThread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Nothing is left to join, so the destructor can follow an explicit stop().
    if (stopping_ && live_.empty() && !acceptThread_.joinable()) return;
    stopping_ = true;
    changed_.notify_all();
  }
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof one);
  }
  // Joins the accept thread before the list is taken, so no connection can be added after the
  // swap.
  closeListener();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    // Taken out of the lock's reach, so the joins below run without the mutex; the connection
    // threads may still need it to finish.
    live.swap(live_);
  }
  for (auto& c : live)
    if (c->thread.joinable()) c->thread.join();
}

// Sleeps for d but wakes early on stop(); true means the server is stopping, and the callers then
// reset their connection.
bool HttpServer::waitStop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, d, [this] { return stopping_; });
}

void HttpServer::reapFinished() {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(mutex_);
    // Connections still running move to the front in their old order: 1, 2 (finished), 3 becomes
    // 1, 3, 2, and the tail from 2 on is joined outside the lock. Without this, ended threads
    // would pile up until stop().
    auto it = std::stable_partition(live_.begin(), live_.end(), [](auto& c) { return !c->finished.load(); });
    done.assign(it, live_.end());
    live_.erase(it, live_.end());
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
}

void HttpServer::acceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return accepting_ || stopping_ || listenerClosed_; });
      if (stopping_ || listenerClosed_) return;
    }
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The limit of 200 ms leads back to the top of the loop, so a pause takes effect and ended
    // connections are reaped even when nobody connects.
    int n = ::poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    reapFinished();
    if (n <= 0 || !(fds[0].revents & POLLIN)) {
      // A listener that was shut down reports a hang-up.
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      continue;
    }
    {
      // The pause may have begun during poll(); the client then stays in the kernel's queue.
      std::lock_guard lock(mutex_);
      if (!accepting_) continue;
    }
    sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // The client gave up before it was accepted, or a signal came in between; other errors end
      // the accept thread.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Turns Nagle's algorithm off, so small writes such as single raw pieces go out at once
    // instead of waiting for an acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->wakeFd = wakeFd_;
    conn->peerAddress = addressText(peer, conn->peerPort);
    // Held until the thread member is set, so nobody who takes the lock finds the connection in
    // live_ without its thread.
    std::lock_guard lock(mutex_);
    conn->id = ++connections_;
    changed_.notify_all();
    live_.push_back(conn);
    // The captured shared_ptr keeps the connection alive until its thread ends, even after it has
    // left live_.
    conn->thread = std::thread([this, conn] {
      serve(conn);
      conn->finished = true;
    });
  }
}

Response HttpServer::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!scripted_.empty()) {
      // A script answers whatever the method and path are; the routes are not looked at.
      Response r = scripted_.front().first;
      if (--scripted_.front().second == 0) scripted_.erase(scripted_.begin());
      return r;
    }
    const Route* best = nullptr;
    for (const auto& r : routes_) {
      if (r.method != "*" && r.method != request.method) continue;
      if (r.prefix ? request.path.rfind(r.path, 0) == 0 : request.path == r.path) {
        // An exact path beats a prefix, and a longer prefix beats a shorter one: with "/a" and
        // "/a/b" a request for "/a/b/c" goes to "/a/b".
        if (!best || (!r.prefix && best->prefix) || (r.prefix && best->prefix && r.path.size() > best->path.size()))
          best = &r;
      }
    }
    // Copied so that the handler runs without the lock; it may then call the server's own methods,
    // and a slow one does not hold up other connections.
    handler = best ? best->handler : fallback_;
  }
  if (!handler) return Response::text(404, "not found");
  // A handler that throws (say, on a malformed body it reads with the JSON library) answers 500 instead of
  // ending the whole process from the connection's thread.
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return Response::text(500, std::string("handler failed: ") + e.what());
  } catch (...) {
    return Response::text(500, "handler failed");
  }
}

void HttpServer::serve(std::shared_ptr<Connection> conn) {
  if (!open(*conn)) return;
  Request req;
  while (readRequest(*conn, req)) {
    {
      std::lock_guard lock(mutex_);
      // Logged before the answer is made, so a request that waitForRequests() has reported may
      // still be waiting for its reply.
      log_.push_back(req);
      changed_.notify_all();
    }
    if (!writeAnswer(*conn, req, answer(req))) return;
  }
}

bool HttpServer::open(Connection& conn) {
  ConnectionFault fault;
  {
    std::lock_guard lock(mutex_);
    fault = connectionFault_;
  }
  // The faults come before the TLS handshake, so a TLS client meets them during its own handshake.
  // Each one uses up the connection and returns false, which ends serve().
  switch (fault) {
    case ConnectionFault::CloseOnAccept: return conn.closeGracefully();
    case ConnectionFault::ResetOnAccept: return conn.reset();
    case ConnectionFault::StallOnAccept: return conn.stall();
    case ConnectionFault::None: break;
  }
  if (!sslCtx_) return true;
  conn.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
  SSL_set_fd(conn.ssl, conn.fd);
  if (conn.handshake()) return true;
  return conn.reset();
}

bool HttpServer::readRequest(Connection& conn, Request& req) {
  std::string& buffer = conn.buffer;
  size_t headerEnd;
  // The buffer is searched before anything is read, as the last read may already have brought this
  // request.
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > options_.maxHeaderBytes) return conn.refuse(431);
    if (!conn.fill()) return conn.closeGracefully();
  }
  // Checked again, because one read of up to 16 KiB can bring an end of the headers that lies
  // beyond the limit.
  if (headerEnd + 4 > options_.maxHeaderBytes) return conn.refuse(431);
  // serve() passes the same object each time; without this the headers of earlier requests would
  // add up.
  req = Request{};
  req.peerAddress = conn.peerAddress;
  req.peerPort = conn.peerPort;
  req.tls = conn.ssl != nullptr;
  req.connection = conn.id;
  if (!parseHead(std::string_view(buffer.data(), headerEnd), req)) return conn.refuse(400);

  const size_t bodyStart = headerEnd + 4;
  size_t consumed = 0;
  if (!readBody(conn, bodyStart, req, consumed)) return false;
  // Takes the exact bytes of this request; the erase then leaves a pipelined next one at the front
  // of the buffer.
  req.raw = buffer.substr(0, bodyStart + consumed);
  buffer.erase(0, bodyStart + consumed);
  return true;
}

bool HttpServer::readBody(Connection& conn, size_t bodyStart, Request& req, size_t& consumed) {
  // Content-Length (one value) or chunked, never both.
  std::string& buffer = conn.buffer;
  std::string te = headerValue(req.headers, "Transfer-Encoding");
  std::string cl;
  int clCount = 0;
  for (const auto& [k, v] : req.headers)
    if (platform::text::equalsIgnoringCase(k, "Content-Length")) {
      // Repeated lengths pass while they are all equal; "5" and "6" together leave the end of the
      // body open and get 400.
      if (clCount++ && v != cl) return conn.refuse(400);
      cl = v;
    }
  if (!te.empty()) {
    if (clCount || !platform::text::equalsIgnoringCase(te, "chunked")) return conn.refuse(400);
    for (;;) {
      // The view is made anew on each round, since fill() may move the buffer's memory.
      Decode d = decodeChunked(std::string_view(buffer).substr(bodyStart), options_.maxBodyBytes, req.body, consumed);
      if (d == Decode::Done) return true;
      if (d == Decode::Bad) return conn.refuse(400);
      if (!conn.fill()) return conn.closeGracefully();
    }
  }
  if (clCount) {
    // Digits only, so no sign or blank passes, and at most 12 of them, which std::stoull()
    // converts without overflow.
    if (cl.empty() || cl.size() > 12 || cl.find_first_not_of("0123456789") != std::string::npos) return conn.refuse(400);
    size_t length = std::stoull(cl);
    if (length > options_.maxBodyBytes) return conn.refuse(413);
    while (buffer.size() < bodyStart + length)
      if (!conn.fill()) return conn.closeGracefully();
    req.body = buffer.substr(bodyStart, length);
    consumed = length;
  }
  // With neither header the body is empty and consumed stays 0, so the bytes after the blank line
  // belong to the next request.
  return true;
}

bool HttpServer::writeAnswer(Connection& conn, const Request& req, const Response& res) {
  const bool keepAlive = keepsAlive(req);
  // A stop during the delay resets the connection instead of sending the answer early.
  if (res.delay.count() > 0 && waitStop(res.delay)) return conn.reset();
  if (res.fault != Response::Fault::None) return playFault(conn, res, keepAlive);

  std::string out = statusAndHeaders(res, keepAlive);
  // The client expects no body here and would read one as the start of the next reply. The headers
  // still go out in full, so HEAD shows the length of the body it leaves out.
  if (req.method != "HEAD" && res.status != 204 && res.status != 304) out += framedBody(res);
  if (!conn.writeAll(out)) return conn.closeGracefully();
  if (closesAfter(res, keepAlive)) return conn.closeGracefully();
  return true;
}

bool HttpServer::playFault(Connection& conn, const Response& res, bool keepAlive) {
  switch (res.fault) {
    case Response::Fault::Stall: return conn.stall();
    case Response::Fault::CloseBeforeAnswer: return conn.closeGracefully();
    case Response::Fault::Reset: return conn.reset();
    case Response::Fault::CloseAfterHeader:
      conn.writeAll(statusAndHeaders(res, keepAlive));
      return conn.closeGracefully();
    case Response::Fault::CloseMidBody:
      // The headers are those of the full reply, while half of the body, rounded down, follows
      // without chunk marks.
      conn.writeAll(statusAndHeaders(res, keepAlive) + res.body.substr(0, res.body.size() / 2));
      return conn.closeGracefully();
    case Response::Fault::Garbage:
      // kGarbage contains a zero byte, at which a conversion from a plain char pointer would stop;
      // the explicit length leaves out just the terminator.
      conn.writeAll(res.raw.empty() ? std::string(kGarbage, sizeof kGarbage - 1) : res.raw);
      return conn.closeGracefully();
    case Response::Fault::Raw:
      // Pieces take precedence over raw. The gap comes before each piece but the first.
      if (!res.rawPieces.empty()) {
        for (std::size_t i = 0; i < res.rawPieces.size(); ++i) {
          if (i > 0 && waitStop(res.pieceGap)) return conn.reset();
          if (!conn.writeAll(res.rawPieces[i])) return conn.closeGracefully();
        }
      } else if (!conn.writeAll(res.raw)) {
        return conn.closeGracefully();
      }
      if (res.closeAfter || !keepAlive) return conn.closeGracefully();
      return true;
    case Response::Fault::None: break;
  }
  return true;
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t HttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

Request HttpServer::lastRequest() const {
  std::lock_guard lock(mutex_);
  // An empty log gives a default Request, so callers that need a real one check requestCount()
  // first.
  return log_.empty() ? Request{} : log_.back();
}

bool HttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void HttpServer::clearRequests() {
  std::lock_guard lock(mutex_);
  // waitForRequests() compares with the size of this list, so its count starts again at 0; the
  // number of connections goes on.
  log_.clear();
}

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool HttpServer::waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

// --- helpers --------------------------------------------------------------------------------------

BlackholeListener::BlackholeListener() {
  // Offers a loopback port on which connects get no answer at all. Nothing is accepted; the
  // object's own connects fill the queue, and port_ is set only once one of them has gone
  // unanswered.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 0) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  // With a backlog of 0 the queue holds one connection; once it is full, the kernel drops further SYNs.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    // A connect that is still in progress reports its outcome here. One that is ready within 100
    // ms did not find the queue full, so the next filler follows.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) == 0) {
      port_ = ntohs(addr.sin_port);  // this connect got no answer: the queue is full
      return;
    }
  }
}

BlackholeListener::~BlackholeListener() {
  for (int fd : fillers_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

// The kernel picks a free port, which is closed again without ever listening, so a connect there
// is refused. Nothing reserves the number after the return, and another socket may take it.
std::uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace peers
