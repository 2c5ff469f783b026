// The TLS 1.2 floor of every transport (the URL session, the socket's TLS upgrade and the TLS context over
// byte buffers), set in their own code.
// This binary runs under a permissive OpenSSL configuration (TLS 1.0 and security level 0 allowed, written
// by the build next to the binary), so nothing but the transports' own floor refuses a peer that speaks TLS
// 1.1 at most. A bare OpenSSL client shows that the configuration really lets TLS 1.1 through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "peers/kit/test_certs.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session.h"
#include "platform/security/trust.h"
#include "platform/net/tls_context.h"
#include "tests/platform/net_socket_support.h"
#include "tests/platform/net_tls_support.h"
#include "tests/platform/net_url_session_support.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Before anything in the process loads OpenSSL's configuration.
const bool kPermissiveConfig = ::setenv("OPENSSL_CONF", TESSEL_PERMISSIVE_OPENSSL_CONF, 1) == 0;

// A TLS server on 127.0.0.1 that speaks TLS 1.0 up to `maxVersion` at security level 0 and answers every
// connection's request with "ok". It presents the test leaf without its intermediate.
class OldTlsPeer {
 public:
  explicit OldTlsPeer(int maxVersion) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up early gives EPIPE, no signal
    const auto& certs = peers::testCerts();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT@SECLEVEL=0");
    ok_ = SSL_CTX_use_certificate_file(ctx_, certs.leaf.certFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, certs.leaf.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok_ = ok_ && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 8) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OldTlsPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/t"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[1024];
        int n = 0;
        while (request.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
          request.append(buf, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The version a bare OpenSSL client (the configuration's defaults, no floor of its own) settles on; 0: none.
int bareClientVersion(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int version = 0;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_set_fd(ssl, fd) == 1 &&
      SSL_connect(ssl) == 1) {
    version = SSL_version(ssl);
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return version;
}

TEST(TlsFloor, EveryTransportRefusesAPeerBelowTls12) {
  ASSERT_TRUE(kPermissiveConfig);
  // The peer sends no intermediate: pinning it is enough (pinned anchors allow partial chains).
  const auto pinned = security::TrustPolicy::pinned(security::certificatesFromPem(peers::testCerts().intermediate.certPem));
  const std::string handshakeFailed =
      "disconnect " + std::string(kOSStatusErrorDomain) + " " + std::to_string(kTlsHandshakeFailed);
  struct Case {
    const char* name;
    int peerMaxVersion;
    bool accepted;
  } cases[] = {
      {"TLS 1.1 at most", TLS1_1_VERSION, false},
      {"TLS 1.2 allowed", TLS1_2_VERSION, true},
  };
  auto queue = dispatch::makeSerialQueue("test.tls-floor");
  for (const auto& c : cases) {
    OldTlsPeer peer(c.peerMaxVersion);
    ASSERT_TRUE(peer.ok()) << c.name;
    // Without a floor of its own a client gets the peer's highest version: the configuration allows it.
    EXPECT_EQ(bareClientVersion(peer.port()), c.peerMaxVersion) << c.name;

    URLSessionConfiguration config;
    config.trust = pinned;
    sessiontest::Outcome out;
    URLSession::make(config, nullptr, queue)->dataTask(URLRequest(peer.url(), 5), out.handler())->resume();
    ASSERT_TRUE(out.wait(10s)) << c.name;
    EXPECT_EQ(out.code(), c.accepted ? 0 : kURLErrorSecureConnectionFailed)
        << c.name << ": " << (out.error ? out.error->description : "");
    EXPECT_EQ(out.text(), c.accepted ? "ok" : "") << c.name;

    sockettest::Recorder rec;
    rec.onRead = [](AsyncSocket& s, long) { s.disconnect(); };
    auto sock = AsyncSocket::make(rec.delegate, queue);
    ASSERT_FALSE(sock->connect("127.0.0.1", peer.port(), 5)) << c.name;
    sock->startTLS({.peerName = "127.0.0.1", .policy = pinned});
    sock->write(std::string("GET /t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 5, 1);
    sock->readToData("\r\n", 5, 2);
    ASSERT_TRUE(rec.waitDisconnect()) << c.name;
    const std::vector<std::string> expected =
        c.accepted ? std::vector<std::string>{"connect", "secure", "write 1", "read 2: HTTP/1.1 200 OK\r\n", "disconnect"}
                   : std::vector<std::string>{"connect", handshakeFailed};
    EXPECT_EQ(rec.lines(), expected) << c.name;

    tlstest::Tcp tcp(peer.port());
    auto tls = TlsClientContext::make({.peerName = "127.0.0.1", .policy = pinned});
    ASSERT_TRUE(tls) << c.name;
    EXPECT_EQ(tlstest::handshake(*tls, tcp, std::nullopt), c.accepted ? kTlsSuccess : kTlsProtocolError) << c.name;
  }
}

}  // namespace
}  // namespace platform::net
