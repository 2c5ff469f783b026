// The Linux interface list: getifaddrs and if_nametoindex, both of the calling thread's network namespace.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/net/interfaces.h"

namespace platform::net {
namespace {

class SystemInterfaces : public Interfaces {
 public:
  std::optional<std::vector<InterfaceAddress>> addresses() const override {
    ifaddrs* list = nullptr;
    // An early return here leaks nothing, because the list is allocated only on success.
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      // An interface without an address still has an entry, with a null ifa_addr; reading its
      // sa_family would crash.
      if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
      if ((it->ifa_flags & IFF_UP) == 0) continue;
      int family = it->ifa_addr->sa_family;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = nullptr;
      if (family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
      } else if (family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
      } else {
        // Other families share the list, such as the link-layer AF_PACKET entries.
        continue;
      }
      if (inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
      InterfaceAddress a;
      a.name = it->ifa_name;
      a.family = family;
      a.address = text;
      std::transform(a.address.begin(), a.address.end(), a.address.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      a.flags = it->ifa_flags;
      out.push_back(std::move(a));
    }
    // Name, address and flags were copied into `out`, so nothing there points into the list once
    // it is freed.
    freeifaddrs(list);
    return out;
  }

  unsigned indexOf(std::string_view name) const override {
    // IF_NAMESIZE is 16 and counts the terminating zero, so 15 characters is the longest name
    // looked up.
    if (name.empty() || name.size() >= IF_NAMESIZE) return 0;
    return if_nametoindex(std::string(name).c_str());
  }

  bool isUp(std::string_view name) const override {
    if (name.empty() || name.size() >= IF_NAMESIZE) return false;
    // The socket is only a handle for the ioctl; nothing is sent on it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    // The copy brings no terminator: the zeroed ifreq supplies it, and the length check above
    // leaves at least one byte for it.
    std::memcpy(req.ifr_name, name.data(), name.size());
    bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) != 0;
    close(fd);
    return up;
  }
};

}  // namespace

std::shared_ptr<Interfaces> makeSystemInterfaces() { return std::make_shared<SystemInterfaces>(); }

}  // namespace platform::net
