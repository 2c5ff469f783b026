// A client TLS connection over byte buffers, the role of the platform's SecureTransport context: the caller
// moves the encrypted bytes between the context and its own socket (appendIncoming / takeOutgoing) and drives
// handshake, read and write, each of which answers a status at once instead of blocking. With
// breakOnServerAuth the handshake stops when the server's chain has arrived (kTlsPeerAuthCompleted) so the
// caller can judge the chain itself; the next handshake() carries on with its verdict (OpenSSL's resumable
// verification). The verify mode is always "verify the peer", SNI is sent for a DNS name, and the certificate
// must carry the peer name in every mode, the caller's verdict included.
// One thread at a time per context (it is not locked); different contexts are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/async_socket.h"
#include "platform/security/trust.h"

namespace platform::net {

// Statuses (the platform's TLS status numbers). Failures other than these come as kTlsProtocolError.
inline constexpr std::int64_t kTlsSuccess = 0;
inline constexpr std::int64_t kTlsProtocolError = -9800;     // errSSLProtocol: the peer broke the protocol
inline constexpr std::int64_t kTlsWouldBlock = -9803;        // needs more incoming bytes (or outgoing drained)
inline constexpr std::int64_t kTlsClosedGraceful = -9805;    // the peer closed the TLS session
inline constexpr std::int64_t kTlsClosedAbort = -9806;       // the stream ended inside a record or handshake
inline constexpr std::int64_t kTlsBadCertificate = -9808;    // the certificate does not carry the peer name
inline constexpr std::int64_t kTlsPeerAuthCompleted = -9841; // breakOnServerAuth: judge the peer now
inline constexpr std::int64_t kTlsBadParam = -50;            // a call that does not fit the context's state
// Trust refused by the caller's verdict or the policy: kTlsPeerNotTrusted (-9807, async_socket.h).

class TlsClientContext {
 public:
  struct Options {
    std::string peerName;            // SNI and the name (or IP address) the certificate must carry
    bool breakOnServerAuth = false;  // stop at kTlsPeerAuthCompleted for the caller's verdict
    security::TrustPolicy policy;    // without the break: the chain must lead to these anchors
  };

  // A context ready for its first handshake(); nothing (and `error`) when it can't be set up.
  static std::unique_ptr<TlsClientContext> make(Options options, Error* error = nullptr);
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  // Bytes received from the peer; they wait inside until a handshake or read consumes them (none is lost,
  // also when application data arrives with the end of the handshake).
  void appendIncoming(const std::uint8_t* data, std::size_t size);
  void appendIncoming(const Bytes& data) { appendIncoming(data.data(), data.size()); }
  // Bytes to send to the peer, taken out of the context (empty when none).
  Bytes takeOutgoing();
  bool hasOutgoing() const;

  // One more step of the handshake: kTlsSuccess when it completed, kTlsWouldBlock, kTlsPeerAuthCompleted,
  // kTlsClosedGraceful, or a failure status.
  std::int64_t handshake();
  bool handshakeFinished() const;
  // The server's chain and the peer name, once it arrived (after kTlsPeerAuthCompleted, or later).
  std::optional<PeerTrust> copyPeerTrust() const;
  // The verdict on the chain after kTlsPeerAuthCompleted; the next handshake() acts on it (refused:
  // kTlsPeerNotTrusted). A verdict without a pending break is ignored.
  void setPeerTrusted(bool trusted);

  // After the handshake. Encrypts `size` bytes; `processed` says how many were taken. kTlsSuccess, or a status.
  std::int64_t write(const std::uint8_t* data, std::size_t size, std::size_t& processed);
  // Decrypts up to `capacity` bytes into `out`; `processed` says how many. kTlsSuccess when some came out,
  // kTlsWouldBlock when more incoming bytes are needed, kTlsClosedGraceful, or a failure status.
  std::int64_t read(std::uint8_t* out, std::size_t capacity, std::size_t& processed);
  // Sends close_notify (its bytes then wait in takeOutgoing()).
  void close();

  // The platform's message for a status ("TLS record would block", ...), with OpenSSL's reason when known.
  std::string statusText(std::int64_t status) const;

  struct State;

 private:
  TlsClientContext() = default;
  std::unique_ptr<State> state_;
};

}  // namespace platform::net
