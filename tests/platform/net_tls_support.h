// Driving a TLS context over a plain loopback TCP connection, for the tests of the context itself and of the
// TLS floor: a blocking connection and a handshake loop that moves the bytes between the two.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "platform/net/tls_context.h"

namespace tlstest {

using platform::Bytes;
using platform::net::TlsClientContext;

// A blocking TCP connection to 127.0.0.1:port.
struct Tcp {
  int fd = -1;
  explicit Tcp(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Tcp() {
    if (fd >= 0) ::close(fd);
  }
  void send(const Bytes& b) const { (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
  Bytes receive() const {
    std::uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
};

// Drives the handshake; `verdict` answers a break. The last status.
inline std::int64_t handshake(TlsClientContext& tls, const Tcp& tcp, std::optional<bool> verdict, int* breaks = nullptr) {
  for (int step = 0; step < 100; ++step) {
    std::int64_t s = tls.handshake();
    if (tls.hasOutgoing()) tcp.send(tls.takeOutgoing());
    if (s == platform::net::kTlsWouldBlock) {
      Bytes in = tcp.receive();
      if (in.empty()) return platform::net::kTlsClosedAbort;
      tls.appendIncoming(in);
      continue;
    }
    if (s == platform::net::kTlsPeerAuthCompleted && verdict) {
      if (breaks) ++*breaks;
      EXPECT_TRUE(tls.copyPeerTrust().has_value());
      tls.setPeerTrusted(*verdict);
      continue;
    }
    return s;
  }
  return platform::net::kTlsProtocolError;
}

}  // namespace tlstest
