// Connecting one socket (resolution, the addresses in turn, the connect time-out) and ending it.
#include "platform/net/async_socket_core.h"

#include "platform/net/binding.h"
#include "platform/foundation/text.h"

namespace platform::net {

using namespace detail;

// close() and the destructor both call this, so the pointers are nulled and a second call finds
// nothing to free. flushTls takes a null netOut to mean that there is no TLS.
void AsyncSocket::Core::freeTls() {
  if (ssl) SSL_free(ssl);  // frees both BIOs
  ssl = nullptr;
  netIn = netOut = nullptr;
}

void AsyncSocket::Core::close(std::optional<Error> error) {
  if (state == State::Closed) return;
  bool hadConnect = state != State::Idle;
  // Set before the cancellations, so that handlers which still run, with an aborted code or not,
  // see Closed and return, and a nested close() does nothing.
  state = State::Closed;
  asio::error_code ignored;
  connectTimer.cancel();
  readTimer.cancel();
  writeTimer.cancel();
  resolver.cancel();
  sock.close(ignored);
  freeTls();
  reads.clear();
  writes.clear();
  inbuf.clear();
  // rawSending is left alone, because a pending async_write may refer to it until its handler
  // runs.
  rawOut.clear();
  {
    std::lock_guard lock(mu);
    snapConnected = false;
    snapSecure = false;
    shelfOpen = false;
    shelf.clear();
  }
  if (hadConnect) emit({.kind = Event::Kind::Disconnected, .error = std::move(error)});
}

void AsyncSocket::Core::doConnect(std::string host, std::uint16_t port, double timeout) {
  if (state != State::Idle) return;
  state = State::Resolving;
  hostAsked = host;
  connectTimeout = timeout;
  // One deadline covers the name lookup and all the addresses tried, since tryEndpoint doesn't
  // restart it. Zero or less sets no limit.
  if (timeout > 0) {
    connectTimer.expires_after(toDuration(timeout));
    connectTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || (self->state != State::Resolving && self->state != State::Connecting)) return;
      self->close(makeError(AsyncSocketError::ConnectTimeout));
    });
  }
  std::string literal(platform::text::withoutBrackets(host));
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(literal, ec);
  if (!ec) {
    endpoints = {asio::ip::tcp::endpoint(address, port)};
    tryEndpoint(0);
    return;
  }
  resolver.async_resolve(
      literal, std::to_string(port), asio::ip::resolver_base::numeric_service,
      [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
        if (self->state != State::Resolving) return;
        for (const auto& r : results) self->endpoints.push_back(r.endpoint());
        if (ec || self->endpoints.empty()) {
          Value info = Value::object();
          info["resolver_error"] = ec ? ec.message() : std::string("no address");
          self->close(withText(kAsyncSocketErrorDomain, static_cast<std::int64_t>(AsyncSocketError::Other),
                               kResolveFailedText, std::move(info)));
          return;
        }
        self->tryEndpoint(0);
      });
}

void AsyncSocket::Core::tryEndpoint(std::size_t i) {
  if (state != State::Resolving && state != State::Connecting) return;
  state = State::Connecting;
  // With two endpoints, a failure at index 1 leads here with i = 2, and the error reported is the
  // one from that last attempt.
  if (i >= endpoints.size()) {
    close(lastConnectError ? *lastConnectError : makeError(AsyncSocketError::Other));
    return;
  }
  asio::error_code ec;
  // Each attempt needs a new socket of the address's own family, since the resolver can return
  // IPv4 and IPv6 addresses in one list.
  sock.close(ec);
  sock.open(endpoints[i].protocol(), ec);
  if (ec) {
    close(posixError(ec));
    return;
  }
  if (ifIndex != 0) {
    // The binding fails closed: a socket that can't be bound never leaves through another interface.
    if (int err = bindToInterface(sock.native_handle(), ifIndex)) {
      close(posixError(err));
      return;
    }
  }
  sock.async_connect(endpoints[i], [self = shared_from_this(), i](const asio::error_code& ec) {
    if (self->state != State::Connecting) return;
    if (ec) {
      self->lastConnectError = posixError(ec);
      self->tryEndpoint(i + 1);
      return;
    }
    self->onConnected();
  });
}

void AsyncSocket::Core::onConnected() {
  state = State::Open;
  connectTimer.cancel();
  asio::error_code ec;
  sock.set_option(asio::ip::tcp::no_delay(true), ec);
  // readAvailable and startSend count on would_block instead of waiting; a blocking call would
  // stall the I/O thread that every socket shares.
  sock.non_blocking(true, ec);
  auto remote = sock.remote_endpoint(ec);
  auto local = sock.local_endpoint(ec);
  std::string host = remote.address().to_string();
  {
    std::lock_guard lock(mu);
    snapConnected = true;
    snapHost = host;
    snapPort = remote.port();
    snapLocalPort = local.port();
  }
  // Emitted before the pumps, so that Connected precedes the events of operations queued earlier.
  // pumpReads must run even with no read queued, because it sets the first read watch.
  emit({.kind = Event::Kind::Connected, .host = host, .port = remote.port()});
  pumpWrites();
  pumpReads();
}

}  // namespace platform::net
