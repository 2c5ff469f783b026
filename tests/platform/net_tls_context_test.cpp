// The TLS context over byte buffers, driven over a plain loopback TCP connection to the kit's TLS server:
// the break on server authentication and the caller's verdict, the name check in every mode, the policy's
// anchors without the break, and application bytes that arrive with the end of the handshake.
#include <gtest/gtest.h>

#include "peers/kit/http_server.h"
#include "peers/kit/test_certs.h"
#include "platform/foundation/settings.h"
#include "platform/net/tls_context.h"
#include "platform/security/trust.h"
#include "tests/platform/net_tls_support.h"

namespace platform::net {
namespace {

using tlstest::Tcp;
using tlstest::handshake;

// Trusts the test CA before a test and resets the settings after it, so one test's trust doesn't
// reach the next. The system policy relies on this: it accepts the server's chain because SetUp
// ran.
class TlsContextTest : public ::testing::Test {
 protected:
  void SetUp() override { peers::trustTestCA(); }
  void TearDown() override { settings::reset(); }
  std::unique_ptr<peers::HttpServer> serve(peers::TlsIdentity identity = {}) {
    peers::ServerOptions o;
    o.tls = true;
    o.identity = std::move(identity);
    auto s = std::make_unique<peers::HttpServer>(o);
    s->route("GET", "/", [](const peers::Request&) { return peers::Response::text(200, "hello"); });
    return s;
  }
};

TEST_F(TlsContextTest, TheCallersVerdictDecidesAfterTheBreak) {
  auto server = serve();
  // Each pass needs its own connection and context, since a verdict settles one handshake; the
  // server stays for both.
  for (bool verdict : {true, false}) {
    Tcp tcp(server->port());
    auto tls = TlsClientContext::make({.peerName = "127.0.0.1", .breakOnServerAuth = true, .policy = {}});
    ASSERT_TRUE(tls);
    int breaks = 0;
    // The helper counts a break when the context stops at kTlsPeerAuthCompleted, then hands over
    // the verdict and goes on.
    std::int64_t status = handshake(*tls, tcp, verdict, &breaks);
    EXPECT_EQ(breaks, 1);
    if (!verdict) {
      EXPECT_EQ(status, kTlsPeerNotTrusted);
      continue;
    }
    ASSERT_EQ(status, kTlsSuccess) << tls->statusText(status);
    std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::size_t taken = 0;
    // write() fills the context's outgoing buffer; the request reaches the server with the
    // tcp.send() below.
    ASSERT_EQ(tls->write(reinterpret_cast<const std::uint8_t*>(get.data()), get.size(), taken), kTlsSuccess);
    EXPECT_EQ(taken, get.size());
    tcp.send(tls->takeOutgoing());
    std::string answer;
    // Reads before receiving, because application bytes may already sit in the context from the
    // handshake's last receive. A blocking receive first could wait for bytes that have already
    // come. Bytes are appended before the status is checked, so those that arrive with a close
    // still count.
    for (int i = 0; i < 50 && answer.find("hello") == std::string::npos; ++i) {
      std::uint8_t buf[4096];
      std::size_t n = 0;
      std::int64_t s = tls->read(buf, sizeof buf, n);
      answer.append(reinterpret_cast<char*>(buf), n);
      if (s == kTlsWouldBlock) tls->appendIncoming(tcp.receive());
      if (s == kTlsClosedGraceful) break;
    }
    EXPECT_NE(answer.find("hello"), std::string::npos);
  }
}

TEST_F(TlsContextTest, TheNameIsCheckedWhateverTheVerdict) {
  auto server = serve(peers::testCerts().otherNameIdentity());
  Tcp tcp(server->port());
  auto tls = TlsClientContext::make({.peerName = "localhost", .breakOnServerAuth = true, .policy = {}});
  int breaks = 0;
  EXPECT_EQ(handshake(*tls, tcp, true, &breaks), kTlsBadCertificate);
  EXPECT_EQ(breaks, 0);  // refused before the caller is asked
}

TEST_F(TlsContextTest, WithoutTheBreakThePolicysAnchorsDecide) {
  auto server = serve();
  const auto& certs = peers::testCerts();
  auto pinned = [&](const std::string& pem) {
    return security::TrustPolicy::pinned(security::certificatesFromPem(pem));
  };
  // The third pin is a certificate that didn't issue the server's chain, so the same server is
  // refused.
  for (auto [policy, expected] : {std::pair{security::TrustPolicy::system(), kTlsSuccess},
                                  {pinned(certs.ca.certPem), kTlsSuccess},
                                  {pinned(certs.selfSigned.certPem), kTlsPeerNotTrusted}}) {
    Tcp tcp(server->port());
    auto tls = TlsClientContext::make({.peerName = "127.0.0.1", .breakOnServerAuth = false, .policy = policy});
    ASSERT_TRUE(tls);
    // Without a verdict the helper returns kTlsPeerAuthCompleted at a break, so an unwanted break
    // would fail this comparison too.
    EXPECT_EQ(handshake(*tls, tcp, std::nullopt), expected);
  }
}

}  // namespace
}  // namespace platform::net
