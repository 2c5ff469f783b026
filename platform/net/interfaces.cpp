/*
 * Answers questions about network interfaces from the primitives addresses(), indexOf() and
 * isUp(), which each implementation supplies; the lookups by name and family are built on top of
 * them. FakeInterfaces serves them from a list guarded by its own mutex. interfaces() hands out
 * the installed instance, or the system's when none is installed. The lock it shares with
 * setInterfaces() covers only the choice of instance, not later calls on it.
 */
#include "platform/net/interfaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/foundation/settings.h"

namespace platform::net {

bool InterfaceAddress::isIPv4() const { return family == AF_INET; }
bool InterfaceAddress::isIPv6() const { return family == AF_INET6; }

bool InterfaceAddress::isLinkLocal() const {
  if (family == AF_INET) return address.rfind("169.254.", 0) == 0;
  if (family != AF_INET6) return false;
  in6_addr a{};
  if (inet_pton(AF_INET6, address.c_str(), &a) != 1) return false;
  // Compares the first ten bits: fe80 to febf pass (0xbf & 0xc0 is 0x80), fec0 does not.
  return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
}

// Made of separate reads, not one snapshot. When the address list cannot be read, both address
// flags stay false, just as for an interface without addresses.
InterfaceState Interfaces::state(std::string_view name) const {
  InterfaceState s;
  s.index = indexOf(name);
  s.exists = s.index != 0;
  if (!s.exists) return s;
  s.up = isUp(name);
  if (auto list = addresses()) {
    for (const auto& a : *list) {
      if (a.name != name) continue;
      if (a.isIPv4()) s.hasIPv4 = true;
      if (a.isIPv6()) s.hasIPv6 = true;
    }
  }
  return s;
}

std::optional<std::map<std::string, std::string>> Interfaces::addressesByInterface() const {
  const auto list = addresses();
  if (!list) return std::nullopt;
  std::map<std::string, std::string> map;
  std::map<std::string, bool> global;  // "<name>/ipv6" -> its address is not link-local
  for (const auto& a : *list) {
    if (a.isIPv4()) {
      map[a.name + "/ipv4"] = a.address;
    } else if (a.isIPv6()) {
      const std::string key = a.name + "/ipv6";
      // With 2001:db8::1 listed first, global[key] is true and a later fe80::1 is skipped. In the
      // other order the entry is still false, and the global address replaces the link-local one.
      if (a.isLinkLocal() && global[key]) continue;
      map[key] = a.address;
      global[key] = !a.isLinkLocal();
    }
  }
  return map;
}

// Empty stands for several cases alike: another family, an unreadable list, or no listed address
// for that name.
std::string Interfaces::addressOf(std::string_view name, int family) const {
  if (family != AF_INET && family != AF_INET6) return {};
  const auto map = addressesByInterface();
  if (!map) return {};
  const auto it = map->find(std::string(name) + (family == AF_INET ? "/ipv4" : "/ipv6"));
  return it == map->end() ? std::string() : it->second;
}

// --- FakeInterfaces ---------------------------------------------------------------------------------

void FakeInterfaces::addInterface(std::string name, bool up, unsigned index) {
  std::lock_guard lock(mutex_);
  if (index == 0) index = nextIndex_;
  // Keeps automatic indexes above every index given so far: after an explicit 5 the next automatic
  // one is 6. Counting starts at 1 because 0 means that there is no such interface.
  nextIndex_ = std::max(nextIndex_, index + 1);
  entries_.push_back(Entry{std::move(name), index, up, {}});
}

void FakeInterfaces::addAddress(std::string name, std::string address) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  if (it == entries_.end()) {
    entries_.push_back(Entry{std::move(name), nextIndex_++, true, {}});
    // push_back may move the entries to new storage, so the iterator is taken anew.
    it = entries_.end() - 1;
  }
  it->addresses.push_back(std::move(address));
}

void FakeInterfaces::setUp(std::string_view name, bool up) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.name == name) e.up = up;
  }
}

void FakeInterfaces::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
}

void FakeInterfaces::setFailing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::optional<std::vector<InterfaceAddress>> FakeInterfaces::addresses() const {
  std::lock_guard lock(mutex_);
  if (failing_) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (const auto& e : entries_) {
    // The entry keeps its addresses while down, and they are listed again after setUp(name, true).
    if (!e.up) continue;
    for (const auto& text : e.addresses) {
      InterfaceAddress a;
      a.name = e.name;
      a.flags = IFF_UP | IFF_RUNNING;
      a.family = text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
      a.address = text;
      std::transform(a.address.begin(), a.address.end(), a.address.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Finds interfaces that are down as well and ignores setFailing(), so state() can report one that
// exists but is not up.
unsigned FakeInterfaces::indexOf(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.name == name) return e.index;
  }
  return 0;
}

bool FakeInterfaces::isUp(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.name == name) return e.up;
  }
  return false;
}

// --- The process-wide instance ----------------------------------------------------------------------

namespace {
std::mutex& installedMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::shared_ptr<Interfaces>& installed() {
  static auto& current = *new std::shared_ptr<Interfaces>;  // never destroyed: workers may ask during exit
  return current;
}

// Every instance ever installed: callers hold the reference interfaces() gave them past a later swap (a
// worker still connecting when a test puts the system's back), so none is destroyed before the process ends.
std::vector<std::shared_ptr<Interfaces>>& retired() {
  static auto& all = *new std::vector<std::shared_ptr<Interfaces>>;
  return all;
}
}  // namespace

Interfaces& interfaces() {
  static const auto& system = *new std::shared_ptr<Interfaces>(makeSystemInterfaces());
  std::lock_guard lock(installedMutex());
  // The reference stays valid after the lock is released: the system's instance is never
  // destroyed, and a replaced one moves to retired().
  return installed() ? *installed() : *system;
}

void setInterfaces(std::shared_ptr<Interfaces> replacement) {
  std::lock_guard lock(installedMutex());
  // The old instance is put away before the slot is overwritten, since the slot may be its last
  // owner.
  if (installed()) retired().push_back(std::move(installed()));
  installed() = std::move(replacement);
}

std::string cellularInterfaceName() { return settings::string("cellular_interface", "pdp_ip0"); }

}  // namespace platform::net
