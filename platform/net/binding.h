// Binding a socket to one interface before it connects, so that its traffic leaves through that interface
// (the cellular one) whatever the default route is. On the phone this is IP_BOUND_IF / IPV6_BOUND_IF with the
// interface index; on Linux it is SO_BINDTODEVICE, which covers both families. Sends never raise SIGPIPE:
// MSG_NOSIGNAL on every send stands in for the platform's per-socket SO_NOSIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::net {

// The flags every send on a framework socket carries (MSG_NOSIGNAL: a closed peer gives EPIPE, no signal).
int noSignalSendFlags();

// Any thread, before connect(). Binds `fd` to the interface with index `index` / named `name`.
// Returns 0 on success, else the errno: ENODEV (or ENXIO) when there is no such interface, EPERM without
// the privilege, EINVAL for an empty name. The caller decides whether a failure is fatal; the framework's
// own cellular requests fail closed on it.
int bindToInterface(int fd, unsigned index);
int bindToInterface(int fd, std::string_view name);
// The interface `fd` is bound to, or empty.
std::string boundInterface(int fd);

// send() with noSignalSendFlags(), retried on EINTR. Returns what send returns.
ssize_t sendNoSignal(int fd, const void* data, std::size_t size);

}  // namespace platform::net
