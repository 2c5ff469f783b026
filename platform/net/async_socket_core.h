// The shared state of one asynchronous socket, internal to the socket's sources. The handle (async_socket.cpp)
// posts every call to the one I/O thread; the state's jobs are split by file: events to the delegate
// (async_socket_events.cpp), connecting and ending (async_socket_connect.cpp), reads, writes and the raw byte
// streams (async_socket_io.cpp), and the TLS upgrade (async_socket_tls.cpp).
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/async_socket.h"

namespace platform::net {
namespace detail {

// Bytes buffered ahead of the reads (plain, or raw while the handshake waits for the trust answer); the
// socket stops reading from the peer beyond it.
constexpr std::size_t kMaxBuffered = kMaxReadAhead;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr const char* kResolveFailedText = "nodename nor servname provided, or not known";

// The one I/O thread every socket shares. Never destroyed: sockets may still be closing at exit.
asio::io_context& ioContext();

Error withText(std::string domain, std::int64_t code, std::string text, Value info = Value::object());
Error posixError(const asio::error_code& ec);
Error posixError(int err);
std::chrono::steady_clock::duration toDuration(double seconds);
std::string opensslErrorText();
Bytes derOf(X509* cert);

}  // namespace detail

struct AsyncSocket::Core : std::enable_shared_from_this<Core> {
  struct Event {
    enum class Kind { Connected, Trust, Secure, Read, Written, Disconnected } kind;
    std::string host;
    std::uint16_t port = 0;
    Bytes data;
    long tag = 0;
    std::optional<Error> error;
    PeerTrust trust;
    std::function<void(bool)> completion;
  };

  struct ReadOp {
    enum class Kind { Terminator, Length, Available, TlsMarker } kind;
    std::string terminator;
    std::size_t length = 0;  // Length: the count; Terminator: the maximum (0: none)
    double timeout = kNoTimeout;
    long tag = 0;
    std::uint64_t id = 0;
  };

  struct WriteOp {
    bool tlsMarker = false;
    std::string data;
    double timeout = kNoTimeout;
    long tag = 0;
    std::uint64_t id = 0;
  };

  // The socket's I/O state; only the I/O thread touches it.
  enum class State {
    Idle,        // no connect yet
    Resolving,   // looking up the host name
    Connecting,  // TCP connect to one of the addresses in flight
    Open,        // connected (plain or TLS)
    Closed,      // ended; nothing happens any more
  };
  // Progress of the TLS upgrade.
  enum class Tls {
    None,         // no upgrade asked for
    Queued,       // startTLS markers wait in the read and write queues
    Starting,     // both queues reached the markers; waiting for the raw read watch to stop
    Handshaking,  // the handshake runs (possibly waiting for the delegate's trust answer)
    Secure,       // the handshake completed
  };

  Core(std::shared_ptr<dispatch::Queue> q, unsigned index)
      : queue(std::move(q)),
        ifIndex(index),
        sock(detail::ioContext()),
        resolver(detail::ioContext()),
        connectTimer(detail::ioContext()),
        readTimer(detail::ioContext()),
        writeTimer(detail::ioContext()) {}

  ~Core() { freeTls(); }

  // Fixed at creation.
  std::shared_ptr<dispatch::Queue> queue;
  const unsigned ifIndex;
  std::weak_ptr<AsyncSocket> owner;

  // Shared with the callers' threads, under `mu`.
  mutable std::mutex mu;
  std::weak_ptr<AsyncSocketDelegate> delegate;
  std::deque<Event> events;
  bool draining = false;
  bool userClosed = false;
  bool released = false;
  bool connectAccepted = false;
  bool snapConnected = false;
  bool snapSecure = false;
  std::string snapHost;
  std::uint16_t snapPort = 0;
  std::uint16_t snapLocalPort = 0;
  // Plain bytes set out for reads that need no trip to the I/O thread (readFromShelf). The I/O thread opens the
  // shelf when no read waits there or is on its way there (and the connection is open, not in a TLS upgrade and
  // not at its end); while it is open, a read that its bytes satisfy is answered at once on the caller's thread.
  // While the shelf is open or holds bytes, the I/O thread adds what it receives to it, not to inbuf, so the
  // bytes stay in order: whenever the shelf holds bytes, inbuf is empty.
  std::string shelf;
  bool shelfOpen = false;
  int readsOnTheWay = 0;  // read operations (and TLS upgrades) posted to the I/O thread, not yet queued there

  // I/O thread only.
  asio::ip::tcp::socket sock;
  asio::ip::tcp::resolver resolver;
  asio::steady_timer connectTimer, readTimer, writeTimer;
  State state = State::Idle;
  Tls tls = Tls::None;
  std::string hostAsked;
  double connectTimeout = kNoTimeout;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::optional<Error> lastConnectError;
  std::deque<ReadOp> reads;
  std::deque<WriteOp> writes;
  std::uint64_t nextOpId = 1;
  std::uint64_t readTimerId = 0, writeTimerId = 0;
  std::string inbuf;  // plain (decrypted) bytes not yet read
  bool eof = false;
  bool watchingRead = false;
  bool writeActive = false;
  std::uint64_t writeTarget = 0;  // rawQueued after the current write's bytes
  std::string rawOut;             // bytes for the wire, not yet handed to async_write
  std::string rawSending;
  bool sending = false;
  std::uint64_t rawQueued = 0, rawSent = 0;
  bool readAtTls = false, writeAtTls = false;
  TlsSettings tlsSettings;
  SSL* ssl = nullptr;
  BIO* netIn = nullptr;   // owned by ssl: what the peer sent, for OpenSSL to read
  BIO* netOut = nullptr;  // owned by ssl: what OpenSSL wrote, for the wire
  bool trustAsked = false;
  std::optional<bool> trustAnswer;

  // --- events ----------------------------------------------------------------------------------------

  void emit(Event e);
  void emitLocked(Event e);  // with `mu` held

  // --- the shelf (see `shelf`) --------------------------------------------------------------------------

  // Any thread, for a read about to be made: true when the open shelf satisfied it (its Read event is queued).
  // Otherwise the shelf is closed and the read counted on its way; the caller posts it and the I/O thread calls
  // readArrived() before queueing it.
  bool readFromShelf(ReadOp::Kind kind, std::string_view terminator, std::size_t length, long tag);
  void readArrived();
  // I/O thread: plain bytes received; the shelf's bytes taken back into inbuf (the shelf closed); the shelf
  // offered when nothing waits; plain bytes buffered in all.
  void appendPlain(const char* data, std::size_t n);
  void takeShelf();
  void offerShelf();
  std::size_t plainBuffered() const;

  // Runs queued events one after another on the delegate queue; a strong reference to the owner is held while
  // an event runs, so the owner may drop its own reference inside it.
  void drain();

  void post(std::function<void(Core&)> f);

  // --- ending ----------------------------------------------------------------------------------------

  void freeTls();

  // Ends the connection once: with `error`, or none for the owner's own disconnect.
  void close(std::optional<Error> error);

  // --- connecting ------------------------------------------------------------------------------------

  void doConnect(std::string host, std::uint16_t port, double timeout);

  void tryEndpoint(std::size_t i);

  void onConnected();

  // --- raw input -------------------------------------------------------------------------------------

  // Keeps one readiness watch on the socket while input is wanted. A watch (rather than a read) can be
  // cancelled without losing bytes, which the TLS upgrade needs.
  void watchRead();

  void readAvailable();

  // False when the connection ended.
  bool onRawInput(const char* data, std::size_t n);

  void onEof();

  // Whether the read-ahead is full: plain bytes not yet read, or raw bytes held while the trust question waits.
  bool bufferFull() const;

  // Moves decrypted bytes into inbuf; false when the connection ended.
  bool decrypt();

  // --- raw output ------------------------------------------------------------------------------------

  void queueRaw(std::string_view bytes);

  void flushTls();

  // Hands queued bytes to the system: at once as far as the socket takes them, so a write whose bytes all went
  // out completes before any answer to it can be read; the rest through an asynchronous write.
  void startSend();

  // --- writes ----------------------------------------------------------------------------------------

  void pumpWrites();

  void checkWriteDone();

  // --- reads -----------------------------------------------------------------------------------------

  void pumpReads();

  // --- TLS -------------------------------------------------------------------------------------------

  void maybeStartTls();

  static int verifyCallback(X509_STORE_CTX* store, void* arg);

  void askTrust(PeerTrust trust);

  void onTrustAnswer(bool ok);

  void beginHandshake();

  void continueHandshake();
};

}  // namespace platform::net
