// The asynchronous TCP client socket with TLS upgrade that the carrier clients drive over the cellular
// interface: queued reads (to a terminator, to a length, whatever arrives) and writes with tags and time-outs,
// a TLS upgrade queued behind earlier reads and writes, and events delivered on the owner's queue.
// Built on asio (one shared I/O thread) and OpenSSL (memory BIOs, so the trust question can wait for the owner).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/security/trust.h"

namespace platform::net {

// Errors the socket reports itself. Connection failures of the system (refused, unreachable, binding) come as
// kPOSIXErrorDomain errors with the system's errno and text instead; TLS failures as kOSStatusErrorDomain.
inline constexpr const char* kAsyncSocketErrorDomain = "AsyncSocketErrorDomain";

enum class AsyncSocketError : std::int64_t {
  NoError = 0,         // never reported
  BadConfig = 1,       // the call does not fit the socket's state (connect twice)
  BadParam = 2,        // an invalid argument (empty host, port 0)
  ConnectTimeout = 3,  // "Attempt to connect to host timed out": resolution and connect took longer than allowed
  ReadTimeout = 4,     // "Read operation timed out"
  WriteTimeout = 5,    // "Write operation timed out"
  ReadMaxedOut = 6,    // "Read operation reached set maximum length": no terminator within the maximum
  Closed = 7,          // "Socket closed by remote peer"
  Other = 8,           // anything else; name resolution failure: "nodename nor servname provided, or not known"
};

// TLS failures (kOSStatusErrorDomain).
inline constexpr std::int64_t kTlsPeerNotTrusted = -9807;  // chain or name refused (policy or the delegate)
inline constexpr std::int64_t kTlsHandshakeFailed = -9806;  // the handshake broke off for another reason

// Time-out value meaning "none".
inline constexpr double kNoTimeout = -1;

// The most plain bytes the socket reads ahead of its reads. A read that cannot complete within it (a length
// above it, or a terminator not found within it) ends the connection with ReadMaxedOut.
inline constexpr std::size_t kMaxReadAhead = 4 * 1024 * 1024;

class AsyncSocket;

// What the delegate gets to judge a peer: its chain as sent (DER, leaf first) and the name it must carry.
struct PeerTrust {
  std::vector<Bytes> chain;
  std::string peerName;
};

// The socket's events. Each runs on the delegate queue, one at a time per socket and in order, also on a
// concurrent queue. An unset member is an event the delegate does not take. The delegate is held weakly:
// once it is gone (or detached), no event reaches it. The socket may be disconnected or released from
// inside any of them.
struct AsyncSocketDelegate {
  // Once per connection, after the TCP connect: the peer's numeric address and port.
  std::function<void(AsyncSocket&, const std::string& host, std::uint16_t port)> didConnect;
  // Once per TLS upgrade with manual trust evaluation. `completion(true)` accepts, `false` refuses; it may be
  // called later from any thread; only its first call counts. The handshake waits for it. Unset: refused.
  std::function<void(AsyncSocket&, const PeerTrust& trust, std::function<void(bool)> completion)> didReceiveTrust;
  // Once per TLS upgrade, when the handshake completed.
  std::function<void(AsyncSocket&)> didSecure;
  // Once per completed read.
  std::function<void(AsyncSocket&, const Bytes& data, long tag)> didRead;
  // Once per completed write (every byte handed to the system).
  std::function<void(AsyncSocket&, long tag)> didWrite;
  // Exactly once per accepted connect(): with no error after disconnect(), else with the failure. Pending
  // reads and writes are dropped. Not delivered once the socket is released.
  std::function<void(AsyncSocket&, const std::optional<Error>& error)> didDisconnect;
};

struct TlsSettings {
  std::string peerName;                 // SNI and the name (or IP address) the certificate must carry
  bool manualTrustEvaluation = false;   // ask the delegate (didReceiveTrust) instead of the policy
  security::TrustPolicy policy;         // default evaluation: chain to the policy's anchors, name checked
  // Seconds from the start of the handshake to its end (the trust question included); 0: the time-out given to
  // connect(); < 0: none. Past it the connection ends with ConnectTimeout.
  double handshakeTimeout = 0;
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
 public:
  struct Core;

  // Any thread. A socket whose connections are bound to the interface with index `interfaceIndex`
  // (0: no binding; a binding that fails fails the connect). Events run on `delegateQueue`.
  static std::shared_ptr<AsyncSocket> make(std::weak_ptr<AsyncSocketDelegate> delegate,
                                           std::shared_ptr<dispatch::Queue> delegateQueue,
                                           unsigned interfaceIndex = 0);
  // The same with a queue that outlives the socket (mainQueue(), globalQueue()).
  static std::shared_ptr<AsyncSocket> make(std::weak_ptr<AsyncSocketDelegate> delegate, dispatch::Queue& delegateQueue,
                                           unsigned interfaceIndex = 0);
  // Closes the connection; no further event is delivered.
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Any thread. Replaces the delegate; an empty pointer detaches it (later events are dropped).
  void setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate);

  // Any thread. Resolves `host` (name or IPv4/IPv6 literal, brackets allowed) without blocking and connects
  // to the first address that answers, within `timeout` seconds (<= 0: none) for resolution and connect
  // together. Nothing when started (didConnect or didDisconnect follows); BadParam / BadConfig errors at once.
  std::optional<Error> connect(std::string host, std::uint16_t port, double timeout = kNoTimeout);

  // Any thread. Upgrades to TLS once every read and write queued before it has completed; reads and writes
  // queued after it wait for the handshake, which has a deadline of its own (TlsSettings::handshakeTimeout).
  // Plain bytes buffered but unread when the handshake starts are discarded. A second call is ignored.
  void startTLS(TlsSettings settings);

  // Any thread. Queues a write; didWrite(tag) when sent. `timeout` seconds from when it starts (<= 0: none).
  void write(Bytes data, double timeout, long tag);
  void write(std::string_view text, double timeout, long tag);

  // Any thread. Queued reads, served in order; `timeout` counts from when the read becomes the current one.
  // The data up to and including `terminator`; the rest stays buffered. `maxLength` (0: none) bounds the
  // returned data: no terminator within it (or within kMaxReadAhead) ends the connection with ReadMaxedOut.
  // False (nothing queued) for an empty terminator or a maxLength shorter than the terminator.
  bool readToData(Bytes terminator, double timeout, long tag, std::size_t maxLength = 0);
  bool readToData(std::string_view terminator, double timeout, long tag, std::size_t maxLength = 0);
  // Exactly `length` bytes (false for 0). Above kMaxReadAhead the connection ends with ReadMaxedOut.
  bool readToLength(std::size_t length, double timeout, long tag);
  // Whatever is buffered or arrives next (at least one byte).
  bool read(double timeout, long tag);

  // Any thread, also from inside an event. Closes at once: queued events other than didDisconnect are
  // dropped, and didDisconnect follows with no error (only when a connect() was accepted and had not ended).
  void disconnect();

  // Any thread; a snapshot.
  bool isConnected() const;
  bool isSecure() const;
  std::string connectedHost() const;  // numeric address, empty when not connected
  std::uint16_t connectedPort() const;
  std::uint16_t localPort() const;
  unsigned interfaceIndex() const;

  // The text of an error the socket reports itself.
  static std::string errorText(AsyncSocketError code);
  static Error makeError(AsyncSocketError code);

 private:
  AsyncSocket() = default;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::net
