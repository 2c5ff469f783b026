#include "korvanet_client/network/KQFSocket.h"

#include <deque>

namespace korvanet {

using platform::Bytes;
using platform::Error;

namespace {

// The calling thread's socket work: what is running and what was asked for from inside it.
struct ThreadWork {
  bool running = false;
  std::deque<std::function<void()>> pending;
};
// One queue per thread, shared by all sockets on it, so a TLS socket and its inner socket take
// turns in one order and no lock is needed.
thread_local ThreadWork tWork;

}  // namespace

std::shared_ptr<KQFSocket> KQFSocket::socketWithHost(std::string host, std::string port) {
  return std::make_shared<KQFSocket>(std::move(host), std::move(port));
}

KQFSocket::KQFSocket(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

Error KQFSocket::errorWithCode(std::int64_t code, std::string description) const {
  return errorInClass(className(), code, std::move(description));
}

Error KQFSocket::errorInDomain(std::string domain, std::int64_t code, std::string description) {
  platform::Value info = platform::Value::object();
  // Copied here first, since the return below moves the description away.
  info["NSLocalizedDescription"] = description;
  return Error(std::move(domain), code, std::move(description), std::move(info));
}

Error KQFSocket::errorInClass(std::string_view className, std::int64_t code, std::string description) {
  // For example, the class name KQFSSLSocket gives the domain "KQFSSLSocketDomain".
  return errorInDomain(std::string(className) + "Domain", code, std::move(description));
}

void KQFSocket::perform(std::function<void()> work) {
  if (tWork.running) {
    tWork.pending.push_back(std::move(work));
    return;
  }
  tWork.running = true;
  work();
  // running stays true while the queue drains, so work that asks for more work appends it here
  // instead of nesting.
  while (!tWork.pending.empty()) {
    auto next = std::move(tWork.pending.front());
    tWork.pending.pop_front();
    next();
  }
  tWork.running = false;
}

void KQFSocket::socketDelegateDidConnectToIPType(const std::string& ipType) {
  // The locked pointer keeps the delegate alive until its callback returns.
  if (auto d = delegate_.lock(); d && d->didConnectThroughIPType) d->didConnectThroughIPType(*this, ipType);
}
void KQFSocket::socketDelegateDidWriteData() {
  if (auto d = delegate_.lock(); d && d->didWriteComplete) d->didWriteComplete(*this);
}
void KQFSocket::socketDelegateDidReadData(const Bytes& data) {
  if (auto d = delegate_.lock(); d && d->didReadData) d->didReadData(*this, data);
}
void KQFSocket::socketDelegateDidOccurError(const Error& error) {
  if (auto d = delegate_.lock(); d && d->didOccurError) d->didOccurError(*this, error);
}
void KQFSocket::socketDelegateDidClose() {
  if (auto d = delegate_.lock(); d && d->didClose) d->didClose(*this);
}
void KQFSocket::socketDelegateShouldVerifyTrust(const KQFServerTrust& trust, std::function<void(bool)> authResult) {
  if (auto d = delegate_.lock(); d && d->shouldVerifyServerTrust) d->shouldVerifyServerTrust(*this, trust, std::move(authResult));
}

bool KQFSocket::delegateTakesWrites() const {
  auto d = delegate_.lock();
  return d && d->didWriteComplete;
}

void KQFBufferSocket::fillBufferWithBytesLength(std::size_t length) {
  // With 4000 bytes filled, at most 96 are added; that makes 4096, and the position returns to 0.
  // The space left is therefore never zero when the next read asks for it.
  fill_ += std::min(length, readBufferAvailableLength());
  resetBufferIfNeeded();
}

void KQFBufferSocket::resetBufferIfNeeded() {
  if (readBufferAvailableLength() == 0) fill_ = 0;
}

}  // namespace korvanet
