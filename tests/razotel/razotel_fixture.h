// A fresh app for each test: its own sandbox (keychain, user defaults, caches), a device profile on
// Razotel's network, fake interfaces and reachability, and the client's process-wide state cleared.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorCommLib/CommLib.h"
#include "razotel_client/VexorRZEUtil.h"

namespace razotel::testing {

// The subscriber carrier, the one entry in services and the data service identifier all describe
// the same line, so a lookup by either route finds the same carrier. The profile is returned by
// value: a test changes one field of its copy, such as the application state, and installs it with
// setCurrent.
inline platform::device::Profile razotelProfile() {
  platform::device::Profile p;
  p.systemVersion = "16.4";
  p.machine = "iPhone13,2";
  p.vendorIdentifier = "6F1C1B8A-2E34-4C9B-9A57-0D3B6E2F4A11";
  p.bundleIdentifier = "com.tessel.demo";
  platform::device::Carrier rz{"Razotel", "460", "11", "cn"};
  p.subscriberCarrier = rz;
  p.services = {{"0000000100000001", rz, "CTRadioAccessTechnologyLTE"}};
  p.dataServiceIdentifier = "0000000100000001";
  p.currentRadioAccessTechnology = "CTRadioAccessTechnologyLTE";
  return p;
}

// Tests derive from this class and reach the installed fakes through its two shared pointers.
class RazotelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::files::makeFreshSandbox("razotel");
    platform::security::Keychain::shared().useDirectory("");
    platform::device::setCurrent(razotelProfile());
    interfaces = std::make_shared<platform::net::FakeInterfaces>();
    // One Wi-Fi and one cellular address, so a test that needs the cellular one missing has to
    // install its own interfaces.
    interfaces->addAddress("en0", "192.168.1.20");
    interfaces->addAddress("pdp_ip0", "10.64.1.2");
    platform::net::setInterfaces(interfaces);
    reachability = std::make_shared<platform::net::FakeReachability>();
    reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable);
    platform::net::setReachability(reachability);
    // These are static calls on process-wide state. Without them an app id set by one test would
    // still be there in the next one.
    VexorAPIDC::reset();
    VexorRZEUtil::reset();
    CommLib::resetForTesting();
  }
  void TearDown() override {
    // Only the two fakes are taken out here; the device profile stays until the next SetUp
    // replaces it.
    platform::net::setInterfaces(nullptr);
    platform::net::setReachability(nullptr);
  }

  std::shared_ptr<platform::net::FakeInterfaces> interfaces;
  std::shared_ptr<platform::net::FakeReachability> reachability;
};

}  // namespace razotel::testing
