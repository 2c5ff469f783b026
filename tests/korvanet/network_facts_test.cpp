// Network diagnosis (carrier, radio, network type, the IPv6 carrier guess) and the common request data.
#include <gtest/gtest.h>

#include "korvanet_client/KQFNetworkDiagnose.h"
#include "korvanet_client/KQFSDKDataSource.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "tests/korvanet/korvanet_fixture.h"

namespace korvanet {
namespace {

namespace pd = platform::device;
namespace pn = platform::net;
using platform::Value;

// Checks what the client reports about a phone whose facts each test sets first. The tests change
// the profile, the interfaces or the reachability and then read networkDiagnoseInfo, which looks
// at them afresh on each call. The conversion functions are also called directly, for inputs a
// profile would not easily give. The last tests cover requestData, which adds ids and values from
// memory storage, and generateDataCompletion, which joins both sets.
class NetworkFactsTest : public testing::KorvanetTest {};

TEST_F(NetworkFactsTest, NetworkTypeFollowsReachabilityAndTheCellularAddress) {
  struct Case {
    pn::ReachabilityFlags flags;
    bool cellularAddress;
    std::string networkType, isWifi;
    bool cellOpened;
  };
  // Reachability and the cellular address together give the type: "0" none, "1" cellular, "2"
  // Wi-Fi, "3" both; cellOpened follows the address. The last three rows are about a connection
  // that must first be set up. ConnectionRequired alone counts as unreachable, OnTraffic makes it
  // usable again, and OnDemand does not when the user would have to intervene.
  const Case cases[] = {
      {0, false, "0", "0", false},
      {pn::kReachabilityReachable | pn::kReachabilityIsWWAN, true, "1", "0", true},
      {pn::kReachabilityReachable, false, "2", "1", false},
      {pn::kReachabilityReachable, true, "3", "1", true},
      {pn::kReachabilityReachable | pn::kReachabilityConnectionRequired, false, "0", "0", false},
      {pn::kReachabilityReachable | pn::kReachabilityConnectionRequired | pn::kReachabilityConnectionOnTraffic, false, "2",
       "1", false},
      {pn::kReachabilityReachable | pn::kReachabilityConnectionRequired | pn::kReachabilityConnectionOnDemand |
           pn::kReachabilityInterventionRequired,
       false, "0", "0", false},
  };
  for (const auto& c : cases) {
    // The cases share one fixture. An address left from the second case would turn the third from
    // "2" into "3".
    interfaces->remove("pdp_ip0");
    if (c.cellularAddress) interfaces->addAddress("pdp_ip0", "10.64.1.2");
    // The flags belong to the probed host and not to the default route, which the fixture has
    // already marked reachable.
    reachability->setHostFlags("www.kvg.test", c.flags);
    Value info = KQFSDKDataSource::networkDiagnoseInfo();
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(info["networktype"], c.networkType);
    EXPECT_EQ(info["is_wifi"], c.isWifi);
    EXPECT_EQ(info["cellOpened"], c.cellOpened);
  }
}

// The data SIM is the second one, Pelunet on NR. On 13.0 that gives Pelunet and "4"; on 12.4 the
// data identifier is not followed, and the first SIM gives Korvanet and "3".
TEST_F(NetworkFactsTest, DualSimTakesTheDataSimFromThirteenOn) {
  pd::Carrier kv{"Korvanet", "460", "00", "cn"}, pj{"Pelunet", "460", "01", "cn"};
  for (auto [version, carrier, generation] :
       {std::tuple{"13.0", "Pelunet", "4"}, {"12.4", "Korvanet", "3"}}) {
    // The version is captured under a new name because lambdas could not capture structured
    // bindings before C++20.
    pd::update([&, v = version](pd::Profile& p) {
      p.systemVersion = v;
      // The single-SIM values are cleared here and below, so that the answer has to come from the
      // per-service entries.
      p.subscriberCarrier.reset();
      p.services = {{"0000000100000001", kv, "CTRadioAccessTechnologyLTE"},
                    {"0000000100000002", pj, "CTRadioAccessTechnologyNR"}};
      p.dataServiceIdentifier = "0000000100000002";
      p.currentRadioAccessTechnology.clear();
    });
    Value info = KQFSDKDataSource::networkDiagnoseInfo();
    SCOPED_TRACE(version);
    EXPECT_EQ(info["operatorName"], carrier);
    EXPECT_EQ(info["networkClass"], generation);
  }
}

TEST_F(NetworkFactsTest, HiddenCarrierNameIsGuessedFromTheCellularIPv6) {
  pd::update([](pd::Profile& p) {
    pd::Carrier hidden{"--", "", "", "cn"};
    p.subscriberCarrier = hidden;
    p.services = {{"0000000100000001", hidden, "CTRadioAccessTechnologyLTE"}};
  });
  // With "--" as the name, the address is the remaining clue: 2409 points to Korvanet.
  // operatornull then tells the receiver that the system gave no carrier name.
  interfaces->addAddress("pdp_ip0", "2409:8900::1");
  Value info = KQFSDKDataSource::networkDiagnoseInfo();
  EXPECT_EQ(info["operatorName"], "Korvanet");
  EXPECT_EQ(info["operatortype"], "1");
  EXPECT_EQ(info["operatornull"], "1");
  EXPECT_EQ(info["wapCarrier"], false);
  EXPECT_EQ(info["ipv6_list"], "2409:8900::1");
  // The Wi-Fi interface does have an IPv4 address, so an empty list shows that cellular addresses
  // alone are gathered.
  EXPECT_EQ(info["ipv4_list"], "");
  EXPECT_EQ(KQFNetworkDiagnose::privateIPv6ToCarrierName("2408::1"), "Pelunet");
  EXPECT_EQ(KQFNetworkDiagnose::privateIPv6ToCarrierName("240e::1"), "Razotel");
  // A link-local address belongs to no carrier, so it is answered like an empty one.
  EXPECT_EQ(KQFNetworkDiagnose::privateIPv6ToCarrierName("fe80::1"), "未知");
  EXPECT_EQ(KQFNetworkDiagnose::privateIPv6ToCarrierName(""), "未知");
}

// The second argument picks the direction: 0 turns a name into a code, 1 turns a code into a name,
// and another value gives an empty string. An unknown name becomes "0" and a hidden one "-1". A
// missing input gives an empty string in both conversions, which keeps "no value" apart from "not
// recognised".
TEST_F(NetworkFactsTest, ConversionTables) {
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("中国Pelunet", 0), "2");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("Other", 0), "0");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("--", 0), "-1");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("1", 1), "中国Korvanet");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("-1", 1), "中国--");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("9", 1), "未知");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString("1", 2), "");
  EXPECT_EQ(KQFNetworkDiagnose::carrierConvertWithString(std::nullopt, 0), "");
  EXPECT_EQ(KQFNetworkDiagnose::generationConvertWithString("CTRadioAccessTechnologyEdge"), "1");
  EXPECT_EQ(KQFNetworkDiagnose::generationConvertWithString("CTRadioAccessTechnologyeHRPD"), "2");
  EXPECT_EQ(KQFNetworkDiagnose::generationConvertWithString("CTRadioAccessTechnologyNRNSA"), "4");
  EXPECT_EQ(KQFNetworkDiagnose::generationConvertWithString("Other"), "0");
  EXPECT_EQ(KQFNetworkDiagnose::generationConvertWithString(std::nullopt), "");
}

TEST_F(NetworkFactsTest, HiddenPerServiceValuesAreReadWhenThePublicOnesAreEmpty) {
  // Each public source is emptied first; if one still held a value, the test could pass without
  // the hidden ones being read.
  pd::update([](pd::Profile& p) {
    p.subscriberCarrier.reset();
    p.services.clear();
    p.currentRadioAccessTechnology.clear();
    p.privateValues = {{"_serviceSubscriberCellularProvider", {{"0000000100000001", "Razotel"}}},
                       {"_serviceCurrentRadioAccessTechnology", {{"0000000100000001", "CTRadioAccessTechnologyWCDMA"}}}};
  });
  Value info = KQFSDKDataSource::networkDiagnoseInfo();
  EXPECT_EQ(info["operatorName"], "Razotel");
  EXPECT_EQ(info["operatortype"], "3");
  EXPECT_EQ(info["networkClass"], "2");
  EXPECT_EQ(info["networkClassDetail"], "CTRadioAccessTechnologyWCDMA");
}

TEST_F(NetworkFactsTest, RequestDataCarriesFreshIdsAStableDeviceIdAndTheMemoryValues) {
  KQFSDKStorage::setMemoryObject("app-1", kKQFMemoryAppIdKey);
  KQFSDKStorage::setMemoryObject("3.1.0", kKQFMemorySDKVersionKey);
  // Two calls are needed to tell the ids made for each request from the device id, which has to
  // stay the same.
  Value a = KQFSDKDataSource::requestData();
  Value b = KQFSDKDataSource::requestData();
  EXPECT_EQ(a["appid"], "app-1");
  EXPECT_EQ(a["sdkver"], "3.1.0");
  EXPECT_EQ(a["sdkVersion"], "3.1.0");
  EXPECT_EQ(a["mobilesystem"], "iOS 17.2");
  EXPECT_EQ(a["mobilemodel"], "iPhone15,2");
  EXPECT_EQ(a["timeOut"], "8000");
  EXPECT_EQ(platform::stringOf(a["privateKey"]).size(), 16u);
  std::set<std::string> ids{platform::stringOf(a["keyid"]), platform::stringOf(a["msgid"]),
                            platform::stringOf(a["traceId"]), platform::stringOf(b["traceId"])};
  // Four different values: the three ids within one request differ from each other, and the second
  // request has a new traceId.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(a["AID"], b["tempPDR"]);  // the device id stays
  // Dropping the copy in memory shows that the device id was really written to disk and would
  // survive a restart.
  platform::UserDefaults::reloadFromDisk();
  EXPECT_EQ(KQFSDKDataSource::uniqueId(), platform::stringOf(a["AID"]));
  // Zero and negative timeouts fall back to the default of 8000; a positive one is kept and sent
  // as a string.
  for (auto [stored, expected] : {std::pair{Value(0), "8000"}, {Value(-5), "8000"}, {Value(5000), "5000"}}) {
    KQFSDKStorage::setMemoryObject(stored, kKQFMemoryTimeOutKey);
    EXPECT_EQ(KQFSDKDataSource::requestData()["timeOut"], expected);
  }
  EXPECT_EQ(a["appName"], "Tessel Demo");
  pd::update([](pd::Profile& p) { p.displayName.clear(); });  // the name is not taken from elsewhere
  // "(null)" is what Foundation's string formatting prints for a missing object, and the request
  // carries that text rather than an empty name.
  EXPECT_EQ(KQFSDKDataSource::requestData()["appName"], "(null)");
}

TEST_F(NetworkFactsTest, GenerateDataAddsTheNetworkFactsOnTheMainThread) {
  Value got;
  bool onMain = false;
  // The callback writes to locals by reference, which works because on the main thread it has run
  // before this call returns.
  KQFSDKDataSource::generateDataCompletion([&](Value v) {
    onMain = platform::dispatch::isMainThread();
    got = std::move(v);
  });
  EXPECT_TRUE(onMain);  // already on the main thread: at once
  EXPECT_TRUE(got.contains("traceId"));
  EXPECT_TRUE(got.contains("networktype"));
}

}  // namespace
}  // namespace korvanet
