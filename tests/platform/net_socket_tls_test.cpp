// The asynchronous socket's TLS upgrade against the peers kit: queued behind earlier reads and writes, the
// default trust checking chain and name, and the delegate's trust answer given later from another thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "peers/kit/connections.h"
#include "peers/kit/http_server.h"
#include "peers/kit/test_certs.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/security/trust.h"
#include "tests/platform/net_socket_support.h"

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::Response;
using platform::net::AsyncSocket;
using platform::net::TlsSettings;
using sockettest::Recorder;

namespace {

const std::string kRequest = "GET /x HTTP/1.1\r\nHost: test\r\n\r\n";
const std::string kNotTrusted = "disconnect " + std::string(platform::kOSStatusErrorDomain) + " " +
                                std::to_string(platform::net::kTlsPeerNotTrusted);

class AsyncSocketTlsTest : public ::testing::Test {
 protected:
  void SetUp() override { peers::trustTestCA(); }
  void TearDown() override { platform::settings::set("ca_file", platform::Value()); }

  // Connects, upgrades and asks for the answer's status line, all queued at once.
  std::shared_ptr<AsyncSocket> start(Recorder& rec, const HttpServer& server, const std::string& host,
                                     TlsSettings settings) {
    auto sock = AsyncSocket::make(rec.delegate, queue_);
    EXPECT_FALSE(sock->connect(host, server.port(), 2));
    sock->startTLS(std::move(settings));
    sock->write(kRequest, 2, 1);
    sock->readToData("\r\n", 2, 2);
    return sock;
  }

  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::makeSerialQueue("test.tls");
};

}  // namespace

TEST_F(AsyncSocketTlsTest, UpgradeFollowsEarlierReadsAndWrites) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    HttpServer server({.address = address, .tls = true});
    server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
    Recorder rec;
    rec.onRead = [](AsyncSocket& s, long tag) {
      if (tag == 4) s.disconnect();
    };
    auto sock = start(rec, server, address, {});  // the peer name defaults to the host connected to
    sock->readToData("\r\n\r\n", 2, 3);
    sock->readToLength(11, 2, 4);
    ASSERT_TRUE(rec.waitDisconnect()) << address;
    std::vector<std::string> expected = {
        "connect", "secure", "write 1", "read 2: HTTP/1.1 200 OK\r\n",
        "read 3: Content-Type: text/plain\r\nContent-Length: 11\r\n\r\n", "read 4: hello world", "disconnect"};
    EXPECT_EQ(rec.lines(), expected) << address;
    EXPECT_TRUE(server.lastRequest().tls);
  }
}

TEST_F(AsyncSocketTlsTest, DefaultTrustRefusesWrongNameUntrustedAndExpired) {
  const auto& certs = peers::testCerts();
  struct Case {
    const char* name;
    peers::TlsIdentity identity;
    std::string peerName;
  } cases[] = {
      {"other name", certs.otherNameIdentity(), "localhost"},
      {"asked for another name", certs.leafIdentity(), "other.invalid"},
      {"self-signed", certs.selfSignedIdentity(), "localhost"},
      {"expired", certs.expiredIdentity(), "localhost"},
  };
  for (const auto& c : cases) {
    HttpServer server({.tls = true, .identity = c.identity});
    Recorder rec;
    auto sock = start(rec, server, "127.0.0.1", {.peerName = c.peerName});
    ASSERT_TRUE(rec.waitDisconnect()) << c.name;
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", kNotTrusted})) << c.name;
    EXPECT_EQ(server.requestCount(), 0u) << c.name;
  }
  // A name that cannot be checked (it holds a NUL) ends the connection before the handshake.
  HttpServer server({.tls = true});
  Recorder rec;
  auto sock = start(rec, server, "127.0.0.1", {.peerName = std::string("localhost\0.other.invalid", 24)});
  ASSERT_TRUE(rec.waitDisconnect());
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "disconnect " + std::string(platform::kOSStatusErrorDomain) +
                                                                  " " + std::to_string(platform::security::kTrustParam)}));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(AsyncSocketTlsTest, DelegateAnswersTheTrustQuestionLater) {
  const auto& certs = peers::testCerts();
  struct Case {
    peers::TlsIdentity identity;
    std::vector<std::string> expected;
    std::size_t chainLength;
  } cases[] = {
      {certs.leafIdentity(), {"connect", "trust", "secure", "write 1", "read 2: HTTP/1.1 200 OK\r\n", "disconnect"}, 2},
      {certs.selfSignedIdentity(), {"connect", "trust", kNotTrusted}, 1},
  };
  for (const auto& c : cases) {
    HttpServer server({.tls = true, .identity = c.identity});
    server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
    Recorder rec;
    std::vector<std::thread> answerers;
    std::size_t chainLength = 0;
    rec.delegate->didReceiveTrust = [&](AsyncSocket&, const platform::net::PeerTrust& trust,
                                        std::function<void(bool)> completion) {
      rec.add("trust");
      chainLength = trust.chain.size();
      // Evaluated off the delegate queue, as the carrier clients do, and answered from there.
      answerers.emplace_back([trust, completion] {
        bool ok = !platform::security::evaluateTrust(trust.chain, trust.peerName, {});
        completion(ok);
        completion(!ok);  // only the first answer counts
      });
    };
    rec.onRead = [](AsyncSocket& s, long) { s.disconnect(); };
    auto sock = start(rec, server, "127.0.0.1", {.peerName = "localhost", .manualTrustEvaluation = true});
    ASSERT_TRUE(rec.waitDisconnect());
    EXPECT_EQ(rec.lines(), c.expected) << (rec.error ? rec.error->description : "");
    EXPECT_EQ(chainLength, c.chainLength);
    for (auto& t : answerers) t.join();
  }
}

TEST_F(AsyncSocketTlsTest, PeerThatRefusesOrStallsTheHandshake) {
  const std::string timedOut = "disconnect AsyncSocketErrorDomain 3";
  struct Case {
    const char* name;
    peers::ConnectionFault fault;
    double connectTimeout;
    double handshakeTimeout;
    std::vector<std::string> expected;  // empty: still handshaking after 300 ms
  } cases[] = {
      {"closed", peers::ConnectionFault::CloseOnAccept, 2, 0, {"connect", "disconnect AsyncSocketErrorDomain 7"}},
      // The handshake's deadline: the connect time-out unless it has its own.
      {"stalled, connect time-out", peers::ConnectionFault::StallOnAccept, 0.2, 0, {"connect", timedOut}},
      {"stalled, own time-out", peers::ConnectionFault::StallOnAccept, platform::net::kNoTimeout, 0.2,
       {"connect", timedOut}},
      {"stalled, no time-out", peers::ConnectionFault::StallOnAccept, 0.2, platform::net::kNoTimeout, {}},
  };
  for (const auto& c : cases) {
    HttpServer server({.tls = true});
    server.setConnectionFault(c.fault);
    Recorder rec;
    auto sock = AsyncSocket::make(rec.delegate, queue_);
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), c.connectTimeout));
    sock->startTLS({.peerName = "localhost", .handshakeTimeout = c.handshakeTimeout});
    sock->readToData("\r\n", 0.1, 2);  // reads queued after the upgrade start their clocks once it is done
    if (c.expected.empty()) {
      ASSERT_TRUE(server.waitForConnections(1));
      ASSERT_FALSE(rec.waitDisconnect(300ms)) << c.name;
      sock->disconnect();  // the owner's own deadline
      ASSERT_TRUE(rec.waitDisconnect());
      EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "disconnect"}));
      continue;
    }
    ASSERT_TRUE(rec.waitDisconnect(2s)) << c.name;
    EXPECT_EQ(rec.lines(), c.expected) << c.name;
  }
}

// Plain bytes that came before the upgrade and that nobody read are gone once the connection is secure: the
// first protected read gets the server's own answer, not them.
TEST_F(AsyncSocketTlsTest, PlainBytesUnreadBeforeTheUpgradeNeverPassForProtectedData) {
  HttpServer server({.tls = true});
  server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
  std::uint16_t port = 0;
  const int listener = peers::listenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
  // Sends a plain line first, then relays both ways until one side closes (or all is quiet for 3 s).
  std::thread relay([&] {
    int client = ::accept(listener, nullptr, nullptr);
    ::send(client, "PLAIN 999 injected\r\n", 20, MSG_NOSIGNAL);
    const int upstream = peers::connectToLoopback(server.port());
    char buf[16384];
    for (bool open = true; open;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, 3000) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) open = false;
        else ::send(i == 0 ? upstream : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    }
    ::close(client);
    ::close(upstream);
  });
  Recorder rec;
  rec.onRead = [](AsyncSocket& s, long) { s.disconnect(); };
  auto sock = AsyncSocket::make(rec.delegate, queue_);
  ASSERT_FALSE(sock->connect("127.0.0.1", port, 2));
  ASSERT_TRUE(rec.waitLines(1));
  std::this_thread::sleep_for(150ms);  // the plain line has arrived, and no read waits for it
  sock->startTLS({.peerName = "localhost"});
  sock->write(kRequest, 2, 1);
  sock->readToData("\r\n", 2, 2);
  EXPECT_TRUE(rec.waitDisconnect());
  relay.join();
  ::close(listener);
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "secure", "write 1", "read 2: HTTP/1.1 200 OK\r\n",
                                                   "disconnect"}));
}

// While the trust question waits, the socket reads no more than its read-ahead from the peer: a relay that
// appends a flood to the server's first flight gets only so far before the socket stops reading.
TEST_F(AsyncSocketTlsTest, TrustWaitReadsAheadNoMoreThanTheCap) {
  HttpServer server({.tls = true});
  std::uint16_t port = 0;
  const int listener = peers::listenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
  const std::size_t flood = 16 * platform::net::kMaxReadAhead;
  std::atomic<std::size_t> flooded{0};
  std::atomic<bool> done{false};
  std::thread relay([&] {
    int client = ::accept(listener, nullptr, nullptr);
    const int upstream = peers::connectToLoopback(server.port());
    // Relays both ways until the server has been quiet for 200 ms (its first flight, certificate included).
    char buf[16384];
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, 200) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        ::send(i == 0 ? upstream : client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    }
    // Then the flood, until it is all sent or the socket has taken nothing for 500 ms.
    std::string junk(65536, 'x');
    while (flooded < flood) {
      pollfd out = {client, POLLOUT, 0};
      if (::poll(&out, 1, 500) <= 0) break;
      ssize_t n = ::send(client, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) flooded += static_cast<std::size_t>(n);
    }
    done = true;
    ::close(client);
    ::close(upstream);
  });
  Recorder rec;
  std::function<void(bool)> held;
  rec.delegate->didReceiveTrust = [&](AsyncSocket&, const platform::net::PeerTrust&, std::function<void(bool)> c) {
    held = std::move(c);
    rec.add("trust");
  };
  auto sock = AsyncSocket::make(rec.delegate, queue_);
  ASSERT_FALSE(sock->connect("127.0.0.1", port, 2));
  sock->startTLS({.peerName = "localhost", .manualTrustEvaluation = true, .handshakeTimeout = 30});
  ASSERT_TRUE(rec.waitLines(2));
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
  relay.join();
  ::close(listener);
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "trust"}));
  // The cap plus what the two kernels' buffers hold; without the cap the socket swallows the whole flood.
  EXPECT_LT(flooded.load(), flood / 2);
  sock->disconnect();
  ASSERT_TRUE(rec.waitDisconnect());
  queue_->sync([&] { held = nullptr; });
}
