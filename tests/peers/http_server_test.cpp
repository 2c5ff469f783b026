// The loopback HTTP server of the peers kit, driven by a small blocking client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "peers/kit/http_server.h"
#include "peers/kit/test_certs.h"

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::Request;
using peers::Response;

namespace {

// How the exchange ended from the client's side. ConnectFailed covers a refused connection as well
// as a failed TLS handshake.
enum class End { Eof, Reset, Timeout, ConnectFailed };

// Bytes that arrived before the end are kept whatever the end was, so a test can check a cut-off
// answer together with the way it was cut off.
struct Reply {
  std::string bytes;
  End end = End::Eof;
};

// Returns a connected blocking socket that the caller must close, or -1. A colon in the address
// selects IPv6.
int connectTo(const std::string& address, std::uint16_t port) {
  // Large enough for either address family, and zeroed so that the fields not set below are 0.
  sockaddr_storage ss{};
  socklen_t len;
  if (address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the server closes, resets, or `wait` passes without a byte.
Reply talk(const HttpServer& server, const std::string& request, std::chrono::milliseconds wait = 2000ms) {
  Reply reply;
  int fd = connectTo(server.address(), server.port());
  if (fd < 0) {
    reply.end = End::ConnectFailed;
    return reply;
  }
  // 300 ms becomes 0 s and 300000 us, 2000 ms becomes 2 s and 0 us. The limit applies to each
  // receive, not to the whole exchange, and it is set before the handshake so that it bounds the
  // handshake's reads too.
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (server.tls()) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, peers::testCerts().caFile.c_str(), nullptr);
    // Without peer verification the handshake would accept any certificate, and the self-signed
    // case in the last test could not fail.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The connection goes to a numeric address, but the certificate is checked against the name
    // localhost. This has to be set before SSL_connect.
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
      ERR_clear_error();
      // No early return here: the flow skips the exchange and reaches the shared clean-up, which
      // frees the TLS objects and closes the socket.
      reply.end = End::ConnectFailed;
    }
  }
  if (reply.end != End::ConnectFailed) {
    if (ssl) {
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    } else {
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    char buf[4096];
    for (;;) {
      // An orderly end does not set errno, so a value left by an earlier call would otherwise be
      // read as a time-out or a reset.
      errno = 0;
      long n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        reply.bytes.append(buf, static_cast<size_t>(n));
        continue;
      }
      int e = ssl ? SSL_get_error(ssl, static_cast<int>(n)) : 0;
      // The receive time-out shows up as EAGAIN on a plain socket and as a wanted read in TLS. It
      // is tested before the reset, and what matches neither, such as recv returning 0, counts as
      // Eof.
      if (errno == EAGAIN || errno == EWOULDBLOCK || e == SSL_ERROR_WANT_READ) {
        reply.end = End::Timeout;
      } else if (errno == ECONNRESET || (ssl && e == SSL_ERROR_SYSCALL)) {
        reply.end = End::Reset;
      } else {
        reply.end = End::Eof;
      }
      ERR_clear_error();
      break;
    }
  }
  // Freeing the TLS object does not close a descriptor given with SSL_set_fd, so the socket is
  // closed separately below.
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
  ::close(fd);
  return reply;
}

// Asks the server to close after the answer, so talk() ends with Eof at once and does not wait for
// its time-out.
const std::string kGet = "GET /hello?a=1&b=x%20y HTTP/1.1\r\nHost: x\r\nX-Mixed-Case: v\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(HttpServerTest, RoutesParsesAndLogsRequests) {
  // Both loopback families run the same script, and the logged peer address must equal the address
  // listened on.
  for (const char* address : {"127.0.0.1", "::1"}) {
    HttpServer server({.address = address});
    ASSERT_TRUE(server.ok()) << server.error();
    server.route("GET", "/hello", [](const Request& r) { return Response::text(200, "hi " + r.queryParam("b")); });
    server.route("POST", "/echo", [](const Request& r) { return Response::text(201, r.body); });

    Reply get = talk(server, kGet);
    // "x%20y" reaches the handler decoded as "x y", so the body "hi x y" has 6 bytes. The answer
    // is compared whole, which pins the order of the headers too.
    EXPECT_EQ(get.bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhi x y");
    EXPECT_EQ(get.end, End::Eof);

    // Two requests on one connection: one length-framed, one chunked; then an unrouted one.
    std::string two =
        "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde"
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n2;ext=1\r\n12\r\n0\r\n\r\n"
        "GET /missing HTTP/1.1\r\nConnection: close\r\n\r\n";
    // All three requests go out in one write, so the server has to find where each ends. The
    // chunks "xyz" and "12" join to "xyz12", 5 bytes, with the extension after the size ignored.
    // Only the last request asks to close.
    Reply posts = talk(server, two);
    EXPECT_NE(posts.bytes.find("201 Created\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nabcde"), std::string::npos);
    EXPECT_NE(posts.bytes.find("Content-Length: 5\r\n\r\nxyz12"), std::string::npos);
    EXPECT_NE(posts.bytes.find("404 Not Found"), std::string::npos);

    // One GET and three requests on the second connection make four. The wait allows for a log
    // entry that appears after the client already has its answer.
    ASSERT_TRUE(server.waitForRequests(4, 1s));
    auto log = server.requests();
    EXPECT_EQ(log[0].path, "/hello");
    // The log keeps the query as it was sent, while queryParam() decodes it.
    EXPECT_EQ(log[0].query, "a=1&b=x%20y");
    EXPECT_EQ(log[0].header("x-mixed-case"), "v");
    EXPECT_EQ(log[0].raw, kGet);
    EXPECT_EQ(log[0].peerAddress, address);
    EXPECT_EQ(log[1].body, "abcde");
    EXPECT_EQ(log[2].body, "xyz12");
    EXPECT_EQ(log[2].connection, log[1].connection);
    // No fifth request is coming, so this checks that the wait gives up and says so.
    EXPECT_FALSE(server.waitForRequests(5, 10ms));
  }
}

TEST(HttpServerTest, RefusesMalformedRequests) {
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "431"},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {"GET / HTTP/1.1\r\nBad\x01Header: 1\r\n\r\n", "400"},
      {"NONSENSE\r\n\r\n", "400"},
  };
  HttpServer server;
  for (const auto& c : cases) {
    Reply r = talk(server, c.request);
    // "HTTP/1.1 " has 9 characters and the status 3, so the first 12 cover both. The failure
    // message is cut to 60 characters because one of the requests carries a header of 70000.
    EXPECT_EQ(r.bytes.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.request.substr(0, 60);
  }
  // A refused request is not counted, though each one was answered.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpServerTest, AHandlerThatThrowsAnswers500AndTheServerGoesOn) {
  HttpServer server;
  // The return type is spelled out because a body that only throws would be deduced as void and
  // not fit a handler.
  server.route("GET", "/throw", [](const Request&) -> Response { throw std::runtime_error("bad input"); });
  server.route("GET", "/ok", [](const Request&) { return Response::text(200, "ok"); });
  Reply thrown = talk(server, "GET /throw HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(thrown.bytes.substr(0, 12), "HTTP/1.1 500");
  // A new connection to the same server shows that the exception ended only the one answer.
  Reply ok = talk(server, "GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ok.bytes.substr(0, 12), "HTTP/1.1 200");
}

TEST(HttpServerTest, FaultScriptsEndAsScripted) {
  using F = Response::Fault;
  // The scripted body is 36 bytes long and the header announces all of them even when fewer
  // follow: the mid-body fault sends 18, exactly half.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n";
  struct Case {
    Response response;
    std::string bytes;  // what the client receives
    End end;
  } cases[] = {
      {Response::withFault(F::Stall), "", End::Timeout},
      {Response::withFault(F::CloseBeforeAnswer), "", End::Eof},
      {Response::withFault(F::CloseAfterHeader), head + "\r\n", End::Eof},
      {Response::withFault(F::CloseMidBody), head + "\r\n0123456789abcdefgh", End::Eof},
      {Response::withFault(F::Reset), "", End::Reset},
      {Response::rawBytes("exact\r\n"), "exact\r\n", End::Eof},
      {[] {
         // Ten bytes in chunks of 4 give sizes 4, 4 and 2, followed by the closing chunk of size
         // 0.
         Response r = Response::text(200, "abcdefghij");
         r.framing = Response::Framing::Chunked;
         r.chunkSize = 4;
         r.closeAfter = true;
         return r;
       }(),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n",
       End::Eof},
  };
  for (bool tls : {false, true}) {
    HttpServer server({.tls = tls});
    for (const auto& c : cases) {
      // The script applies to the next request, so no route is needed, and one server can go
      // through the cases in order.
      server.scriptNext(c.response);
      // The stalled case has to run into the time-out, so the wait is shortened from 2 seconds to
      // 300 ms.
      Reply r = talk(server, "GET / HTTP/1.1\r\n\r\n", 300ms);
      EXPECT_EQ(r.bytes, c.bytes) << "tls " << tls << " fault " << static_cast<int>(c.response.fault);
      // How a reset appears through the TLS library is left open, so over TLS only the received
      // bytes are checked for that case.
      if (!tls || c.end != End::Reset) {
        EXPECT_EQ(r.end, c.end) << "fault " << static_cast<int>(c.response.fault);
      }
    }
    Response garbage = Response::withFault(F::Garbage);
    server.scriptNext(garbage);
    // Only the length of the garbage is pinned, not its content.
    EXPECT_EQ(talk(server, "GET / HTTP/1.1\r\n\r\n").bytes.size(), 26u);
  }
}

TEST(HttpServerTest, DelayHoldsTheAnswerAndStopEndsIt) {
  HttpServer server;
  server.scriptNext(Response::withFault(Response::Fault::None, 100ms));
  // The clock starts before the connection is made, so the measured time covers the whole delay.
  // Only a lower bound is checked, which a slow machine cannot break.
  auto start = std::chrono::steady_clock::now();
  Reply r = talk(server, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_NE(r.bytes.find("200 OK"), std::string::npos);

  // A stalled connection does not keep the server from stopping.
  server.scriptNext(Response::withFault(Response::Fault::Stall));
  // A bare socket is used because talk() would wait for the end itself, and stop() has to be
  // called while the connection is still open.
  int fd = connectTo("127.0.0.1", server.port());
  ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
  // The second request, after the delayed one, must have been read before stop() is called;
  // otherwise the stall might not have begun.
  ASSERT_TRUE(server.waitForRequests(2, 1s));
  server.stop();
  char c;
  // Both an orderly close (0) and a reset (-1) are accepted; what matters is that no data comes.
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

TEST(HttpServerTest, ListenerFaults) {
  HttpServer server;
  // Read while the listener is still open, to have a port that is known to have been in use.
  std::uint16_t port = server.port();
  server.closeListener();
  EXPECT_LT(connectTo("127.0.0.1", port), 0);
  EXPECT_LT(connectTo("127.0.0.1", peers::closedPort()), 0);

  peers::BlackholeListener hole;
  ASSERT_TRUE(hole.ok());
  // Non-blocking, so that connect returns at once and poll below can limit the wait to 200 ms.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(hole.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLOUT, 0};
  // The socket would become writable once connected and would also be reported on an error, so 0
  // means that the connection is still pending.
  EXPECT_EQ(::poll(&p, 1, 200), 0);  // no answer to the SYN
  ::close(fd);
}

TEST(HttpServerTest, TlsServesTheChainForTheTestCA) {
  HttpServer server({.tls = true});
  ASSERT_TRUE(server.ok()) << server.error();
  // The handler answers from the request's own tls flag, so the body shows that the server marks
  // the request as well as encrypting it.
  server.route("GET", "/hello", [](const Request& r) { return Response::text(200, r.tls ? "tls" : "plain"); });
  Reply r = talk(server, kGet);
  EXPECT_NE(r.bytes.find("\r\n\r\ntls"), std::string::npos);
  EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));

  HttpServer selfSigned({.tls = true, .identity = peers::testCerts().selfSignedIdentity()});
  // This certificate does not lead to the test CA that talk() loads, so the handshake fails and
  // the request is never sent.
  EXPECT_EQ(talk(selfSigned, kGet).end, End::ConnectFailed);

  peers::trustTestCA();
}
