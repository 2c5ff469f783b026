// Reachability of the default route and of a host, as the Parts read it: the platform's reachability flags
// (reachable, connection required, is WWAN, ...) and the three-way status (not reachable / Wi-Fi / cellular).
// "Cellular" means the route leaves through the cellular interface (the setting "cellular_interface").
// Routes are read from the kernel's tables (/proc/thread-self/net/route and ipv6_route, so the calling
// thread's network namespace); nothing here resolves a name or blocks on the network.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/interfaces.h"

namespace platform::net {

// The platform's reachability flag bits.
using ReachabilityFlags = std::uint32_t;
inline constexpr ReachabilityFlags kReachabilityTransientConnection = 1u << 0;
inline constexpr ReachabilityFlags kReachabilityReachable = 1u << 1;
inline constexpr ReachabilityFlags kReachabilityConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags kReachabilityConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags kReachabilityInterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags kReachabilityConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags kReachabilityIsLocalAddress = 1u << 16;
inline constexpr ReachabilityFlags kReachabilityIsDirect = 1u << 17;
inline constexpr ReachabilityFlags kReachabilityIsWWAN = 1u << 18;

enum class NetworkStatus { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

// The status the flags give: not reachable without the reachable flag or with a connection required,
// cellular with the WWAN flag, else Wi-Fi.
NetworkStatus statusFromFlags(ReachabilityFlags flags);
const char* statusName(NetworkStatus status);  // "NotReachable", "WiFi", "WWAN"

// One usable route of the kernel's main table.
struct Route {
  int family = 0;            // AF_INET or AF_INET6
  std::string destination;   // presentation form: "0.0.0.0", "::"
  int prefixLength = 0;
  std::string gateway;       // empty when directly connected
  std::string interface;     // "en0"
  std::uint32_t metric = 0;
};

// Parsers of the kernel's text tables (exposed for tests). Rows that are not up, reject/blackhole rows
// and rows that do not parse are skipped.
std::vector<Route> parseIPv4Routes(std::string_view procNetRoute);
std::vector<Route> parseIPv6Routes(std::string_view procNetIpv6Route);

// The route the kernel would pick for `address` (an IP literal): longest prefix, then lowest metric.
std::optional<Route> lookupRoute(const std::vector<Route>& routes, std::string_view address);
// The default route: the IPv4 one with the lowest metric, else the IPv6 one.
std::optional<Route> defaultRoute(const std::vector<Route>& routes);

class Reachability {
 public:
  virtual ~Reachability() = default;
  // Any thread, never blocks. Flags of the default route (the all-zero address); nothing when the route
  // tables cannot be read.
  virtual std::optional<ReachabilityFlags> defaultRouteFlags() const = 0;
  // Any thread, never blocks. Flags for `host`: an IP literal is routed itself; a name is judged by the
  // default route (it is never resolved). Nothing when unreadable.
  virtual std::optional<ReachabilityFlags> hostFlags(std::string_view host) const = 0;

  // Any thread. The status of the default route / of `host` (unreadable flags: not reachable).
  NetworkStatus defaultRouteStatus() const;
  NetworkStatus hostStatus(std::string_view host) const;
  // Any thread. True when the default route leaves through the cellular interface.
  bool reachableViaWWAN() const;
};

// Flags for a route found (or not) for a destination: none without a route or when its interface is down;
// reachable, plus WWAN when it leaves through `cellularName`, direct when it has no gateway. A destination
// that is one of this host's own addresses (`localAddress`) is reachable, local and direct.
ReachabilityFlags flagsForRoute(const std::optional<Route>& route, const Interfaces& interfaces,
                                std::string_view cellularName, bool localAddress = false);

// The Linux implementation over the kernel tables and the process-wide interfaces().
std::shared_ptr<Reachability> makeSystemReachability();

// Scripted flags for tests. Thread-safe.
class FakeReachability : public Reachability {
 public:
  // The default route's flags (nothing: unreadable).
  void setDefaultRouteFlags(std::optional<ReachabilityFlags> flags);
  // Flags for one host; hosts without an entry get the default route's flags.
  void setHostFlags(std::string host, std::optional<ReachabilityFlags> flags);

  std::optional<ReachabilityFlags> defaultRouteFlags() const override;
  std::optional<ReachabilityFlags> hostFlags(std::string_view host) const override;

 private:
  mutable std::mutex mutex_;
  std::optional<ReachabilityFlags> default_ = kReachabilityReachable;
  std::vector<std::pair<std::string, std::optional<ReachabilityFlags>>> hosts_;
};

// The process-wide reachability: the system's unless a test installed another. Any thread.
Reachability& reachability();
void setReachability(std::shared_ptr<Reachability> replacement);

}  // namespace platform::net
