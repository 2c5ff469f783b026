#include "korvanet_client/network/KQFBSDSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "platform/net/binding.h"
#include "platform/net/interfaces.h"

namespace korvanet {

using platform::Bytes;
using platform::Error;

namespace {

constexpr const char* kNoCellularFamilyText = "cellular ip types didn't support dns results";
constexpr int kPollSliceMs = 50;  // how often a blocked wait looks for an abort

std::string systemText(int number) { return std::strerror(number); }

}  // namespace

std::shared_ptr<KQFBSDSocket> KQFBSDSocket::socketWithHost(std::string host, std::string port) {
  return std::make_shared<KQFBSDSocket>(std::move(host), std::move(port));
}

KQFBSDSocket::~KQFBSDSocket() { closeDescriptor(); }

// Nothing means the address list could not be read; an empty set means the cellular interface has
// no address. The connect step treats both as no usable family.
std::optional<std::set<int>> KQFBSDSocket::cellularIPTypeSet() {
  auto addresses = platform::net::interfaces().addresses();
  if (!addresses) return std::nullopt;
  std::string cellular = platform::net::cellularInterfaceName();
  std::set<int> families;
  for (auto& a : *addresses) {
    if (a.name == cellular) families.insert(a.family);
  }
  return families;
}

// The captured self keeps the socket alive until the step has run. shared_from_this requires the
// object to be owned by a shared_ptr, as socketWithHost arranges.
void KQFBSDSocket::connect() {
  perform([self = std::static_pointer_cast<KQFBSDSocket>(shared_from_this())] { self->doConnect(); });
}

void KQFBSDSocket::writeData(Bytes data) {
  perform([self = std::static_pointer_cast<KQFBSDSocket>(shared_from_this()), data = std::move(data)]() mutable {
    self->doWrite(std::move(data));
  });
}

void KQFBSDSocket::readData() {
  perform([self = std::static_pointer_cast<KQFBSDSocket>(shared_from_this())] { self->doRead(); });
}

// Acts at once on the calling thread instead of going through perform; a read or write step that
// finds the descriptor gone reports the close.
void KQFBSDSocket::disconnect() {
  resetBuffer();
  closeDescriptor();
}

// Shuts the connection down but leaves the descriptor open: closing it here would let the system
// give the same number to another file while a step still uses it.
void KQFBSDSocket::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// The exchange lets only one caller close the descriptor, so repeated calls do nothing. Under the
// lock, abort cannot shut down a number that has just been closed.
void KQFBSDSocket::closeDescriptor() {
  std::lock_guard lock(mutex_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// The number is passed in because a later call, such as closing, may overwrite errno. A refused
// connection reads "Error in connect()->Connection refused".
Error KQFBSDSocket::systemError(const char* step, int number) const {
  return errorWithCode(number, std::string(step) + "->" + systemText(number));
}

int KQFBSDSocket::resolve(const addrinfo& hints, addrinfo** results) const {
  // An address literal resolves at once; a name on a thread of its own, waited for until the deadline.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (::getaddrinfo(host().c_str(), port().c_str(), &numeric, results) == 0) return 0;
  // Shared by the waiting step and the resolver's thread, because getaddrinfo cannot be cancelled
  // and may return long after the wait was given up.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, abandoned = false;
    int rc = EAI_AGAIN;
    addrinfo* results = nullptr;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host = host(), port = port(), hints] {
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard lock(lookup->mutex);
    // Decided under the lock, so the result list has exactly one owner: this thread frees it when
    // nobody waits any more, otherwise the waiter takes it over.
    if (lookup->abandoned) {
      if (rc == 0) ::freeaddrinfo(found);
      return;
    }
    lookup->rc = rc;
    lookup->results = found;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  auto over = [&] { return lookup->finished || abortRequested(); };
  while (!over()) {
    // An abort does not signal this condition variable, so the wait wakes at least every 50 ms to
    // look for one. With 20 ms left to the deadline the slice shrinks to 20 ms.
    auto slice = Clock::now() + std::chrono::milliseconds(kPollSliceMs);
    if (auto d = deadline(); d && *d < slice) slice = *d;
    lookup->done.wait_until(lock, slice);
    if (auto d = deadline(); d && Clock::now() >= *d) break;
  }
  // Tests finished rather than the reason the loop ended, so an answer that arrived together with
  // the deadline or an abort is still used.
  if (!lookup->finished) {
    lookup->abandoned = true;  // the resolver's thread frees what it finds later
    return EAI_AGAIN;
  }
  *results = lookup->results;
  return lookup->rc;
}

bool KQFBSDSocket::abortRequested() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

// Returns 0 once poll reports something, else an errno value: ECONNABORTED after an abort, EBADF
// when closed, ETIMEDOUT past the deadline. Zero does not mean success, since poll also wakes for
// errors and hang-ups; the caller's next system call finds out.
int KQFBSDSocket::waitFor(short events) const {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (aborted_) return ECONNABORTED;
    }
    int fd = fd_.load();
    if (fd < 0) return EBADF;
    int slice = kPollSliceMs;
    if (auto d = deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      // With 120 ms left the waits are about 50, 50 and 20 ms. Less than a whole millisecond
      // rounds down to 0 and counts as timed out.
      slice = static_cast<int>(std::min<long long>(left, kPollSliceMs));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, slice);
    if (r > 0) return 0;
    if (r < 0 && errno != EINTR) return errno;
  }
}

// Ends in exactly one delegate call: an error from the step that failed, or the connected family's
// name. Every failure after the socket exists closes it first, so later steps see -1.
void KQFBSDSocket::doConnect() {
  // 1. The address families that may be used.
  std::set<int> families{AF_INET, AF_INET6};
  if (useCellular) {
    auto cellular = cellularIPTypeSet();
    if (!cellular || cellular->empty()) {
      socketDelegateDidOccurError(errorWithCode(kKQFSocketNoCellularFamily, kNoCellularFamilyText));
      return;
    }
    families = *cellular;
  }
  // 2. Resolution.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  int rc = resolve(hints, &results);
  // The code is getaddrinfo's own, not an errno value, so its text comes from gai_strerror.
  if (rc != 0) {
    socketDelegateDidOccurError(errorWithCode(rc, std::string("dnsResolution->") + ::gai_strerror(rc)));
    return;
  }
  // 3. The first result of a usable family.
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  for (addrinfo* r = results; r; r = r->ai_next) {
    // Results keep the resolver's order and only the first match is tried. With cellular families
    // {AF_INET}, a leading IPv6 result is skipped and the next IPv4 one taken. The address is
    // copied because the list is freed before connecting.
    if (!families.count(r->ai_family) || r->ai_addrlen > sizeof address) continue;
    family_ = r->ai_family;
    std::memcpy(&address, r->ai_addr, r->ai_addrlen);
    addressLength = r->ai_addrlen;
    break;
  }
  ::freeaddrinfo(results);
  if (addressLength == 0) {
    std::string text = useCellular ? std::string(kNoCellularFamilyText)
                                   : "dnsResolution->" + systemText(EHOSTUNREACH);  // the phone's error 65
    socketDelegateDidOccurError(errorWithCode(kKQFSocketNoUsableAddress, text));
    return;
  }
  familyName_ = family_ == AF_INET ? "ipv4" : "ipv6";
  if (family_ == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (v6->sin6_port == 0) v6->sin6_port = htons(static_cast<std::uint16_t>(std::atoi(port().c_str())));
  }
  // 5. The socket, bound to the cellular interface.
  int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    socketDelegateDidOccurError(systemError("Error in socket()", errno));
    return;
  }
  {
    // An abort that came earlier found no descriptor to shut down, so it is repeated here. Storing
    // and testing under one lock means neither order of the two threads misses it.
    std::lock_guard lock(mutex_);
    fd_.store(fd);
    if (aborted_) ::shutdown(fd, SHUT_RDWR);
  }
  if (useCellular) {
    std::string name = platform::net::cellularInterfaceName();
    unsigned index = platform::net::interfaces().indexOf(name);
    // Index 0 stands for no such interface; real interface indexes start at 1.
    if (index == 0) {
      closeDescriptor();
      socketDelegateDidOccurError(errorWithCode(ENODEV, "Not found <" + name + ">->" + systemText(ENODEV)));
      return;
    }
    // Has to precede connect, which chooses the route and the local address.
    int bindError = platform::net::bindToInterface(fd, index);
    if (bindError != 0 && wifiwwanNetwork) {
      closeDescriptor();
      socketDelegateDidOccurError(systemError("Error in setsockopt()", bindError));
      return;
    }
    // A failed binding without wifiwwanNetwork leaves the socket unbound.
  }
  // 6. Connect within the deadline.
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength);
  } while (result < 0 && errno == EINTR);
  int connectError = result == 0 ? 0 : errno;
  // After an interrupted connect the attempt goes on in the kernel, and the repeated call can
  // answer EALREADY; both codes mean wait for the outcome.
  if (connectError == EINPROGRESS || connectError == EALREADY) {
    connectError = waitFor(POLLOUT);
    if (connectError == 0) {
      socklen_t length = sizeof connectError;
      // Writable only says that the attempt has ended. SO_ERROR puts its outcome into
      // connectError, 0 for an established connection.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &connectError, &length) != 0) connectError = errno;
    }
  }
  if (connectError != 0) {
    closeDescriptor();
    socketDelegateDidOccurError(systemError("Error in connect()", connectError));
    return;
  }
  socketDelegateDidConnectToIPType(familyName_);
}

// Sends until all bytes are accepted, then answers once. If 600 of 1000 bytes go out, the next
// round sends the remaining 400 from offset 600.
void KQFBSDSocket::doWrite(Bytes data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    int fd = fd_.load();
    if (fd < 0) {
      socketDelegateDidClose();
      return;
    }
    ssize_t n = platform::net::sendNoSignal(fd, data.data() + offset, data.size() - offset);
    if (n > 0) {
      offset += static_cast<std::size_t>(n);
      continue;
    }
    int e = n < 0 ? errno : EPIPE;
    // A full send buffer is no failure: a wait that returns 0 leads back to the same offset, and
    // only an abort, a timeout or another error ends the write.
    if (e == EAGAIN || e == EWOULDBLOCK) e = waitFor(POLLOUT);
    if (e != 0) {
      closeDescriptor();
      socketDelegateDidOccurError(systemError("Error in write()", e));
      return;
    }
  }
  // Catches empty data, for which the loop never looks at the descriptor, and a close that came
  // after the last send.
  if (fd_.load() < 0) {
    socketDelegateDidClose();
    return;
  }
  socketDelegateDidWriteData();
}

void KQFBSDSocket::doRead() {
  for (;;) {
    int fd = fd_.load();
    if (fd < 0 || retries_ <= 0 || abortRequested()) {
      socketDelegateDidClose();
      return;
    }
    // Every read, also one whose bytes are already there, ends at the deadline: a peer that never stops
    // sending must not hold the exchange past it.
    if (auto d = deadline(); d && Clock::now() >= *d) {
      closeDescriptor();
      socketDelegateDidOccurError(systemError("Error in read()", ETIMEDOUT));
      return;
    }
    std::uint8_t* at = readBufferPointer();
    ssize_t n = ::recv(fd, at, readBufferAvailableLength(), 0);
    if (n > 0) {
      Bytes data(at, at + n);
      fillBufferWithBytesLength(static_cast<std::size_t>(n));
      socketDelegateDidReadData(data);
      return;
    }
    if (n == 0) {
      --retries_;  // the end of the stream: read again until the retries are used up
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) e = waitFor(POLLIN);
    if (e == ECONNABORTED) {
      std::lock_guard lock(mutex_);
      if (aborted_) {  // stopped from another thread: the stream is over
        retries_ = 0;
        continue;
      }
    }
    if (e != 0) {
      closeDescriptor();
      socketDelegateDidOccurError(systemError("Error in read()", e));
      return;
    }
  }
}

}  // namespace korvanet
