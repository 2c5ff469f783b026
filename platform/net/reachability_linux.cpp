// Reachability over the kernel's route tables of the calling thread's network namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/net/reachability.h"
#include "platform/foundation/text.h"

namespace platform::net {
namespace {

// The route tables are read for every reachability question: plain reads, no stream machinery.
std::optional<std::string> readFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Proc files report size 0, so the length is not known beforehand and reading goes on until read
  // returns 0. A read interrupted by a signal is retried.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool isIPLiteral(std::string_view host) {
  std::string text(platform::text::withoutBrackets(host));
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Holds no state: a query reads the tables afresh, so route changes show at the next call and
// threads need no lock here.
class SystemReachability : public Reachability {
 public:
  std::optional<ReachabilityFlags> defaultRouteFlags() const override {
    auto routes = readRoutes();
    if (!routes) return std::nullopt;
    return flagsForRoute(defaultRoute(*routes), interfaces(), cellularInterfaceName());
  }

  std::optional<ReachabilityFlags> hostFlags(std::string_view host) const override {
    if (!isIPLiteral(host)) return defaultRouteFlags();
    auto routes = readRoutes();
    if (!routes) return std::nullopt;
    std::string text(platform::text::withoutBrackets(host));
    bool local = false;
    if (auto list = interfaces().addresses()) {
      for (const auto& a : *list) local = local || a.address == text;
    }
    // Loopback is recognised by its text, so it counts as local even when the interface list could
    // not be read.
    if (text.rfind("127.", 0) == 0 || text == "::1") local = true;
    return flagsForRoute(lookupRoute(*routes, text), interfaces(), cellularInterfaceName(), local);
  }

 private:
  // /proc/thread-self/net follows the calling thread's namespace (/proc/net is the process leader's).
  static std::optional<std::vector<Route>> readRoutes() {
    auto v4 = readFile("/proc/thread-self/net/route");
    auto v6 = readFile("/proc/thread-self/net/ipv6_route");
    // One table is enough, as on a kernel without IPv6. An opened but empty table counts as read,
    // so a host without routes gets flags of 0, not nothing.
    if (!v4 && !v6) return std::nullopt;
    std::vector<Route> routes;
    if (v4) routes = parseIPv4Routes(*v4);
    if (v6) {
      auto more = parseIPv6Routes(*v6);
      // Both families can share one list because lookupRoute skips rows of the other family.
      routes.insert(routes.end(), more.begin(), more.end());
    }
    return routes;
  }
};

}  // namespace

std::shared_ptr<Reachability> makeSystemReachability() { return std::make_shared<SystemReachability>(); }

}  // namespace platform::net
