/*
 * Ties a socket to one interface by name, reads that binding back, and sends with SIGPIPE
 * suppressed. The index form only looks up the name and hands over to the name form, so both end
 * in the same setsockopt call; failures to bind come back as errno values.
 */
#include "platform/net/binding.h"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

int noSignalSendFlags() { return MSG_NOSIGNAL; }

int bindToInterface(int fd, unsigned index) {
  if (index == 0) return ENODEV;
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(index, name) == nullptr) return errno != 0 ? errno : ENODEV;
  return bindToInterface(fd, std::string_view(name));
}

int bindToInterface(int fd, std::string_view name) {
  if (name.empty()) return EINVAL;
  // The name needs room for its final zero, so with an IF_NAMESIZE of 16 the longest is 15
  // characters.
  if (name.size() >= IF_NAMESIZE) return ENODEV;
  char buffer[IF_NAMESIZE] = {};
  std::memcpy(buffer, name.data(), name.size());
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, buffer, static_cast<socklen_t>(name.size() + 1)) != 0) {
    return errno != 0 ? errno : EINVAL;
  }
  return 0;
}

std::string boundInterface(int fd) {
  char buffer[IF_NAMESIZE] = {};
  socklen_t size = sizeof buffer;
  if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, buffer, &size) != 0) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

ssize_t sendNoSignal(int fd, const void* data, std::size_t size) {
  ssize_t n;
  do {
    n = send(fd, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace platform::net
