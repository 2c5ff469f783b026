// Carrier detection, radio classes, marketing names and the address rules of GetDeviceMsg, on both sides
// of the system-version branches.
#include <gtest/gtest.h>

#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"

namespace {

using tessel::GetDeviceMsg;
using tessel_test::profileWithNetworkCode;

// Tests construct GetDeviceMsg after installing the fake profile or interfaces, so they do not
// depend on whether a value is read at construction or at the call.
class DeviceMsgTest : public tessel_test::TesselTest {};

// One set of interface addresses with the address and carrier expected from it. The addresses are
// a list of pairs rather than a map because one interface can hold several, and a row may depend
// on their order.
struct AddressCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> addresses;  // interface, address
  const char* preferred;
  const char* carrier;
};

TEST_F(DeviceMsgTest, FromSixteenFourTheAddressDecides) {
  const AddressCase cases[] = {
      {"cellular KV", {{"pdp_ip0", "2409:8a00::1"}}, "2409:8a00::1", "KV"},
      {"cellular PJ", {{"pdp_ip0", "2408:1::5"}}, "2408:1::5", "PJ"},
      {"cellular RZ", {{"pdp_ip0", "240e:abc::2"}}, "240e:abc::2", "RZ"},
      {"VPN tunnel wins", {{"pdp_ip0", "2409:8a00::1"}, {"utun0", "240e:1::9"}}, "240e:1::9", "RZ"},
      {"IPv4 only", {{"pdp_ip0", "10.1.2.3"}}, "10.1.2.3", "UN"},
      {"link-local only", {{"pdp_ip0", "fe80::1"}}, "0:0:0:0:0:0:0:0", "UN"},
      {"link-local then global", {{"pdp_ip0", "fe80::1"}, {"pdp_ip0", "2408::7"}}, "2408::7", "PJ"},
      // The system lists the link-local address after the global one: the global one still decides.
      {"global then link-local", {{"pdp_ip0", "2408::7"}, {"pdp_ip0", "fe80::1"}}, "2408::7", "PJ"},
      {"two global: the later", {{"pdp_ip0", "2409::1"}, {"pdp_ip0", "fe80::1"}, {"pdp_ip0", "240e::3"}}, "240e::3", "RZ"},
      {"Wi-Fi only", {{"en0", "2409::1"}}, "0:0:0:0:0:0:0:0", "UN"},
      {"tunnel IPv4 before cellular", {{"utun0", "10.8.0.2"}, {"pdp_ip0", "2409::1"}}, "10.8.0.2", "UN"},
      {"nothing", {}, "0:0:0:0:0:0:0:0", "UN"},
  };
  platform::device::setCurrent(profileWithNetworkCode("11", "16.4"));  // the network code must not matter
  for (const auto& c : cases) {
    auto fake = std::make_shared<platform::net::FakeInterfaces>();
    for (const auto& [name, address] : c.addresses) fake->addAddress(name, address);
    platform::net::setInterfaces(fake);
    GetDeviceMsg msg;
    EXPECT_EQ(msg.getIPAddress(), c.preferred) << c.name;
    EXPECT_EQ(msg.carrier_name(), c.carrier) << c.name;
  }
  interfaces_->setFailing(true);
  platform::net::setInterfaces(interfaces_);
  EXPECT_FALSE(GetDeviceMsg().getIPAddr().has_value());
  EXPECT_EQ(GetDeviceMsg().carrier_name(), "UN");
}

TEST_F(DeviceMsgTest, BeforeSixteenFourTheNetworkCodeDecides) {
  // If this address were read, the rows below would come out as KV, for example "01", which has to
  // be PJ.
  interfaces_->addAddress("pdp_ip0", "2409:8a00::1");  // must not matter before 16.4
  // Codes are matched as two-digit text. "1" is not padded to "01", so it gives UN just like an
  // unlisted or empty code.
  const std::pair<const char*, const char*> cases[] = {
      {"00", "KV"}, {"02", "KV"}, {"04", "KV"}, {"07", "KV"}, {"08", "KV"}, {"01", "PJ"}, {"06", "PJ"},
      {"09", "PJ"}, {"03", "RZ"}, {"05", "RZ"}, {"11", "RZ"}, {"20", "UN"}, {"", "UN"}, {"1", "UN"}};
  for (const auto& [mnc, op] : cases) {
    // 16.3.1 also checks the version comparison: a third component must not lift it to 16.4.
    platform::device::setCurrent(profileWithNetworkCode(mnc, "16.3.1"));
    EXPECT_EQ(GetDeviceMsg().carrier_name(), op) << "mnc '" << mnc << "'";
  }
  // From 13 on, the data service's carrier; before it, the single-SIM carrier.
  auto p = profileWithNetworkCode("11", "15.0");
  platform::device::Service second = p.services[0];
  second.identifier = "0000000100000002";
  second.carrier->mobileNetworkCode = "01";
  p.services.push_back(second);
  // With the data service on the second entry, 15.0 reads code 01 and gives PJ, while 12.4 takes
  // the single-SIM code 11 and gives RZ.
  p.dataServiceIdentifier = second.identifier;
  platform::device::setCurrent(p);
  EXPECT_EQ(GetDeviceMsg().carrier_name(), "PJ");
  p.systemVersion = "12.4";
  platform::device::setCurrent(p);
  EXPECT_EQ(GetDeviceMsg().carrier_name(), "RZ");
  p.systemVersion = "15.0";
  // Without a data service there is no fallback to the first listed one: the answer is UN although
  // the listed services have carriers with known codes.
  p.dataServiceIdentifier = "";
  platform::device::setCurrent(p);
  EXPECT_EQ(GetDeviceMsg().carrier_name(), "UN");
}

TEST_F(DeviceMsgTest, RadioClassesAcrossVersions) {
  struct Case {
    const char* version;
    const char* rat;
    const char* expected;
  };
  // The two NR technologies count as 5G from 14.1 on; 14.0 and 14.0.1 both lie below that and give
  // "Unknow", while LTE is recognised there as well. An unrecognised name also gives "Unknow",
  // whereas an empty one means no radio at all and gives "notReachable".
  const Case cases[] = {
      {"14.1", "CTRadioAccessTechnologyNR", "5G"},      {"14.1", "CTRadioAccessTechnologyNRNSA", "5G"},
      {"14.0", "CTRadioAccessTechnologyNR", "Unknow"},  {"14.0.1", "CTRadioAccessTechnologyNRNSA", "Unknow"},
      {"14.0", "CTRadioAccessTechnologyLTE", "4G"},     {"16.0", "CTRadioAccessTechnologyWCDMA", "3G"},
      {"16.0", "CTRadioAccessTechnologyHSDPA", "3G"},   {"16.0", "CTRadioAccessTechnologyHSUPA", "3G"},
      {"16.0", "CTRadioAccessTechnologyCDMAEVDORev0", "3G"}, {"16.0", "CTRadioAccessTechnologyCDMAEVDORevA", "3G"},
      {"16.0", "CTRadioAccessTechnologyCDMAEVDORevB", "3G"}, {"16.0", "CTRadioAccessTechnologyeHRPD", "3G"},
      {"16.0", "CTRadioAccessTechnologyEdge", "2G"},    {"16.0", "CTRadioAccessTechnologyGPRS", "2G"},
      {"16.0", "CTRadioAccessTechnologyCDMA1x", "2G"},  {"16.0", "CTRadioAccessTechnologyFuture", "Unknow"},
      {"16.0", "", "notReachable"},                     {"12.0", "CTRadioAccessTechnologyLTE", "4G"},
      {"12.0", "", "notReachable"},
  };
  for (const auto& c : cases) {
    platform::device::setCurrent(profileWithNetworkCode("11", c.version, c.rat));
    EXPECT_EQ(GetDeviceMsg().cellularType(), c.expected) << c.version << " " << c.rat;
  }
  // From 12.1 the first listed service decides (not the data service); before it, the single-SIM value.
  auto p = profileWithNetworkCode("11", "12.1", "CTRadioAccessTechnologyEdge");
  // Three sources now hold three different classes: the single-SIM value stays Edge (2G), the
  // first service gets LTE (4G) and the data service below gets WCDMA (3G). The answer thus tells
  // which source was read: 4G on 12.1, 2G on 12.0.
  p.services[0].radioAccessTechnology = "CTRadioAccessTechnologyLTE";
  platform::device::Service second = p.services[0];
  second.identifier = "0000000100000002";
  second.radioAccessTechnology = "CTRadioAccessTechnologyWCDMA";
  p.services.push_back(second);
  p.dataServiceIdentifier = second.identifier;
  platform::device::setCurrent(p);
  EXPECT_EQ(GetDeviceMsg().cellularType(), "4G");
  p.systemVersion = "12.0";
  platform::device::setCurrent(p);
  EXPECT_EQ(GetDeviceMsg().cellularType(), "2G");
}

TEST_F(DeviceMsgTest, NetworkClassFromDefaultRoute) {
  namespace net = platform::net;
  // Flags that cannot be obtained count as no network.
  reachability_->setDefaultRouteFlags(std::nullopt);
  EXPECT_EQ(GetDeviceMsg().getNetworkType(), "notReachable");
  // The reachable bit is not enough by itself: a route that still needs a connection set up is
  // treated as not reachable.
  reachability_->setDefaultRouteFlags(net::kReachabilityReachable | net::kReachabilityConnectionRequired);
  EXPECT_EQ(GetDeviceMsg().getNetworkType(), "notReachable");
  // On a cellular route the answer is the radio class rather than a fixed word; "4G" comes from
  // the device profile in force. Without the WWAN bit the radio is not consulted and the answer is
  // "WiFi".
  reachability_->setDefaultRouteFlags(net::kReachabilityReachable | net::kReachabilityIsWWAN);
  EXPECT_EQ(GetDeviceMsg().getNetworkType(), "4G");
  reachability_->setDefaultRouteFlags(net::kReachabilityReachable);
  EXPECT_EQ(GetDeviceMsg().getNetworkType(), "WiFi");
}

TEST(DeviceMsgPure, ModelNamesAndIPv4Check) {
  EXPECT_EQ(GetDeviceMsg::modelName("iPad6,8"), "Pad Pro 12.9");
  EXPECT_EQ(GetDeviceMsg::modelName("iPhone10,4"), "iPhone 8");
  EXPECT_EQ(GetDeviceMsg::modelName("iPhone9,1"), "国行、日版、港行 iPhone 7");
  // A machine identifier missing from the name table is returned as it is, so the result is not
  // empty for newer devices or the simulator.
  EXPECT_EQ(GetDeviceMsg::modelName("iPhone17,1"), "iPhone17,1");
  EXPECT_EQ(GetDeviceMsg::modelName("x86_64"), "x86_64");
  // An address needs exactly four parts of one to three digits, each at most 255. Leading zeros
  // pass within that length, so "003" is accepted and "0004" is not. Surrounding blanks are not
  // trimmed.
  const std::pair<const char*, bool> ips[] = {
      {"1.02.003.4", true}, {"255.255.255.255", true}, {"0.0.0.0", true},  {"256.1.1.1", false},
      {"1.2.3", false},     {"1.2.3.4.5", false},      {"1..2.3", false},  {"", false},
      {"01.2.3.0004", false}, {" 1.2.3.4", false},     {"1.2.3.4 ", false}, {"299.1.1.1", false},
      {"199.1.1.1", true},  {"a.b.c.d", false},
  };
  for (const auto& [ip, ok] : ips) EXPECT_EQ(GetDeviceMsg::isValidatIP(ip), ok) << ip;
}

TEST_F(DeviceMsgTest, DeviceFactsFromTheProfile) {
  // The identifier's number is not the marketing number: "iPhone15,2" has to come out as iPhone 14
  // Pro. An empty short version is reported as no value rather than as an empty string.
  platform::device::update([](platform::device::Profile& p) {
    p.machine = "iPhone15,2";
    p.systemVersion = "17.1";
    p.appShortVersion = "";
  });
  GetDeviceMsg msg;
  EXPECT_EQ(msg.device_model_name(), "iPhone 14 Pro");
  EXPECT_EQ(msg.device_system_name(), "iOS");
  EXPECT_EQ(msg.device_system_version(), "17.1");
  EXPECT_FALSE(msg.app_version().has_value());
}

}  // namespace
