// The asynchronous socket's TLS upgrade against the peers kit: queued behind earlier reads and writes, the
// default trust checking chain and name, and the delegate's trust answer given later from another thread.
#include <gtest/gtest.h>

#include <thread>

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
  for (auto fault : {peers::ConnectionFault::CloseOnAccept, peers::ConnectionFault::StallOnAccept}) {
    HttpServer server({.tls = true});
    server.setConnectionFault(fault);
    Recorder rec;
    auto sock = AsyncSocket::make(rec.delegate, queue_);
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
    sock->startTLS({.peerName = "localhost"});
    sock->readToData("\r\n", 0.1, 2);
    if (fault == peers::ConnectionFault::CloseOnAccept) {
      ASSERT_TRUE(rec.waitDisconnect());
      EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "disconnect AsyncSocketErrorDomain 7"}));
      continue;
    }
    // The handshake has no time-out of its own (reads queued after it start their clocks once it is done):
    // the owner's deadline ends it, and the disconnect then carries no error.
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_FALSE(rec.waitDisconnect(200ms));
    sock->disconnect();
    ASSERT_TRUE(rec.waitDisconnect());
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "disconnect"}));
  }
}
