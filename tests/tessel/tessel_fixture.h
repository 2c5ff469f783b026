// Shared set-up of the aggregator tests: a fresh sandbox, a device profile, scripted interfaces and
// reachability, the backend peer as the backend, and a capture of the console.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/backend/backend_peer.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"
#include "tessel_login_ios_sdk/TesselConsole.h"

namespace tessel_test {

// A device before 16.4 whose data SIM has mobile network code `mnc` and radio `rat`.
inline platform::device::Profile profileWithNetworkCode(const std::string& mnc, const std::string& version = "15.0",
                                                        const std::string& rat = "CTRadioAccessTechnologyLTE") {
  platform::device::Profile p;
  p.systemVersion = version;
  p.machine = "iPhone14,2";
  platform::device::Service s;
  s.identifier = "0000000100000001";
  s.carrier = platform::device::Carrier{"Carrier", "460", mnc, "cn"};
  s.radioAccessTechnology = rat;
  p.services = {s};
  p.dataServiceIdentifier = s.identifier;
  p.subscriberCarrier = s.carrier;
  p.currentRadioAccessTechnology = rat;
  return p;
}

// The carrier code the profile's network code stands for.
inline const char* networkCodeOf(const std::string& op) {
  if (op == "KV") return "00";
  if (op == "PJ") return "01";
  if (op == "RZ") return "11";
  return "20";
}

class Console {
 public:
  Console() {
    tessel::setConsoleSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~Console() { tessel::setConsoleSink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    for (const auto& l : lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class TesselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::settings::reset();
    platform::files::makeFreshSandbox("tessel");
    platform::security::Keychain::shared().useDirectory("");
    interfaces_ = std::make_shared<platform::net::FakeInterfaces>();
    platform::net::setInterfaces(interfaces_);
    reachability_ = std::make_shared<platform::net::FakeReachability>();
    reachability_->setDefaultRouteFlags(platform::net::kReachabilityReachable);
    platform::net::setReachability(reachability_);
    platform::device::setCurrent(profileWithNetworkCode("11"));
  }
  void TearDown() override {
    platform::net::setInterfaces(nullptr);
    platform::net::setReachability(nullptr);
    platform::device::reset();
    platform::settings::reset();
  }
  // A backend peer that the framework uses, knowing the app "app-1" with secret "secret-1".
  peers::BackendPeer& backend() {
    if (!backend_) {
      backend_ = std::make_unique<peers::BackendPeer>();
      EXPECT_TRUE(backend_->ok());
      backend_->useAsBackend();
      backend_->addApp("app-1", "secret-1");
    }
    return *backend_;
  }
  // Runs the main queue until `done` or 10 s.
  static bool runUntil(const std::function<bool()>& done) {
    return platform::dispatch::runUntil(done, platform::dispatch::seconds(10));
  }

  std::shared_ptr<platform::net::FakeInterfaces> interfaces_;
  std::shared_ptr<platform::net::FakeReachability> reachability_;
  std::unique_ptr<peers::BackendPeer> backend_;
  Console console_;
};

}  // namespace tessel_test
