#include "korvanet_client/network/KQFNWSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/net/interfaces.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;

namespace {
constexpr auto kInterfacePoll = std::chrono::milliseconds(100);  // how often a waiting connection looks again

// The queue of every connection, made once: a queue of its own per connection would hand a thread over and
// back for each one. The events' work is short and never waits for another connection.
const std::shared_ptr<platform::dispatch::Queue>& connectionQueue() {
  static const auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::makeSerialQueue(KQFNWSocket::kQueueName));  // lives for the process
  return *queue;
}
}

// The object must be held by a shared_ptr, because connect, writeData and readData call
// shared_from_this.
std::shared_ptr<KQFNWSocket> KQFNWSocket::socketWithHost(std::string host, std::string port) {
  return std::make_shared<KQFNWSocket>(std::move(host), std::move(port));
}

KQFNWSocket::KQFNWSocket(std::string host, std::string port)
    : KQFSocket(std::move(host), std::move(port)), queue_(connectionQueue()) {}

KQFNWSocket::~KQFNWSocket() {
  std::lock_guard lock(mutex_);
  if (connection_) connection_->disconnect();
}

// A deadline 2.5 seconds ahead gives 2.5; one that has passed gives 0.001 instead of zero or a
// negative number, so the step still gets a real, very short time-out.
double KQFNWSocket::secondsLeft() const {
  auto d = deadline();
  if (!d) return pn::kNoTimeout;
  double left = std::chrono::duration<double>(*d - Clock::now()).count();
  return left > 0.001 ? left : 0.001;
}

// When bound, the answer comes from the address families of the cellular interface, with IPv4
// first if it has both. When not bound, it comes from the connected address, where a colon means
// IPv6.
std::string KQFNWSocket::pathIPType() const {
  if (boundIndex_ != 0) {
    auto state = pn::interfaces().state(pn::cellularInterfaceName());
    if (state.hasIPv4) return "ipv4";
    if (state.hasIPv6) return "ipv6";
    return "unKnown";
  }
  std::shared_ptr<pn::AsyncSocket> connection;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
  }
  std::string address = connection ? connection->connectedHost() : std::string();
  if (address.empty()) return "unKnown";
  return address.find(':') == std::string::npos ? "ipv4" : "ipv6";
}

// The block holds the socket strongly, so it lives until start has run even if the caller lets go
// of it.
void KQFNWSocket::connect() {
  queue_->async([self = std::static_pointer_cast<KQFNWSocket>(shared_from_this())] { self->start(); });
}

void KQFNWSocket::start() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || connection_) return;
  }
  auto self = std::static_pointer_cast<KQFNWSocket>(shared_from_this());
  unsigned index = 0;
  if (useCellular) {
    std::string name = pn::cellularInterfaceName();
    index = pn::interfaces().isUp(name) ? pn::interfaces().indexOf(name) : 0;
    if (index == 0) {
      // The cellular interface is not there: wait for it, until the deadline.
      if (auto d = deadline(); d && Clock::now() >= *d) {
        ended_ = true;
        socketDelegateDidOccurError(Error(platform::kPOSIXErrorDomain, ETIMEDOUT, std::strerror(ETIMEDOUT)));
        return;
      }
      queue_->asyncAfter(kInterfacePoll, [self] { self->start(); });
      return;
    }
  }
  boundIndex_ = index;
  std::weak_ptr<KQFNWSocket> weak = self;
  connectionDelegate_ = std::make_shared<pn::AsyncSocketDelegate>();
  // A TLS connection is connected for its user once secure (didSecure); its upgrade is queued with the connect.
  if (!useTLS_) {
    connectionDelegate_->didConnect = [weak](pn::AsyncSocket&, const std::string&, std::uint16_t) {
      if (auto me = weak.lock()) me->onConnected();
    };
  }
  connectionDelegate_->didReceiveTrust = [weak](pn::AsyncSocket&, const pn::PeerTrust& trust,
                                                std::function<void(bool)> completion) {
    auto me = weak.lock();
    if (!me) return completion(false);
    if (trust.chain.empty()) {
      me->ended_ = true;
      me->socketDelegateDidOccurError(errorInDomain("KQFNWSocket", -1, "Error in sec_trust_copy_ref()"));
      return completion(false);
    }
    me->socketDelegateShouldVerifyTrust(trust, [weak, completion](bool trusted) {
      if (auto m = weak.lock()) {
        m->queue_->async([m, trusted, completion] {
          if (!trusted) m->trustRefused_ = true;
          completion(trusted);
        });
      } else {
        completion(false);
      }
    });
  };
  connectionDelegate_->didSecure = [weak](pn::AsyncSocket&) {
    if (auto me = weak.lock()) me->onConnected();
  };
  connectionDelegate_->didRead = [weak](pn::AsyncSocket&, const Bytes& data, long) {
    auto me = weak.lock();
    if (!me) return;
    if (data.size() <= kReceiveLimit) {
      me->socketDelegateDidReadData(data);
      return;
    }
    me->received_.assign(data.begin() + kReceiveLimit, data.end());
    me->socketDelegateDidReadData(Bytes(data.begin(), data.begin() + kReceiveLimit));
  };
  if (delegateTakesWrites()) {  // else the connection's write completions cost this queue no turn
    connectionDelegate_->didWrite = [weak](pn::AsyncSocket&, long) {
      if (auto me = weak.lock()) me->socketDelegateDidWriteData();
    };
  }
  connectionDelegate_->didDisconnect = [weak](pn::AsyncSocket&, const std::optional<Error>& error) {
    if (auto me = weak.lock()) me->onDisconnected(error);
  };
  auto connection = pn::AsyncSocket::make(connectionDelegate_, queue_, index);
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    connection_ = connection;
  }
  int port = std::atoi(this->port().c_str());
  if (auto error = connection->connect(host(), static_cast<std::uint16_t>(port), secondsLeft())) {
    ended_ = true;
    socketDelegateDidOccurError(*error);
    return;
  }
  if (useTLS_) {
    // Queued behind the connect, so the handshake starts on the I/O thread as soon as it is connected,
    // without a turn on this queue in between.
    pn::TlsSettings tls;
    tls.peerName = host();
    tls.manualTrustEvaluation = true;
    connection->startTLS(std::move(tls));
  }
}

void KQFNWSocket::onConnected() { socketDelegateDidConnectToIPType(pathIPType()); }

void KQFNWSocket::onDisconnected(const std::optional<Error>& error) {
  if (ended_) return;
  ended_ = true;
  // Tested before the error, so that a refused certificate is reported as such and not as a plain
  // close or a TLS failure.
  if (trustRefused_) {
    socketDelegateDidOccurError(errorWithCode(kKQFSocketTrustRefused, kKQFSocketTrustRefusedText));
    return;
  }
  // The peer closing is not an error at this level: whoever reads the answer decides whether it
  // was complete.
  if (!error || (error->domain == pn::kAsyncSocketErrorDomain &&
                 error->code == static_cast<std::int64_t>(pn::AsyncSocketError::Closed))) {
    socketDelegateDidClose();
    return;
  }
  socketDelegateDidOccurError(*error);
}

void KQFNWSocket::writeData(Bytes data) {
  queue_->async([self = std::static_pointer_cast<KQFNWSocket>(shared_from_this()), data = std::move(data)]() mutable {
    std::shared_ptr<pn::AsyncSocket> connection;
    {
      std::lock_guard lock(self->mutex_);
      connection = self->connection_;
    }
    // Without a connection the user still gets an ending event instead of waiting for a write that
    // cannot happen.
    if (!connection) return self->socketDelegateDidClose();
    connection->write(std::move(data), self->secondsLeft(), 0);
  });
}

void KQFNWSocket::readData() {
  queue_->async([self = std::static_pointer_cast<KQFNWSocket>(shared_from_this())] {
    // Every read ends at the deadline, also when bytes are waiting: a peer that never stops sending must not
    // hold the exchange past it.
    if (auto d = self->deadline(); d && Clock::now() >= *d) {
      if (self->ended_) return;
      self->ended_ = true;
      self->socketDelegateDidOccurError(Error(platform::kPOSIXErrorDomain, ETIMEDOUT, std::strerror(ETIMEDOUT)));
      return;
    }
    if (!self->received_.empty()) {
      std::size_t n = std::min(self->received_.size(), kReceiveLimit);
      Bytes data(self->received_.begin(), self->received_.begin() + static_cast<std::ptrdiff_t>(n));
      self->received_.erase(self->received_.begin(), self->received_.begin() + static_cast<std::ptrdiff_t>(n));
      self->socketDelegateDidReadData(data);
      return;
    }
    std::shared_ptr<pn::AsyncSocket> connection;
    {
      std::lock_guard lock(self->mutex_);
      connection = self->connection_;
    }
    if (!connection) return self->socketDelegateDidClose();
    connection->read(self->secondsLeft(), 0);
  });
}

void KQFNWSocket::disconnect() {
  std::shared_ptr<pn::AsyncSocket> connection;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    connection = connection_;
  }
  if (!connection) return;
  connection->setDelegate({});  // the user has ended it: its close is no event to deliver
  connection->disconnect();
}

}  // namespace korvanet
