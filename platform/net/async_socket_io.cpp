// The byte streams of one socket: raw input and output, the queued reads and writes.
#include "platform/net/async_socket_core.h"

#include <openssl/err.h>

namespace platform::net {

using namespace detail;

void AsyncSocket::Core::watchRead() {
  if (state != State::Open || watchingRead || eof || tls == Tls::Starting) return;
  if (bufferFull()) return;
  watchingRead = true;
  sock.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
    self->watchingRead = false;
    if (self->state != State::Open) return;
    // Tested before ec, because a watch cancelled for the upgrade arrives here as
    // operation_aborted. The watch took no bytes off the socket, so what the peer sent is still
    // there for the handshake.
    if (self->tls == Tls::Starting) {
      self->beginHandshake();
      return;
    }
    if (ec) {
      if (ec != asio::error::operation_aborted) self->close(posixError(ec));
      return;
    }
    self->readAvailable();
  });
}

void AsyncSocket::Core::readAvailable() {
  char buf[kReadChunk];
  for (;;) {
    asio::error_code ec;
    std::size_t n = sock.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec == asio::error::eof || (!ec && n == 0)) {
      onEof();
      return;
    }
    if (ec) {
      close(posixError(ec));
      return;
    }
    if (!onRawInput(buf, n)) return;
    if (bufferFull()) break;
  }
  pumpReads();
}

void AsyncSocket::Core::appendPlain(const char* data, std::size_t n) {
  std::lock_guard lock(mu);
  // A read that the shelf can't satisfy closes it but leaves its bytes there. If it holds "ab"
  // when "cd" arrives, "cd" must join it; put into inbuf instead, it would come out as "cdab"
  // after takeShelf.
  if (shelfOpen || !shelf.empty()) {
    shelf.append(data, n);
  } else {
    inbuf.append(data, n);
  }
}

void AsyncSocket::Core::takeShelf() {
  std::lock_guard lock(mu);
  shelfOpen = false;
  if (shelf.empty()) return;
  inbuf.append(shelf);  // inbuf is empty while the shelf holds bytes
  shelf.clear();
}

void AsyncSocket::Core::offerShelf() {
  if (state != State::Open || !reads.empty() || eof || (tls != Tls::None && tls != Tls::Secure)) return;
  std::lock_guard lock(mu);
  // A read still on its way must get the next bytes. With the shelf open, a later read could be
  // answered on the caller's thread and overtake it.
  if (readsOnTheWay > 0 || released || userClosed) return;
  shelf.swap(inbuf);  // the shelf is empty here: pumpReads took it back first
  shelfOpen = true;
}

std::size_t AsyncSocket::Core::plainBuffered() const {
  std::lock_guard lock(mu);
  return inbuf.size() + shelf.size();
}

bool AsyncSocket::Core::onRawInput(const char* data, std::size_t n) {
  if (!ssl) {
    appendPlain(data, n);
    return true;
  }
  BIO_write(netIn, data, static_cast<int>(n));
  if (tls == Tls::Handshaking) {
    // While the trust question is unanswered, the bytes only collect in netIn, where bufferFull
    // measures them.
    if (!trustAsked || trustAnswer) continueHandshake();
  } else {
    decrypt();
  }
  // The state is checked instead of decrypt's result, because sending TLS output can close the
  // connection too.
  return state == State::Open;
}

bool AsyncSocket::Core::bufferFull() const {
  if (tls != Tls::Handshaking) return plainBuffered() >= kMaxBuffered;
  return trustAsked && !trustAnswer && netIn != nullptr && BIO_ctrl_pending(netIn) >= kMaxBuffered;
}

void AsyncSocket::Core::onEof() {
  eof = true;
  if (tls == Tls::Handshaking) {
    close(makeError(AsyncSocketError::Closed));  // the peer gave up on the handshake
    return;
  }
  pumpReads();
}

bool AsyncSocket::Core::decrypt() {
  char buf[kReadChunk];
  for (;;) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n > 0) {
      appendPlain(buf, static_cast<std::size_t>(n));
      continue;
    }
    int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_READ) break;
    // The peer's close_notify ends the stream as a TCP close does; bytes decrypted before it can
    // still be read.
    if (e == SSL_ERROR_ZERO_RETURN) {
      eof = true;
      break;
    }
    close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "TLS error: " + opensslErrorText()));
    return false;
  }
  // SSL_get_error also looks at the thread's OpenSSL error queue, which the sockets on the I/O
  // thread share, so no leftover may reach the next call.
  ERR_clear_error();
  flushTls();
  return true;
}

void AsyncSocket::Core::queueRaw(std::string_view bytes) {
  rawOut.append(bytes);
  rawQueued += bytes.size();
}

void AsyncSocket::Core::flushTls() {
  if (!netOut) return;
  char buf[kReadChunk];
  int n;
  while ((n = BIO_read(netOut, buf, sizeof buf)) > 0) queueRaw(std::string_view(buf, static_cast<std::size_t>(n)));
  startSend();
}

void AsyncSocket::Core::startSend() {
  if (state != State::Open || sending || rawOut.empty()) return;
  asio::error_code ec;
  std::size_t n = sock.write_some(asio::buffer(rawOut), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    close(posixError(ec));
    return;
  }
  if (!ec) {
    // With 10 bytes queued and 4 accepted, rawSent rises by 4 here; the other 6 go to async_write,
    // whose handler adds them.
    rawOut.erase(0, n);
    rawSent += n;
  }
  if (rawOut.empty()) return;
  sending = true;
  // The buffer given to async_write must not change until its handler runs, so later bytes collect
  // in rawOut. The sending flag keeps a second write from mixing its bytes into this one.
  rawSending.swap(rawOut);
  rawOut.clear();
  asio::async_write(sock, asio::buffer(rawSending),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                      self->sending = false;
                      self->rawSending.clear();
                      if (self->state != State::Open) return;
                      if (ec) {
                        self->close(posixError(ec));
                        return;
                      }
                      self->rawSent += n;
                      self->startSend();
                      self->checkWriteDone();
                    });
}

void AsyncSocket::Core::pumpWrites() {
  if (state != State::Open || writeActive || writes.empty()) return;
  WriteOp& op = writes.front();
  if (op.tlsMarker) {
    // The marker stays at the front, so the writes behind it can't go out in plain text before the
    // upgrade.
    writeAtTls = true;
    maybeStartTls();
    return;
  }
  if (tls == Tls::Starting || tls == Tls::Handshaking) return;
  writeActive = true;
  if (op.timeout > 0) {
    writeTimerId = op.id;
    writeTimer.expires_after(toDuration(op.timeout));
    writeTimer.async_wait([self = shared_from_this(), id = op.id](const asio::error_code& ec) {
      // Cancelling the timer can't recall an expiry already queued; the id check keeps that from
      // ending a later write.
      if (ec || self->state != State::Open || self->writes.empty() || self->writes.front().id != id) return;
      self->close(makeError(AsyncSocketError::WriteTimeout));
    });
  }
  if (ssl) {
    std::size_t done = 0;
    while (done < op.data.size()) {
      int n = SSL_write(ssl, op.data.data() + done, static_cast<int>(op.data.size() - done));
      if (n <= 0) {
        close(withText(kOSStatusErrorDomain, kTlsHandshakeFailed, "TLS error: " + opensslErrorText()));
        return;
      }
      done += static_cast<std::size_t>(n);
    }
    flushTls();
  } else {
    queueRaw(op.data);
  }
  // Taken after encryption, so TLS overhead counts: if rawQueued was 100 and this write added 50
  // raw bytes, it is done once rawSent reaches 150. flushTls may have closed the connection and
  // cleared writes, so op must not be used from here on.
  writeTarget = rawQueued;
  startSend();
  checkWriteDone();
}

// A write is done when the system has accepted its bytes, which doesn't mean that the peer has
// received them.
void AsyncSocket::Core::checkWriteDone() {
  if (!writeActive || rawSent < writeTarget || writes.empty()) return;
  WriteOp op = std::move(writes.front());
  writes.pop_front();
  writeActive = false;
  if (writeTimerId == op.id) {
    writeTimer.cancel();
    writeTimerId = 0;
  }
  emit({.kind = Event::Kind::Written, .tag = op.tag});
  pumpWrites();
}

void AsyncSocket::Core::pumpReads() {
  // The loop searches only inbuf, so the shelf's bytes must come back first. The inbuf.empty()
  // test at the end then covers them as well.
  takeShelf();
  while (state == State::Open && !reads.empty()) {
    ReadOp& op = reads.front();
    if (op.kind == ReadOp::Kind::TlsMarker) {
      readAtTls = true;
      maybeStartTls();
      return;
    }
    if (tls == Tls::Starting || tls == Tls::Handshaking) return;
    std::optional<std::string> out;
    switch (op.kind) {
      case ReadOp::Kind::Terminator: {
        std::size_t at = inbuf.find(op.terminator);
        std::size_t end = at == std::string::npos ? std::string::npos : at + op.terminator.size();
        // No maximum still means no more than the read-ahead holds.
        std::size_t most = op.length ? std::min(op.length, kMaxBuffered) : kMaxBuffered;
        // With "\r\n" as terminator and "abc\r\nd" buffered, at is 3 and end is 5: a maximum of 5
        // returns "abc\r\n", a maximum of 4 closes the connection. Without a match, the read fails
        // once the buffer holds the maximum, since no terminator could still end within it.
        if (end == std::string::npos ? inbuf.size() >= most : (op.length && end > op.length)) {
          close(makeError(AsyncSocketError::ReadMaxedOut));
          return;
        }
        if (end != std::string::npos) out = inbuf.substr(0, end);
        break;
      }
      case ReadOp::Kind::Length:
        if (op.length > kMaxBuffered) {
          close(makeError(AsyncSocketError::ReadMaxedOut));
          return;
        }
        // A length of 0 completes at once with empty data.
        if (inbuf.size() >= op.length) out = inbuf.substr(0, op.length);
        break;
      case ReadOp::Kind::Available:
        if (!inbuf.empty()) out = inbuf;
        break;
      case ReadOp::Kind::TlsMarker: break;
    }
    if (!out) {
      if (eof) {
        close(makeError(AsyncSocketError::Closed));
        return;
      }
      // pumpReads runs again whenever bytes arrive; the id test keeps the read's first deadline
      // from being pushed back each time.
      if (op.timeout > 0 && readTimerId != op.id) {
        readTimerId = op.id;
        readTimer.expires_after(toDuration(op.timeout));
        readTimer.async_wait([self = shared_from_this(), id = op.id](const asio::error_code& ec) {
          if (ec || self->state != State::Open || self->reads.empty() || self->reads.front().id != id) return;
          self->close(makeError(AsyncSocketError::ReadTimeout));
        });
      }
      break;
    }
    inbuf.erase(0, out->size());
    if (readTimerId == op.id) {
      readTimer.cancel();
      readTimerId = 0;
    }
    // op refers into the deque, so the tag is copied before pop_front destroys it.
    long tag = op.tag;
    reads.pop_front();
    emit({.kind = Event::Kind::Read, .data = Bytes(out->begin(), out->end()), .tag = tag});
  }
  // A remote close is reported once every buffered byte has been read.
  if (state == State::Open && eof && reads.empty() && inbuf.empty()) {
    close(makeError(AsyncSocketError::Closed));
    return;
  }
  offerShelf();
  watchRead();
}

}  // namespace platform::net
