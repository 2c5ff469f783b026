// What the system says of a test's own connections: how many client-side TCP connections to a loopback port
// are still established (IPv4, from /proc/net/tcp). A test asks it to see that a client let a connection go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peers {

std::size_t establishedTo(std::uint16_t port);

}  // namespace peers
