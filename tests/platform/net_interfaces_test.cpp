// Interface addresses, binding and reachability: the Linux implementations against this host's loopback,
// the fakes, and the kernel route table parsers on fixed tables.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/foundation/settings.h"
#include "platform/net/binding.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"

namespace platform::net {
namespace {

// Checks how addresses, socket binding, routes and reachability flags fit together, partly on the
// running host and partly on fixed data. The host tests rely on little more than the loopback
// interface "lo", while the fakes and the two literal route tables supply interfaces the host need
// not have. The route test parses the tables into Route values and looks up addresses in them; the
// flags test passes such routes, with a fake interface list, to flagsForRoute and turns the flags
// into a status. Two tests replace process-wide instances and must put them back, or later tests
// in the same process would see the fakes.
TEST(Interfaces, SystemListsUpLoopbackWithAddressesOnly) {
  auto system = makeSystemInterfaces();
  auto list = system->addresses();
  ASSERT_TRUE(list.has_value());
  bool sawLoopback = false;
  for (const auto& a : *list) {
    EXPECT_TRUE(a.family == AF_INET || a.family == AF_INET6) << a.name;
    EXPECT_NE(a.flags & IFF_UP, 0u) << a.name;
    // IPv6 text must come in lower case, so that addresses can be compared as plain strings.
    for (char c : a.address) EXPECT_FALSE(c >= 'A' && c <= 'F') << a.address;
    if (a.name == "lo" && a.address == "127.0.0.1") sawLoopback = true;
  }
  EXPECT_TRUE(sawLoopback);
  EXPECT_EQ(system->indexOf("lo"), if_nametoindex("lo"));
  // Index 0 stands for no such interface, as it does for if_nametoindex.
  EXPECT_EQ(system->indexOf("no-such-if0"), 0u);
  EXPECT_TRUE(system->isUp("lo"));
  auto st = system->state("lo");
  EXPECT_TRUE(st.exists && st.up && st.hasIPv4);
  EXPECT_FALSE(system->state("no-such-if0").exists);
  EXPECT_EQ(system->addressOf("lo", AF_INET), "127.0.0.1");
}

TEST(Interfaces, FakeSkipsDownInterfacesAndLaterAddressWins) {
  FakeInterfaces fake;
  fake.addInterface("en0");
  fake.addAddress("en0", "198.18.2.2");
  fake.addAddress("en0", "198.18.2.3");
  // No addInterface call comes first for this name: adding an address is enough to make the
  // interface exist and be up.
  fake.addAddress("pdp_ip0", "FE80::1");
  fake.addAddress("pdp_ip0", "2001:DB8::5");
  fake.addAddress("pdp_ip0", "2001:db8::7");
  fake.addAddress("pdp_ip0", "fe80::2");
  fake.addAddress("utun0", "fe80::9");
  fake.addInterface("awdl0", /*up=*/false);
  fake.addAddress("awdl0", "198.18.9.9");

  auto list = fake.addresses();
  ASSERT_TRUE(list.has_value());
  // Two addresses on en0, four on pdp_ip0 and one on utun0 make 7; the one on awdl0 is left out
  // because that interface is down.
  ASSERT_EQ(list->size(), 7u);
  // A later address wins, but a link-local one never replaces a global one.
  EXPECT_EQ(fake.addressOf("en0", AF_INET), "198.18.2.3");
  // The addresses came in the order fe80::1, 2001:db8::5, 2001:db8::7, fe80::2. The second global
  // one replaces the first, and the link-local one after it changes nothing.
  EXPECT_EQ(fake.addressOf("pdp_ip0", AF_INET6), "2001:db8::7");
  // With no global address on the interface, the link-local one is the answer.
  EXPECT_EQ(fake.addressOf("utun0", AF_INET6), "fe80::9");
  EXPECT_EQ(fake.addressesByInterface()->size(), 3u);
  // The list keeps the order of adding, so entry 2 is the first address of pdp_ip0, stored in
  // lower case.
  EXPECT_TRUE((*list)[2].isLinkLocal());
  EXPECT_EQ(fake.addressOf("awdl0", AF_INET), "");
  EXPECT_NE(fake.indexOf("pdp_ip0"), 0u);
  EXPECT_NE(fake.indexOf("pdp_ip0"), fake.indexOf("en0"));

  auto st = fake.state("pdp_ip0");
  EXPECT_TRUE(st.exists && st.up && st.hasIPv6 && !st.hasIPv4);
  fake.setUp("pdp_ip0", false);
  EXPECT_FALSE(fake.state("pdp_ip0").up);
  fake.remove("pdp_ip0");
  EXPECT_FALSE(fake.state("pdp_ip0").exists);
  fake.setFailing(true);
  // A failed listing gives no value, which differs from an empty list.
  EXPECT_FALSE(fake.addresses().has_value());
}

TEST(Interfaces, ProcessWideInstanceCanBeSwappedAndCellularNameIsASetting) {
  auto fake = std::make_shared<FakeInterfaces>();
  fake->addAddress("pdp_ip0", "198.18.1.2");
  setInterfaces(fake);
  EXPECT_EQ(interfaces().addressOf("pdp_ip0", AF_INET), "198.18.1.2");
  // A caller still using the instance it was given when the test swaps it back (a worker mid-connect).
  Interfaces& inUse = interfaces();
  setInterfaces(nullptr);
  // Drops the test's own reference, so the use of `inUse` below holds only if the swapped-out
  // instance is kept alive elsewhere.
  fake.reset();
  EXPECT_EQ(interfaces().addressOf("pdp_ip0", AF_INET), "");
  EXPECT_EQ(inUse.addressOf("pdp_ip0", AF_INET), "198.18.1.2");

  EXPECT_EQ(cellularInterfaceName(), "pdp_ip0");
  settings::set("cellular_interface", "rmnet0");
  EXPECT_EQ(cellularInterfaceName(), "rmnet0");
  // The setting outlives this test, so it is cleared here instead of staying at rmnet0 for
  // whatever runs next.
  settings::set("cellular_interface", nullptr);
}

TEST(Binding, BindsToAnExistingInterfaceAndFailsClosedOtherwise) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Errors come back as the errno value itself, not as -1. The explicit string_view here and the
  // unsigned 0u below choose between the overloads for a name and for an index.
  EXPECT_EQ(bindToInterface(fd, std::string_view("no-such-if0")), ENODEV);
  EXPECT_EQ(bindToInterface(fd, std::string_view("")), EINVAL);
  EXPECT_EQ(bindToInterface(fd, 0u), ENODEV);
  // The three refused calls must leave the socket unbound. An empty name or index 0 is an error,
  // not a request for no binding.
  EXPECT_EQ(boundInterface(fd), "");
  ASSERT_EQ(bindToInterface(fd, if_nametoindex("lo")), 0);
  EXPECT_EQ(boundInterface(fd), "lo");
  close(fd);
}

TEST(Binding, SendToAClosedPeerGivesEpipeNotASignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With the other end closed, a plain send on this stream socket would raise SIGPIPE, whose
  // default action ends the process.
  close(pair[1]);
  char byte = 'x';
  EXPECT_EQ(sendNoSignal(pair[0], &byte, 1), -1);  // the process survives: no SIGPIPE
  EXPECT_EQ(errno, EPIPE);
  EXPECT_NE(noSignalSendFlags() & MSG_NOSIGNAL, 0);
  close(pair[0]);
}

// /proc/net/route as the kernel writes it: en0 default (metric 100), pdp_ip0 default (metric 200), the two
// connected nets, and a reject route.
constexpr const char* kIPv4Table =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "en0\t00000000\t010212C6\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "pdp_ip0\t00000000\t010112C6\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
    "en0\t000212C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "pdp_ip0\t000112C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "en0\t000512C6\t00000000\t0201\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "broken line\n";

// The numbers are hexadecimal without a prefix: length 20 means 32 bits and metric 00000400 means
// 1024. The flags 00200200 of the last row contain 0x200, the same reject bit as in the 0201 of
// the IPv4 table.
constexpr const char* kIPv6Table =
    "20010db8000000000000000000000000 20 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001  pdp_ip0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003  pdp_ip0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

TEST(Routes, ParsesTablesAndPicksLongestPrefixThenLowestMetric) {
  auto v4 = parseIPv4Routes(kIPv4Table);
  ASSERT_EQ(v4.size(), 4u);  // the reject route and the broken line are skipped
  EXPECT_EQ(v4[0].gateway, "198.18.2.1");
  EXPECT_EQ(v4[2].destination, "198.18.2.0");
  EXPECT_EQ(v4[2].prefixLength, 24);
  // An all-zero gateway becomes an empty string, which marks a directly connected net.
  EXPECT_EQ(v4[2].gateway, "");

  auto v6 = parseIPv6Routes(kIPv6Table);
  ASSERT_EQ(v6.size(), 2u);  // the unreachable default on lo is skipped
  EXPECT_EQ(v6[0].destination, "2001:db8::");
  EXPECT_EQ(v6[0].prefixLength, 32);
  EXPECT_EQ(v6[1].gateway, "fe80::1");

  std::vector<Route> all = v4;
  all.insert(all.end(), v6.begin(), v6.end());
  struct Case {
    const char* address;
    const char* interface;  // "" = no route
  } cases[] = {
      {"198.18.1.77", "pdp_ip0"}, {"198.18.2.9", "en0"},     {"8.8.8.8", "en0"}, {"[2001:db8::1]", "pdp_ip0"},
      {"2001:db9::1", "pdp_ip0"}, {"not-an-address", ""},
  };
  for (const auto& c : cases) {
    auto r = lookupRoute(all, c.address);
    EXPECT_EQ(r ? r->interface : "", c.interface) << c.address;
  }
  auto def = defaultRoute(all);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->interface, "en0");
  EXPECT_EQ(defaultRoute(v6)->interface, "pdp_ip0");
  EXPECT_FALSE(defaultRoute({}).has_value());
}

TEST(Reachability, FlagsFollowTheRouteInterface) {
  FakeInterfaces ifs;
  ifs.addAddress("en0", "198.18.2.2");
  ifs.addAddress("pdp_ip0", "198.18.1.2");
  auto routes = parseIPv4Routes(kIPv4Table);

  ReachabilityFlags wifi = flagsForRoute(defaultRoute(routes), ifs, "pdp_ip0");
  // The default route goes through a gateway, so the direct flag is missing; en0 is not the
  // cellular name passed in, so the WWAN flag is missing too.
  EXPECT_EQ(wifi, kReachabilityReachable);
  EXPECT_EQ(statusFromFlags(wifi), NetworkStatus::ReachableViaWiFi);

  ReachabilityFlags direct = flagsForRoute(lookupRoute(routes, "198.18.1.5"), ifs, "pdp_ip0");
  EXPECT_EQ(direct, kReachabilityReachable | kReachabilityIsWWAN | kReachabilityIsDirect);
  EXPECT_EQ(statusFromFlags(direct), NetworkStatus::ReachableViaWWAN);

  ifs.setUp("en0", false);
  // The route is still in the table, but an interface that is down makes it count for nothing.
  EXPECT_EQ(flagsForRoute(defaultRoute(routes), ifs, "pdp_ip0"), 0u);
  EXPECT_EQ(flagsForRoute(std::nullopt, ifs, "pdp_ip0"), 0u);
  EXPECT_NE(flagsForRoute(std::nullopt, ifs, "pdp_ip0", /*localAddress=*/true) & kReachabilityIsLocalAddress, 0u);

  // The reachable flag alone is not enough: a connection that must first be set up counts as not
  // reachable.
  EXPECT_EQ(statusFromFlags(kReachabilityReachable | kReachabilityConnectionRequired), NetworkStatus::NotReachable);
  EXPECT_EQ(statusFromFlags(0), NetworkStatus::NotReachable);
  EXPECT_STREQ(statusName(NetworkStatus::ReachableViaWWAN), "WWAN");
}

TEST(Reachability, SystemAnswersWithoutResolvingNames) {
  auto system = makeSystemReachability();
  auto flags = system->defaultRouteFlags();
  ASSERT_TRUE(flags.has_value());  // the tables are readable here, whatever they hold
  // A name is judged by the default route, never resolved.
  EXPECT_EQ(system->hostFlags("gateway.example.invalid"), flags);
  auto local = system->hostFlags("127.0.0.1");
  ASSERT_TRUE(local.has_value());
  EXPECT_NE(*local & kReachabilityIsLocalAddress, 0u);
  // Loopback is reachable and not cellular, and the status has no separate value for it here, so
  // it reads as WiFi.
  EXPECT_EQ(system->hostStatus("::1"), NetworkStatus::ReachableViaWiFi);
}

TEST(Reachability, FakeAndProcessWideInstance) {
  auto fake = std::make_shared<FakeReachability>();
  fake->setDefaultRouteFlags(kReachabilityReachable | kReachabilityIsWWAN);
  // An entry without a value is still an entry: gw.example counts as not reachable, while
  // other.example, which has none, takes the default route's flags.
  fake->setHostFlags("gw.example", std::nullopt);
  setReachability(fake);
  EXPECT_TRUE(reachability().reachableViaWWAN());
  EXPECT_EQ(reachability().hostStatus("gw.example"), NetworkStatus::NotReachable);
  EXPECT_EQ(reachability().hostStatus("other.example"), NetworkStatus::ReachableViaWWAN);
  fake->setDefaultRouteFlags(std::nullopt);
  EXPECT_EQ(reachability().defaultRouteStatus(), NetworkStatus::NotReachable);
  setReachability(nullptr);
}

}  // namespace
}  // namespace platform::net
