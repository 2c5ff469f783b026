// The small socket interface the Korvanet cellular transport drives (KQFHTTPOperation): connect, write, read,
// disconnect, with events reported to one delegate. Three sockets share it: a blocking BSD socket bound to the
// cellular interface, TLS over that socket, and a connection on a serial queue that requires the cellular
// interface. KQFBufferSocket gives the BSD and TLS sockets their 4096-byte read buffer.
//
// Blocking sockets work on the thread that calls them. Calls made from inside one of their events (the
// delegate asking for the next read) run after that event returns, so an exchange is a loop on the calling
// thread, never a recursion per read. Every blocking step ends at the socket's deadline.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/async_socket.h"

namespace korvanet {

class KQFSocket;

// Codes the sockets report themselves (besides the system's error numbers and the TLS statuses).
inline constexpr std::int64_t kKQFSocketNoCellularFamily = 65;  // "cellular ip types didn't support dns results"
inline constexpr std::int64_t kKQFSocketNoUsableAddress = -90;  // no resolved address of a usable family
inline constexpr std::int64_t kKQFSocketTrustRefused = -1012;   // "authentication of https cert is failed"
inline constexpr const char* kKQFSocketTrustRefusedText = "authentication of https cert is failed";

// The trust object a TLS socket asks about: the server's chain (DER, leaf first) and the name it must carry.
using KQFServerTrust = platform::net::PeerTrust;

// The socket's events. Each member is optional: an unset one is an event the delegate does not take. A socket
// that asks shouldVerifyServerTrust waits for the answer; without that member the handshake stays waiting.
struct KQSocketDelegate {
  std::function<void(KQFSocket&, const std::string& ipType)> didConnectThroughIPType;  // "ipv4", "ipv6", "unKnown"
  std::function<void(KQFSocket&)> didWriteComplete;
  std::function<void(KQFSocket&, const platform::Bytes& data)> didReadData;
  std::function<void(KQFSocket&, const platform::Error& error)> didOccurError;
  std::function<void(KQFSocket&)> didClose;
  std::function<void(KQFSocket&, const KQFServerTrust& trust, std::function<void(bool)> authResult)>
      shouldVerifyServerTrust;
};

class KQFSocket : public std::enable_shared_from_this<KQFSocket> {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread. The base socket does nothing.
  static std::shared_ptr<KQFSocket> socketWithHost(std::string host, std::string port);
  KQFSocket(std::string host, std::string port);
  virtual ~KQFSocket() = default;
  KQFSocket(const KQFSocket&) = delete;
  KQFSocket& operator=(const KQFSocket&) = delete;

  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }

  // Set before connect.
  bool useCellular = false;      // leave only through the cellular interface
  bool wifiwwanNetwork = false;  // BSD: a failed cellular binding is an error instead of an unbound socket
  virtual bool hasUseTLS() const { return false; }  // the socket has the useTLS switch
  virtual void setUseTLS(bool) {}
  // The delegate, held weakly: once it is gone, no event reaches it.
  void setSocketDelegate(std::weak_ptr<KQSocketDelegate> delegate) { delegate_ = std::move(delegate); }
  // The latest moment any connect, read or write may block until (none: the system's own time-outs).
  void setDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Exactly one of connected, error or closed follows connect; write complete once the whole data is out.
  virtual void connect() {}
  virtual void writeData(platform::Bytes data) { (void)data; }
  virtual void readData() {}
  // On the thread that owns the exchange: ends the connection and frees it.
  virtual void disconnect() {}
  // Any thread: stops the connection's I/O so that a blocked call returns; the owner still disconnects.
  virtual void abort() {}

  // "<class name>Domain".
  virtual const char* className() const { return "KQFSocket"; }
  platform::Error errorWithCode(std::int64_t code, std::string description) const;
  static platform::Error errorInDomain(std::string domain, std::int64_t code, std::string description);
  static platform::Error errorInClass(std::string_view className, std::int64_t code, std::string description);

 protected:
  // The events, each forwarded when the delegate takes it.
  void socketDelegateDidConnectToIPType(const std::string& ipType);
  void socketDelegateDidWriteData();
  void socketDelegateDidReadData(const platform::Bytes& data);
  void socketDelegateDidOccurError(const platform::Error& error);
  void socketDelegateDidClose();
  void socketDelegateShouldVerifyTrust(const KQFServerTrust& trust, std::function<void(bool)> authResult);
  // Whether the delegate takes write completions (a socket may then leave them unreported).
  bool delegateTakesWrites() const;

  // Runs `work` now, or, when the calling thread is inside a socket's work already, right after that work
  // returns (in order). Blocking sockets put every entry point through it.
  static void perform(std::function<void()> work);

 private:
  std::string host_, port_;
  std::weak_ptr<KQSocketDelegate> delegate_;
  std::optional<Clock::time_point> deadline_;
};

// A socket with its own read buffer of 4096 bytes: each read writes at the fill position and asks for at most
// the space left; when the buffer is full it starts again from the beginning.
class KQFBufferSocket : public KQFSocket {
 public:
  static constexpr std::size_t readBufferTotalLength = 4096;
  using KQFSocket::KQFSocket;
  const char* className() const override { return "KQFBufferSocket"; }

 protected:
  std::size_t readBufferAvailableLength() const { return readBufferTotalLength - fill_; }
  std::uint8_t* readBufferPointer() { return readBuffer_.data() + fill_; }
  void fillBufferWithBytesLength(std::size_t length);
  void resetBufferIfNeeded();
  void resetBuffer() { fill_ = 0; }

 private:
  std::array<std::uint8_t, readBufferTotalLength> readBuffer_{};
  std::size_t fill_ = 0;
};

}  // namespace korvanet
