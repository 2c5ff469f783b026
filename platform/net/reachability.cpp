/*
 * Turns the text of the kernel's route tables into Route values, picks the route for an address
 * and reduces it to reachability flags and a three-way status. The two parsers share the line,
 * field and hex helpers and store addresses as text, which lookupRoute converts back to bytes to
 * compare prefixes. flagsForRoute adds the state of the route's interface, and statusFromFlags
 * gives the final answer for the Reachability base class. The rest is the scripted fake and the
 * mutex-guarded slot through which a replacement takes precedence over the system instance.
 */
#include "platform/net/reachability.h"
#include "platform/foundation/text.h"

#include <arpa/inet.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>

namespace platform::net {
namespace {

// The views returned point into `line`, so they are valid only while the table text is. A run of
// blanks is one separator, and leading or trailing blanks give no empty field.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <typename F>
void forEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    f(line);
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last line forever. A final newline yields no extra line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint32_t> hex32(std::string_view s) {
  // Eight hex digits fill 32 bits, so the length limit rules out overflow. The check below also
  // wants the whole text consumed, so "0x10" fails at the x.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::array<std::uint8_t, 16>> hex128(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto b = hex32(s.substr(2 * i, 2));
    if (!b) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*b);
  }
  return out;
}

std::string v4Text(std::uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string v6Text(const std::array<std::uint8_t, 16>& bytes) {
  in6_addr a{};
  std::memcpy(a.s6_addr, bytes.data(), 16);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return text;
}

bool isZero(const std::array<std::uint8_t, 16>& bytes) {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// The first `prefix` bits of `a` and `b` are equal.
bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, int prefix) {
  int full = prefix / 8;
  if (std::memcmp(a, b, full) != 0) return false;
  int rest = prefix % 8;
  // Stops here for whole bytes: with prefix 128, `full` is 16 and a[16] lies past the address.
  if (rest == 0) return true;
  // For prefix 20, `full` is 2 and `rest` is 4: two bytes compare whole, then mask 0xf0 keeps the
  // upper half of the third.
  std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

}  // namespace

NetworkStatus statusFromFlags(ReachabilityFlags flags) {
  if ((flags & kReachabilityReachable) == 0 || (flags & kReachabilityConnectionRequired) != 0) {
    return NetworkStatus::NotReachable;
  }
  return (flags & kReachabilityIsWWAN) != 0 ? NetworkStatus::ReachableViaWWAN : NetworkStatus::ReachableViaWiFi;
}

const char* statusName(NetworkStatus status) {
  switch (status) {
    case NetworkStatus::NotReachable: return "NotReachable";
    case NetworkStatus::ReachableViaWiFi: return "WiFi";
    case NetworkStatus::ReachableViaWWAN: return "WWAN";
  }
  return "NotReachable";
}

std::vector<Route> parseIPv4Routes(std::string_view text) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; addresses in host byte order hex.
  std::vector<Route> out;
  forEachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    if (f.size() < 8 || f[0] == "Iface") return;
    // The kernel prints the network-order word as a host integer, so parsing it back gives the
    // value s_addr needs: on a little-endian machine "0101A8C0" becomes 192.168.1.1.
    auto dest = hex32(f[1]), gateway = hex32(f[2]), flags = hex32(f[3]), mask = hex32(f[7]);
    std::uint32_t metric = 0;
    // The metric is decimal in this table, unlike the hex address and flag columns; the IPv6 table
    // has it in hex.
    auto [p, ec] = std::from_chars(f[6].data(), f[6].data() + f[6].size(), metric);
    if (!dest || !gateway || !flags || !mask || ec != std::errc()) return;
    if ((*flags & RTF_UP) == 0 || (*flags & RTF_REJECT) != 0) return;
    // Host order puts the network bits at the top: "00FFFFFF" on a little-endian machine becomes
    // 0xffffff00, 24 set bits, prefix 24.
    std::uint32_t hostMask = ntohl(*mask);
    int prefix = std::popcount(hostMask);
    // Filling the bits below the lowest set one gives all ones for a contiguous mask: 0xffffff00
    // passes, while 0xff00ff00 gives 0xff00ffff and the row is dropped.
    if (hostMask != 0 && (hostMask | (hostMask - 1)) != 0xffffffffu) return;  // not contiguous
    Route r;
    r.family = AF_INET;
    r.destination = v4Text(*dest);
    r.prefixLength = prefix;
    if ((*flags & RTF_GATEWAY) != 0 && *gateway != 0) r.gateway = v4Text(*gateway);
    r.interface = std::string(f[0]);
    r.metric = metric;
    out.push_back(std::move(r));
  });
  return out;
}

std::vector<Route> parseIPv6Routes(std::string_view text) {
  // dest plen src splen nexthop metric refcnt use flags iface, all hex.
  std::vector<Route> out;
  forEachLine(text, [&](std::string_view line) {
    auto f = fieldsOf(line);
    if (f.size() < 10) return;
    auto dest = hex128(f[0]), next = hex128(f[4]);
    auto plen = hex32(f[1]), metric = hex32(f[5]), flags = hex32(f[8]);
    // The bound on plen keeps samePrefix within the 16 bytes of an address.
    if (!dest || !next || !plen || !metric || !flags || *plen > 128) return;
    if ((*flags & RTF_UP) == 0 || (*flags & RTF_REJECT) != 0) return;
    Route r;
    r.family = AF_INET6;
    r.destination = v6Text(*dest);
    r.prefixLength = static_cast<int>(*plen);
    if (!isZero(*next)) r.gateway = v6Text(*next);
    r.interface = std::string(f[9]);
    r.metric = *metric;
    out.push_back(std::move(r));
  });
  return out;
}

std::optional<Route> lookupRoute(const std::vector<Route>& routes, std::string_view address) {
  std::string text(platform::text::withoutBrackets(address));
  std::uint8_t target[16] = {};
  int family = 0;
  if (inet_pton(AF_INET, text.c_str(), target) == 1) {
    family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), target) == 1) {
    family = AF_INET6;
  } else {
    return std::nullopt;
  }
  const Route* best = nullptr;
  for (const auto& r : routes) {
    if (r.family != family) continue;
    std::uint8_t dest[16] = {};
    if (inet_pton(family, r.destination.c_str(), dest) != 1) continue;
    if (!samePrefix(dest, target, r.prefixLength)) continue;
    // Prefix length decides before metric: a /24 with metric 600 beats a /0 with metric 100. On a
    // full tie the earlier row stays.
    if (best == nullptr || r.prefixLength > best->prefixLength ||
        (r.prefixLength == best->prefixLength && r.metric < best->metric)) {
      best = &r;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<Route> defaultRoute(const std::vector<Route>& routes) {
  // The zero address also matches longer routes that cover it, so the result counts only when it
  // is a /0. IPv6 is asked when IPv4 gives none.
  if (auto v4 = lookupRoute(routes, "0.0.0.0"); v4 && v4->prefixLength == 0) return v4;
  if (auto v6 = lookupRoute(routes, "::"); v6 && v6->prefixLength == 0) return v6;
  return std::nullopt;
}

ReachabilityFlags flagsForRoute(const std::optional<Route>& route, const Interfaces& interfaces,
                                std::string_view cellularName, bool localAddress) {
  // Decided before the route is looked at, so own addresses count as reachable even when no table
  // row covers them.
  if (localAddress) return kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
  if (!route) return 0;
  if (route->interface != "lo" && !interfaces.isUp(route->interface)) return 0;
  ReachabilityFlags flags = kReachabilityReachable;
  if (!cellularName.empty() && route->interface == cellularName) flags |= kReachabilityIsWWAN;
  // A default route without a gateway, as on a point-to-point link, does not get the direct flag.
  if (route->gateway.empty() && route->prefixLength != 0) flags |= kReachabilityIsDirect;
  return flags;
}

NetworkStatus Reachability::defaultRouteStatus() const {
  auto flags = defaultRouteFlags();
  return flags ? statusFromFlags(*flags) : NetworkStatus::NotReachable;
}

NetworkStatus Reachability::hostStatus(std::string_view host) const {
  auto flags = hostFlags(host);
  return flags ? statusFromFlags(*flags) : NetworkStatus::NotReachable;
}

bool Reachability::reachableViaWWAN() const { return defaultRouteStatus() == NetworkStatus::ReachableViaWWAN; }

// --- FakeReachability ---------------------------------------------------------------------------------

void FakeReachability::setDefaultRouteFlags(std::optional<ReachabilityFlags> flags) {
  std::lock_guard lock(mutex_);
  default_ = flags;
}

void FakeReachability::setHostFlags(std::string host, std::optional<ReachabilityFlags> flags) {
  std::lock_guard lock(mutex_);
  for (auto& [h, f] : hosts_) {
    if (h == host) {
      f = flags;
      return;
    }
  }
  hosts_.emplace_back(std::move(host), flags);
}

std::optional<ReachabilityFlags> FakeReachability::defaultRouteFlags() const {
  std::lock_guard lock(mutex_);
  return default_;
}

std::optional<ReachabilityFlags> FakeReachability::hostFlags(std::string_view host) const {
  std::lock_guard lock(mutex_);
  for (const auto& [h, f] : hosts_) {
    // An entry holding nothing is returned as it is, meaning unreadable, and does not fall back to
    // default_.
    if (h == host) return f;
  }
  return default_;
}

// --- The process-wide instance ----------------------------------------------------------------------

namespace {
std::mutex& installedMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::shared_ptr<Reachability>& installed() {
  static auto& current = *new std::shared_ptr<Reachability>;  // never destroyed: workers may ask during exit
  return current;
}
}  // namespace

Reachability& reachability() {
  static const auto& system = *new std::shared_ptr<Reachability>(makeSystemReachability());
  std::lock_guard lock(installedMutex());
  return installed() ? *installed() : *system;
}

void setReachability(std::shared_ptr<Reachability> replacement) {
  // A null replacement empties the slot, and reachability() then falls back to the system
  // instance.
  std::lock_guard lock(installedMutex());
  installed() = std::move(replacement);
}

}  // namespace platform::net
