// The device's network interfaces and their addresses: the stand-in for getifaddrs/if_nametoindex that the
// device facts, the cellular checks and the bound sockets read. One seam (Interfaces) with the Linux
// implementation and a fake for tests; the process-wide instance is the Linux one unless a test swaps it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

// One address of an interface that is up.
struct InterfaceAddress {
  std::string name;     // "en0", "pdp_ip0"
  int family = 0;       // AF_INET or AF_INET6
  std::string address;  // presentation form (inet_ntop); IPv6 in lower case, without a scope suffix
  unsigned flags = 0;   // IFF_* of the interface

  bool isIPv4() const;
  bool isIPv6() const;
  bool isLinkLocal() const;  // 169.254/16 or fe80::/10
};

// What is known about one interface by name.
struct InterfaceState {
  bool exists = false;
  bool up = false;
  bool hasIPv4 = false;
  bool hasIPv6 = false;  // any IPv6 address, link-local included
  unsigned index = 0;    // 0 when the interface does not exist
};

class Interfaces {
 public:
  virtual ~Interfaces() = default;
  // Any thread. Every IPv4 and IPv6 address of the interfaces that are up, in the system's order; entries
  // without an address or of another family are skipped. Nothing when the list cannot be read.
  virtual std::optional<std::vector<InterfaceAddress>> addresses() const = 0;
  // Any thread. The index of interface `name` (if_nametoindex), 0 when there is none.
  virtual unsigned indexOf(std::string_view name) const = 0;
  // Any thread. Whether interface `name` exists and is up (whatever its addresses).
  virtual bool isUp(std::string_view name) const = 0;

  // Any thread. Existence, state and address families of `name`.
  InterfaceState state(std::string_view name) const;
  // Any thread. One address per interface and family, keyed "<name>/ipv4" and "<name>/ipv6": a later address
  // replaces an earlier one, except that a link-local IPv6 address never replaces a global one (the system may
  // list an interface's fe80:: address after its global address). Nothing when the list cannot be read.
  std::optional<std::map<std::string, std::string>> addressesByInterface() const;
  // Any thread. The address of `name` in `family` as addressesByInterface() picks it, or empty.
  std::string addressOf(std::string_view name, int family) const;
};

// The Linux implementation (getifaddrs, if_nametoindex). Reads the network namespace of the calling thread.
std::shared_ptr<Interfaces> makeSystemInterfaces();

// A scripted interface list for tests. Thread-safe.
class FakeInterfaces : public Interfaces {
 public:
  // Adds an interface (up or down) with index `index` (0: the next free one).
  void addInterface(std::string name, bool up = true, unsigned index = 0);
  // Adds an address to interface `name` (added up when unknown); family from the text ("." or ":").
  void addAddress(std::string name, std::string address);
  void setUp(std::string_view name, bool up);
  void remove(std::string_view name);
  // addresses() answers nothing while set (a failing getifaddrs).
  void setFailing(bool failing);

  std::optional<std::vector<InterfaceAddress>> addresses() const override;
  unsigned indexOf(std::string_view name) const override;
  bool isUp(std::string_view name) const override;

 private:
  struct Entry {
    std::string name;
    unsigned index;
    bool up;
    std::vector<std::string> addresses;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  unsigned nextIndex_ = 1;
  bool failing_ = false;
};

// The process-wide interfaces: the system's unless a test installed others. Any thread.
Interfaces& interfaces();
// Installs `replacement` process-wide (null: back to the system's). For tests. The instance it replaces lives
// on until the process ends: a caller may still be using the reference interfaces() gave it.
void setInterfaces(std::shared_ptr<Interfaces> replacement);

// The name of the cellular interface: the setting "cellular_interface" ("pdp_ip0").
std::string cellularInterfaceName();

}  // namespace platform::net
