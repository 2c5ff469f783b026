// A fresh app for each Korvanet test: its own sandbox (keychain, user defaults), a device profile on
// Korvanet's network, fake interfaces and reachability, the wall clock real unless a test pins it.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/device/profile.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"

namespace korvanet::testing {

// Gives each test a known phone and network, then takes the process-wide replacements away again.
// SetUp installs the sandbox, the profile from korvanetProfile and the two fakes; TearDown clears
// the clock, the fakes and the settings, so that nothing leaks into the next test. The fixture
// shares ownership of the fakes it installs, which lets a test change interfaces or reachability
// through the members while the client is using them.
inline platform::device::Profile korvanetProfile(std::string systemVersion = "17.2") {
  platform::device::Profile p;
  p.systemVersion = std::move(systemVersion);
  p.machine = "iPhone15,2";
  p.model = "iPhone";
  platform::device::Carrier kv{"Korvanet", "460", "00", "cn"};
  p.subscriberCarrier = kv;
  p.services = {{"0000000100000001", kv, "CTRadioAccessTechnologyLTE"}};
  // Has to match an identifier in services, since it names the SIM that carries data.
  p.dataServiceIdentifier = "0000000100000001";
  p.currentRadioAccessTechnology = "CTRadioAccessTechnologyLTE";
  return p;
}

class KorvanetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::files::makeFreshSandbox("korvanet");
    platform::security::Keychain::shared().useDirectory("");
    platform::device::setCurrent(korvanetProfile());
    interfaces = std::make_shared<platform::net::FakeInterfaces>();
    // The start is Wi-Fi alone: no cellular interface has an address, and the route below lacks
    // the WWAN flag. Cellular tests add "pdp_ip0" themselves.
    interfaces->addAddress("en0", "192.168.1.20");
    platform::net::setInterfaces(interfaces);
    reachability = std::make_shared<platform::net::FakeReachability>();
    reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable);
    platform::net::setReachability(reachability);
  }
  void TearDown() override {
    platform::date::setNow(std::nullopt);
    platform::net::setInterfaces(nullptr);
    platform::net::setReachability(nullptr);
    platform::settings::reset();
  }

  std::shared_ptr<platform::net::FakeInterfaces> interfaces;
  std::shared_ptr<platform::net::FakeReachability> reachability;
};

}  // namespace korvanet::testing
