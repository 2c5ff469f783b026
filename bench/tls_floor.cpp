#include "bench/tls_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace bench {
namespace {

// Reads from `ssl` until `buffer` holds at least `n` bytes; false when the connection ended first.
bool fill(SSL* ssl, std::string& buffer, std::size_t n) {
  char chunk[16384];
  while (buffer.size() < n) {
    const int got = SSL_read(ssl, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// Reads until `buffer` holds `marker` at or after `from`: its offset, or npos when the connection ended.
std::size_t fillUntil(SSL* ssl, std::string& buffer, const char* marker, std::size_t from) {
  for (;;) {
    const auto at = buffer.find(marker, from);
    if (at != std::string::npos) return at;
    if (!fill(ssl, buffer, buffer.size() + 1)) return std::string::npos;
  }
}

// The value of header `name` in the header block `head`, lower-cased, or empty.
std::string header(const std::string& head, const char* name) {
  const std::size_t len = std::strlen(name);
  for (std::size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
    const std::size_t start = line + 2;
    if (head.size() >= start + len + 1 && strncasecmp(head.data() + start, name, len) == 0 && head[start + len] == ':') {
      std::size_t end = head.find("\r\n", start);
      std::string v = head.substr(start + len + 1, end == std::string::npos ? std::string::npos : end - start - len - 1);
      v.erase(0, v.find_first_not_of(" \t"));
      std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
      return v;
    }
  }
  return {};
}

// Reads the whole answer: its status, or nothing.
std::optional<int> readAnswer(SSL* ssl) {
  std::string buffer;
  const std::size_t headEnd = fillUntil(ssl, buffer, "\r\n\r\n", 0);
  if (headEnd == std::string::npos || buffer.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
  const int status = std::atoi(buffer.c_str() + 9);
  const std::string head = buffer.substr(0, headEnd + 2);
  std::size_t at = headEnd + 4;
  if (header(head, "Transfer-Encoding").find("chunked") != std::string::npos) {
    for (;;) {
      const std::size_t lineEnd = fillUntil(ssl, buffer, "\r\n", at);
      if (lineEnd == std::string::npos) return std::nullopt;
      const std::size_t size = std::strtoul(buffer.c_str() + at, nullptr, 16);
      at = lineEnd + 2;
      if (size == 0) return fillUntil(ssl, buffer, "\r\n", at) == std::string::npos ? std::nullopt
                                                                                   : std::optional<int>(status);
      if (!fill(ssl, buffer, at + size + 2)) return std::nullopt;
      at += size + 2;
    }
  }
  const std::string length = header(head, "Content-Length");
  if (!length.empty()) {
    if (!fill(ssl, buffer, at + std::strtoul(length.c_str(), nullptr, 10))) return std::nullopt;
    return status;
  }
  while (fill(ssl, buffer, buffer.size() + 1)) {
  }
  return status;
}

}  // namespace

TlsFloor::TlsFloor(const std::string& caFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return;
  if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    SSL_CTX_free(ctx);
    return;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);  // every exchange a full handshake
  ctx_ = ctx;
}

TlsFloor::~TlsFloor() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

std::optional<int> TlsFloor::exchange(const std::string& address, int port, const std::string& request,
                                      std::string* why) const {
  auto failed = [why](const char* what) -> std::optional<int> {
    if (why) *why = what;
    ERR_clear_error();
    return std::nullopt;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return failed("address");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket");
  timeval limit{8, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::optional<int> status;
  const char* step = "connect";
  SSL* ssl = nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    step = "handshake";
    if (ssl && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str()) == 1 && SSL_set_fd(ssl, fd) == 1 &&
        SSL_connect(ssl) == 1) {
      step = "write";
      if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
        step = "answer";
        status = readAnswer(ssl);
      }
    }
  }
  SSL_free(ssl);
  ::close(fd);
  return status ? status : failed(step);
}

}  // namespace bench
