// Device and network facts across system versions, radio technologies, routes and carriers.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorReachability.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using platform::device::Carrier;
using platform::device::Profile;
using platform::Value;
// A cellular route carries both flags and a Wi-Fi route only the reachable one, so testing the
// reachable flag alone can't tell them apart.
constexpr auto kCellular = platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN;
constexpr auto kWiFi = platform::net::kReachabilityReachable;

// Fixture for tests that change the simulated device between rows. An update touches only the
// fields its function sets, so each row has to set every field its expectation depends on.
class DeviceFacts : public testing::RazotelTest {
 protected:
  void profile(const std::function<void(Profile&)>& change) { platform::device::update(change); }
};

// Each kind pairs with one online code: 2G with 10, 3G with 11, 4G with 12, WIFI with 13 and BOTH
// with 14. Both "unknown" and "null" give 15. The radio class matters only on a cellular route;
// over Wi-Fi, the cellular address decides between BOTH and WIFI.
TEST_F(DeviceFacts, NetworkKindAcrossVersionsRadiosAndRoutes) {
  struct Case {
    const char* version;
    const char* radio;
    std::optional<platform::net::ReachabilityFlags> route;
    bool cellularAddress;
    const char* kind;
    const char* online;
  } cases[] = {
      {"6.1", "CTRadioAccessTechnologyLTE", kCellular, true, "unknown", "15"},  // below 7: no radio class
      {"7.0", "CTRadioAccessTechnologyLTE", kCellular, true, "4G", "12"},
      {"9.0", "CTRadioAccessTechnologyWCDMA", kCellular, true, "3G", "11"},
      {"12.0", "CTRadioAccessTechnologyEdge", kCellular, true, "2G", "10"},
      {"13.0", "CTRadioAccessTechnologyeHRPD", kCellular, true, "3G", "11"},
      {"14.0", "CTRadioAccessTechnologyNR", kCellular, true, "null", "15"},   // NR before 14.1
      {"14.1", "CTRadioAccessTechnologyNR", kCellular, true, "4G", "12"},
      {"14.1", "CTRadioAccessTechnologyNRNSA", kCellular, true, "4G", "12"},
      {"16.4", "", kCellular, true, "unknown", "15"},
      {"16.4", "CTRadioAccessTechnologyLTE", kWiFi, true, "BOTH", "14"},
      {"16.4", "CTRadioAccessTechnologyLTE", kWiFi, false, "WIFI", "13"},
      {"16.4", "CTRadioAccessTechnologyLTE", std::nullopt, true, "null", "15"},
      {"16.4", "CTRadioAccessTechnologyLTE", 0u, true, "null", "15"},
  };
  for (const auto& c : cases) {
    profile([&](Profile& p) {
      p.systemVersion = c.version;
      p.currentRadioAccessTechnology = c.radio;
    });
    reachability->setDefaultRouteFlags(c.route);
    // The interface list outlives a row, so the address goes first and comes back only where the
    // row wants it. Left over from the row before, it would turn the expected WIFI into BOTH.
    interfaces->remove("pdp_ip0");
    if (c.cellularAddress) interfaces->addAddress("pdp_ip0", "10.64.1.2");
    SCOPED_TRACE(std::string(c.version) + " " + c.radio);
    EXPECT_EQ(VexorAPIParasUtil::getLogNetworkStatus(), c.kind);
    EXPECT_EQ(VexorAPIParasUtil::getOnLineType(), c.online);
    // The row's route is optional, so a missing route compares unequal to kCellular, as do 0 and
    // the Wi-Fi flags. The answer doesn't depend on the version: it is true even for 6.1, where
    // the kind is "unknown".
    EXPECT_EQ(VexorAPIParasUtil::reachableViaWWAN(), c.route == kCellular);
  }
}

// The network code usually settles the digit, whatever the name: "Any" with 03 gives 1. Code 20
// appears with two names and two digits, so there the name decides. Country 310 gives digit 0 even
// under a known name, yet its provider code is still 31011. An empty network code gives 00000, the
// same as no carrier.
TEST_F(DeviceFacts, CarrierDigitAndProviderCode) {
  struct Case {
    std::optional<Carrier> carrier;
    const char* digit;
    const char* code;
  } cases[] = {
      {Carrier{"Razotel", "460", "11"}, "1", "46011"},
      {Carrier{"Any", "460", "03"}, "1", "46003"},
      {Carrier{"Any", "460", "07"}, "2", "46007"},
      {Carrier{"Any", "460", "09"}, "3", "46009"},
      {Carrier{"Pelunet Mobile", "460", "20"}, "3", "46020"},
      {Carrier{"Korvanet", "460", "20"}, "2", "46020"},
      {Carrier{"Razotel", "310", "11"}, "0", "31011"},
      {Carrier{"Razotel", "460", ""}, "0", "00000"},
      {std::nullopt, "0", "00000"},
  };
  for (const auto& c : cases) {
    profile([&](Profile& p) {
      // The carrier goes into both the service list and the single-SIM field, so the result
      // doesn't depend on which of them the system version makes the client read.
      p.services = {{"0000000100000001", c.carrier, "CTRadioAccessTechnologyLTE"}};
      p.subscriberCarrier = c.carrier;
    });
    EXPECT_EQ(VexorAPIParasUtil::getCurrentProviderInfo(), c.digit) << c.code;
    EXPECT_EQ(VexorAPIParasUtil::getCurrentProviderCode(), c.code);
  }
}

// The two SIMs have different digits, 1 for rz and 3 for pj, so the digit shows which source was
// used: the data service on 13.0, the status bar's carrier text on 12.4 with the modern bar, and
// the single subscriber carrier on 11.4 or with the old bar.
TEST_F(DeviceFacts, DataSIMByVersion) {
  const Carrier rz{"Razotel", "460", "11"}, pj{"Pelunet", "460", "01"};
  struct Case {
    const char* version;
    std::optional<platform::device::StatusBar> bar;
    const char* digit;
  } cases[] = {
      {"13.0", std::nullopt, "3"},                                   // the data service's carrier
      {"12.4", platform::device::StatusBar{"UIStatusBar_Modern", "Razotel"}, "1"},
      {"12.4", platform::device::StatusBar{"UIStatusBar_Modern", "Nobody"}, "0"},
      {"12.4", platform::device::StatusBar{"UIStatusBar", std::nullopt}, "1"},  // old bar: single SIM
      {"12.4", std::nullopt, "0"},                                   // no key paths: none
      {"11.4", std::nullopt, "1"},                                   // single SIM
  };
  for (const auto& c : cases) {
    profile([&](Profile& p) {
      p.systemVersion = c.version;
      p.subscriberCarrier = rz;
      p.services = {{"0000000100000001", rz, ""}, {"0000000100000002", pj, ""}};
      // The data service points at pj while subscriberCarrier holds rz. If they agreed, the 13.0
      // row couldn't show which one was read.
      p.dataServiceIdentifier = "0000000100000002";
      p.statusBar = c.bar;
    });
    EXPECT_EQ(VexorAPIParasUtil::getCurrentProviderInfo(), c.digit) << c.version;
  }
}

// Machine names are looked up whole. One that isn't in the table gives a fixed text, not the raw
// machine name.
TEST_F(DeviceFacts, ModelTable) {
  EXPECT_EQ(VexorAPIParasUtil::detailModelForMachine("iPhone10,6"), "iPhone X");
  EXPECT_EQ(VexorAPIParasUtil::detailModelForMachine("iPad6,12"), "iPad 5");
  EXPECT_EQ(VexorAPIParasUtil::detailModelForMachine("x86_64"), "iPhone Simulator");
  EXPECT_EQ(VexorAPIParasUtil::detailModelForMachine("iPhone15,2"), "unkown");
  EXPECT_EQ(VexorAPIParasUtil::getDetailModel(), "iPhone 12");
}

TEST_F(DeviceFacts, CellularAddress) {
  EXPECT_TRUE(VexorAPIParasUtil::ipAddressWithIfaName("pdp_ip0"));
  EXPECT_FALSE(VexorAPIParasUtil::ipAddressWithIfaName(""));
  EXPECT_FALSE(VexorAPIParasUtil::ipAddressWithIfaName("pdp_ip1"));
  // The existing address has to go first, or it alone would satisfy the check and the link-local
  // one would prove nothing.
  interfaces->remove("pdp_ip0");
  interfaces->addAddress("pdp_ip0", "fe80::1");
  EXPECT_TRUE(VexorAPIParasUtil::ipAddressWithIfaName("pdp_ip0")) << "link-local counts";
  // The address is still listed here; a failing interface query must read as no address.
  interfaces->setFailing(true);
  EXPECT_FALSE(VexorAPIParasUtil::ipAddressWithIfaName("pdp_ip0"));
}

TEST_F(DeviceFacts, CellularDataPermissionAnswersOnce) {
  using R = platform::device::CellularDataRestriction;
  // An unknown state counts as not allowed. On 8.4 even a restricted state is allowed, so the
  // restriction isn't applied on that version.
  struct Case {
    const char* version;
    R state;
    bool allowed;
  } cases[] = {{"16.4", R::NotRestricted, true}, {"16.4", R::Restricted, false},
               {"16.4", R::Unknown, false}, {"8.4", R::Restricted, true}};
  for (const auto& c : cases) {
    profile([&](Profile& p) {
      p.systemVersion = c.version;
      p.cellularDataRestriction = c.state;
    });
    std::atomic<int> calls{0};
    // Starts as the opposite of the expected answer, so a callback that never stores its result
    // can't pass by luck.
    std::atomic<bool> answer{!c.allowed};
    platform::dispatch::Semaphore answered;
    // The callback may arrive on another thread and captures these locals by reference, hence the
    // atomics and the wait before they go out of scope. It signals last, so the answer and the
    // count are already stored when the test wakes.
    VexorAPIParasUtil::hasCellularDataPermission([&](bool ok) {
      answer = ok;
      ++calls;
      answered.signal();
    });
    ASSERT_TRUE(answered.wait(platform::dispatch::seconds(5))) << c.version;
    EXPECT_EQ(calls.load(), 1) << c.version;
    EXPECT_EQ(answer.load(), c.allowed) << c.version << " " << platform::device::toString(c.state);
  }
}

TEST(ParasUtilText, JsonAndEmptiness) {
  // Spaces go, also inside strings; a line feed inside a string stays escaped.
  EXPECT_EQ(VexorAPIParasUtil::dictionaryToJson(Value{{"msg", "a b\nc"}, {"n", 1}}), "{\"msg\":\"ab\\nc\",\"n\":1}");
  // Only plain values reach the text: the data and the nested object are left out with their keys,
  // while the fraction stays.
  Value withData = {{"s", "x"}, {"d", platform::data("ab")}, {"f", 1.5}, {"o", Value::object()}};
  EXPECT_EQ(VexorAPIParasUtil::dictionaryToJson(withData), "{\"s\":\"x\",\"f\":1.5}");
  // A bare number is accepted as well as an object. Broken or absent text gives null, not an
  // error.
  EXPECT_EQ(VexorAPIParasUtil::dicFromJsonStr(std::string("12")), Value(12));
  EXPECT_TRUE(VexorAPIParasUtil::dicFromJsonStr(std::string("{")).is_null());
  EXPECT_TRUE(VexorAPIParasUtil::dicFromJsonStr(std::nullopt).is_null());
  EXPECT_TRUE(VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(" \t ")));
  // A value that isn't text counts as empty, even a number such as 5. Code that tests numbers with
  // this call would take them for missing.
  EXPECT_TRUE(VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(5)));
  EXPECT_FALSE(VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(" a")));
  EXPECT_EQ(VexorAPIParasUtil::VexorAPIGetSafeString(Value(nullptr)), Value(""));
  // The cost is in milliseconds and the limit in seconds: 8 less 7.5 leaves 0.5 seconds.
  EXPECT_DOUBLE_EQ(VexorAPIParasUtil::getRemainingIntervalByCostInterval(7500, 8), 0.5);
  // The code comes from the wording of the error message, and text that matches nothing known gets
  // the general 80001.
  EXPECT_EQ(VexorAPIParasUtil::getErrCode("The request timed out."), 80000);
  EXPECT_EQ(VexorAPIParasUtil::getErrCode("No route to host"), 80008);
  EXPECT_EQ(VexorAPIParasUtil::getErrCode("Socket closed by remote peer"), 80010);
  EXPECT_EQ(VexorAPIParasUtil::getErrCode("other"), 80001);
}

}  // namespace
}  // namespace razotel
