// Events of one socket: queued on the I/O thread, delivered in order on the delegate queue.
#include "platform/net/async_socket_core.h"

namespace platform::net {

using namespace detail;

void AsyncSocket::Core::emit(Event e) {
  std::lock_guard lock(mu);
  emitLocked(std::move(e));
}

namespace {

// Whether the delegate takes events of this kind. An event of no consequence that it does not take (or any
// such event once the delegate is gone) is not queued, so that it costs its queue no turn.
bool takes(const AsyncSocketDelegate& d, AsyncSocket::Core::Event::Kind kind) {
  using Kind = AsyncSocket::Core::Event::Kind;
  switch (kind) {
    case Kind::Connected: return static_cast<bool>(d.didConnect);
    case Kind::Secure: return static_cast<bool>(d.didSecure);
    case Kind::Written: return static_cast<bool>(d.didWrite);
    case Kind::Trust:         // answered (refused) when not taken
    case Kind::Read:          // the data are taken off the socket either way
    case Kind::Disconnected:  // always delivered in order
      return true;
  }
  return true;
}

}  // namespace

void AsyncSocket::Core::emitLocked(Event e) {
  if (released) return;
  if (userClosed && e.kind != Event::Kind::Disconnected) return;
  if (e.kind != Event::Kind::Trust) {  // a trust question is answered (refused) also without a delegate
    auto d = delegate.lock();
    if (!d || !takes(*d, e.kind)) return;
  }
  events.push_back(std::move(e));
  if (!draining) {
    draining = true;
    queue->async([self = shared_from_this()] { self->drain(); });
  }
}

void AsyncSocket::Core::drain() {
  for (;;) {
    Event e;
    std::shared_ptr<AsyncSocketDelegate> d;
    std::shared_ptr<AsyncSocket> o;
    {
      // The lock covers only the queue and the two weak pointers and is released before the
      // callbacks, so a delegate may call back into code that takes mu or emits.
      std::lock_guard lock(mu);
      if (events.empty() || released) {
        events.clear();
        draining = false;
        return;
      }
      e = std::move(events.front());
      events.pop_front();
      d = delegate.lock();
      o = owner.lock();
    }
    // With the socket or its delegate gone nobody can judge a certificate, so a pending trust
    // question is answered with a refusal.
    if (!o || !d) {
      if (e.completion) e.completion(false);
      continue;
    }
    switch (e.kind) {
      case Event::Kind::Connected:
        if (d->didConnect) d->didConnect(*o, e.host, e.port);
        break;
      case Event::Kind::Trust:
        if (d->didReceiveTrust) {
          d->didReceiveTrust(*o, e.trust, std::move(e.completion));
        } else {
          e.completion(false);
        }
        break;
      case Event::Kind::Secure:
        if (d->didSecure) d->didSecure(*o);
        break;
      case Event::Kind::Read:
        if (d->didRead) d->didRead(*o, e.data, e.tag);
        break;
      case Event::Kind::Written:
        if (d->didWrite) d->didWrite(*o, e.tag);
        break;
      case Event::Kind::Disconnected:
        if (d->didDisconnect) d->didDisconnect(*o, e.error);
        break;
    }
  }
}

bool AsyncSocket::Core::readFromShelf(ReadOp::Kind kind, std::string_view terminator, std::size_t length, long tag) {
  std::lock_guard lock(mu);
  if (shelfOpen && !released && !userClosed) {
    std::size_t take = 0;
    switch (kind) {
      case ReadOp::Kind::Terminator: {
        const std::size_t at = shelf.find(terminator);
        if (at != std::string::npos && (length == 0 || at + terminator.size() <= length)) take = at + terminator.size();
        break;
      }
      case ReadOp::Kind::Length:
        if (length <= detail::kMaxBuffered && shelf.size() >= length) take = length;
        break;
      case ReadOp::Kind::Available:
        take = shelf.size();
        break;
      case ReadOp::Kind::TlsMarker: break;
    }
    if (take > 0) {
      Bytes data(shelf.begin(), shelf.begin() + static_cast<std::ptrdiff_t>(take));
      shelf.erase(0, take);
      emitLocked({.kind = Event::Kind::Read, .data = std::move(data), .tag = tag});
      return true;
    }
  }
  shelfOpen = false;
  ++readsOnTheWay;
  return false;
}

void AsyncSocket::Core::readArrived() {
  std::lock_guard lock(mu);
  --readsOnTheWay;
}

void AsyncSocket::Core::post(std::function<void(Core&)> f) {
  asio::post(ioContext(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
}

}  // namespace platform::net
