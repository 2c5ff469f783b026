// A test's own loopback connections: a listener on a free port, a plain connection to one, and what the system says
// of them (how many client-side TCP connections to a loopback port are still established, IPv4, from
// /proc/net/tcp; a test asks it to see that a client let a connection go).
#pragma once

#include <cstddef>
#include <cstdint>

namespace peers {

std::size_t establishedTo(std::uint16_t port);

// A TCP socket (close-on-exec) listening with `backlog` on a free IPv4 loopback port, its port in `port`; -1 when
// it can't be made.
int listenOnLoopback(int backlog, std::uint16_t& port);
// A TCP socket connected to `port` on IPv4 loopback, or -1.
int connectToLoopback(std::uint16_t port);

}  // namespace peers
