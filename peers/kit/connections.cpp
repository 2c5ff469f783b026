#include "peers/kit/connections.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace peers {

std::size_t establishedTo(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  std::size_t n = 0;
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    fields >> slot >> local >> rem >> state;
    if (rem == remote && state == "01") ++n;  // 01: established
  }
  return n;
}

}  // namespace peers
