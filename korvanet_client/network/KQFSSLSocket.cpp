/*
 * Drives a TLS client over an inner socket as a chain of events. Bytes the context wants sent go
 * to inner_ through writeData, bytes inner_ reads go back through appendIncoming, and each
 * finished inner write or read resumes either the handshake or the application's pending call.
 * connect has to come first, because a write or read before the handshake has finished is answered
 * with closed. Connect, write and read go through perform, so one asked for inside an event waits
 * until that event returns.
 */
#include "korvanet_client/network/KQFSSLSocket.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;

std::shared_ptr<KQFSSLSocket> KQFSSLSocket::socketWithHost(std::string host, std::string port) {
  return std::make_shared<KQFSSLSocket>(std::move(host), std::move(port));
}

KQFSSLSocket::KQFSSLSocket(std::string host, std::string port)
    : KQFBufferSocket(host, port), inner_(KQFBSDSocket::socketWithHost(host, port)) {}

KQFSSLSocket::~KQFSSLSocket() = default;

Error KQFSSLSocket::tlsError(const char* step, std::int64_t status) const {
  std::string text = context_ ? context_->statusText(status) : std::to_string(status);
  return errorWithCode(status, std::string(step) + "->" + text);
}

void KQFSSLSocket::connect() {
  // The captured shared pointer keeps the socket alive while the work sits in the thread's queue.
  perform([self = std::static_pointer_cast<KQFSSLSocket>(shared_from_this())] { self->doConnect(); });
}

void KQFSSLSocket::writeData(Bytes data) {
  perform([self = std::static_pointer_cast<KQFSSLSocket>(shared_from_this()), data = std::move(data)]() mutable {
    self->doWrite(std::move(data));
  });
}

void KQFSSLSocket::readData() {
  perform([self = std::static_pointer_cast<KQFSSLSocket>(shared_from_this())] { self->doRead(); });
}

void KQFSSLSocket::doConnect() {
  Error error;
  context_ = pn::TlsClientContext::make({.peerName = host(), .breakOnServerAuth = true, .policy = {}}, &error);
  if (!context_) {
    socketDelegateDidOccurError(errorWithCode(error.code, "Error in SSLHandshake()->" + error.description));
    return;
  }
  // The inner socket's events come back here; it is held weakly by the inner socket.
  std::weak_ptr<KQFSSLSocket> weak = std::static_pointer_cast<KQFSSLSocket>(shared_from_this());
  // The inner socket refers to its delegate only weakly, so this member keeps it alive. The
  // callbacks hold this socket weakly in turn, since a strong pointer stored here would make the
  // socket own itself.
  innerDelegate_ = std::make_shared<KQSocketDelegate>();
  innerDelegate_->didConnectThroughIPType = [weak](KQFSocket&, const std::string& ipType) {
    if (auto self = weak.lock()) self->onInnerConnected(ipType);
  };
  innerDelegate_->didWriteComplete = [weak](KQFSocket&) {
    if (auto self = weak.lock()) self->onInnerWriteComplete();
  };
  innerDelegate_->didReadData = [weak](KQFSocket&, const Bytes& data) {
    if (auto self = weak.lock()) self->onInnerRead(data);
  };
  innerDelegate_->didOccurError = [weak](KQFSocket&, const Error& e) {
    if (auto self = weak.lock()) self->socketDelegateDidOccurError(e);
  };
  innerDelegate_->didClose = [weak](KQFSocket&) {
    if (auto self = weak.lock()) self->socketDelegateDidClose();
  };
  // The blocking I/O happens in the inner socket, so the interface choice and the deadline are
  // copied before it connects. Later changes to them on this socket do not reach it.
  inner_->useCellular = useCellular;
  inner_->wifiwwanNetwork = wifiwwanNetwork;
  inner_->setDeadline(deadline());
  inner_->setSocketDelegate(innerDelegate_);
  inner_->connect();
}

void KQFSSLSocket::onInnerConnected(const std::string& ipType) {
  ipType_ = ipType;
  sslHandshakeThroughIPType(ipType);
}

std::optional<bool> KQFSSLSocket::askTrust(const KQFServerTrust& trust) {
  {
    std::lock_guard lock(trustMutex_);
    // Clears the verdict of an earlier question, which would otherwise end the new wait at once.
    trustAnswer_.reset();
  }
  std::weak_ptr<KQFSSLSocket> weak = std::static_pointer_cast<KQFSSLSocket>(shared_from_this());
  // Asked with trustMutex_ released, because the delegate may answer on this same thread before
  // the call returns, and the answer takes that mutex.
  socketDelegateShouldVerifyTrust(trust, [weak](bool trusted) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->trustMutex_);
    // The first answer counts; a repeated one changes nothing.
    if (!self->trustAnswer_) self->trustAnswer_ = trusted;
    self->trustChanged_.notify_all();
  });
  std::unique_lock lock(trustMutex_);
  auto answered = [&] { return trustAnswer_.has_value() || aborted_; };
  if (auto d = deadline()) {
    // The condition is tested before sleeping, so an answer given during the question is seen even
    // when the deadline has already passed.
    trustChanged_.wait_until(lock, *d, answered);
  } else {
    trustChanged_.wait(lock, answered);
  }
  return trustAnswer_;
}

// One step of the handshake, entered again after each inner write or read and after a trusted
// verdict, until it succeeds, closes or fails.
void KQFSSLSocket::sslHandshakeThroughIPType(const std::string& ipType) {
  std::int64_t status = context_->handshake();
  switch (status) {
    case pn::kTlsWouldBlock:
      // Pending output goes first, since the server may be waiting for it. Its write completion
      // enters this method again, and with nothing left to send the next step is a read.
      if (context_->hasOutgoing()) {
        inner_->writeData(context_->takeOutgoing());
      } else {
        inner_->readData();
      }
      return;
    case pn::kTlsSuccess:
      finishedHandshake_ = true;
      if (context_->hasOutgoing()) {  // the handshake's last flight goes out before connected
        inner_->writeData(context_->takeOutgoing());
      } else {
        connectReported_ = true;
        socketDelegateDidConnectToIPType(ipType);
      }
      return;
    case pn::kTlsPeerAuthCompleted: {
      auto trust = context_->copyPeerTrust();
      if (!trust) {
        socketDelegateDidOccurError(tlsError("Error in SSLCopyPeerTrust()", status));
        return;
      }
      std::optional<bool> trusted = askTrust(*trust);
      // No verdict means that the deadline passed or abort ended the wait; both are reported with
      // ETIMEDOUT.
      if (!trusted) {
        socketDelegateDidOccurError(errorWithCode(ETIMEDOUT, "Error in SSLHandshake()->Operation timed out"));
        return;
      }
      if (!*trusted) {
        socketDelegateDidOccurError(errorWithCode(kKQFSocketTrustRefused, kKQFSocketTrustRefusedText));
        return;
      }
      context_->setPeerTrusted(true);
      // The handshake goes on as separate work. ipType is copied into it, because the reference
      // need not outlive this call.
      perform([self = std::static_pointer_cast<KQFSSLSocket>(shared_from_this()), ipType] {
        self->sslHandshakeThroughIPType(ipType);
      });
      return;
    }
    case pn::kTlsClosedGraceful:
      socketDelegateDidClose();
      return;
    default:
      socketDelegateDidOccurError(tlsError("Error in SSLHandshake()", status));
      return;
  }
}

// A finished inner write means one of three things, told apart by the flags in this order: a
// handshake flight, the handshake's last flight, or application data.
void KQFSSLSocket::onInnerWriteComplete() {
  if (!finishedHandshake_) {
    sslHandshakeThroughIPType(ipType_);
    return;
  }
  if (!connectReported_) {
    connectReported_ = true;
    socketDelegateDidConnectToIPType(ipType_);
    return;
  }
  if (writePending_) {
    writePending_ = false;
    socketDelegateDidWriteData();
  }
}

// Bytes enter the context before either path runs. Any that came along with the end of the
// handshake stay there, and doRead asks the context before it asks the inner socket.
void KQFSSLSocket::onInnerRead(const Bytes& data) {
  context_->appendIncoming(data);
  if (!finishedHandshake_) {
    sslHandshakeThroughIPType(ipType_);
  } else {
    doRead();
  }
}

void KQFSSLSocket::doWrite(Bytes data) {
  if (!context_ || !finishedHandshake_) {
    socketDelegateDidClose();
    return;
  }
  std::size_t offset = 0;
  while (offset < data.size()) {
    std::size_t processed = 0;
    std::int64_t status = context_->write(data.data() + offset, data.size() - offset, processed);
    if (status == pn::kTlsClosedGraceful) {
      socketDelegateDidClose();
      return;
    }
    if (status != pn::kTlsSuccess) {
      socketDelegateDidOccurError(tlsError("Error in SSLWrite()", status));
      return;
    }
    // The context may take only part of the data, so the loop goes on from the first byte not yet
    // taken.
    offset += processed;
  }
  if (!context_->hasOutgoing()) {
    socketDelegateDidWriteData();
    return;
  }
  // Set before the inner write starts, because onInnerWriteComplete reports write complete only
  // when it finds this flag.
  writePending_ = true;
  inner_->writeData(context_->takeOutgoing());
}

void KQFSSLSocket::doRead() {
  if (!context_ || !finishedHandshake_) {
    socketDelegateDidClose();
    return;
  }
  std::size_t processed = 0;
  std::uint8_t* at = readBufferPointer();
  std::int64_t status = context_->read(at, readBufferAvailableLength(), processed);
  if (processed > 0) {
    // The bytes are copied out because a later read may reuse this part of the buffer.
    Bytes data(at, at + processed);
    fillBufferWithBytesLength(processed);
    socketDelegateDidReadData(data);
    return;
  }
  switch (status) {
    case pn::kTlsWouldBlock:
      // No plaintext is ready yet. The inner read ends in onInnerRead, which calls doRead again,
      // so one readData may take several inner reads.
      inner_->readData();
      return;
    case pn::kTlsClosedGraceful:
      socketDelegateDidClose();
      return;
    default:
      socketDelegateDidOccurError(tlsError("Error in SSLRead()", status));
      return;
  }
}

void KQFSSLSocket::disconnect() {
  resetBuffer();
  if (context_) context_->close();
  inner_->disconnect();
}

void KQFSSLSocket::abort() {
  {
    std::lock_guard lock(trustMutex_);
    // Set under the mutex so that askTrust cannot miss it between testing its condition and going
    // to sleep.
    aborted_ = true;
    trustChanged_.notify_all();
  }
  inner_->abort();
}

}  // namespace korvanet
