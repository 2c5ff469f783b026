// A fresh app for each Pelunet test: its own sandbox (keychain, user defaults), a cellular interface whose
// index is the loopback's (so the bound socket connects for real), the network type's host on cellular,
// trust in the test CA, a gateway peer with this process's own key pair, and the facade registered with it.
#pragma once

#include <net/if.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peers/kit/test_certs.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "pelunet_client/MIBEHandler.h"
#include "pelunet_client/MIBOAuthManager.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"

namespace pelunet::testing {

// The gateway key pair of this test process (generated once).
inline const platform::security::RsaPrivateKey& testGatewayKey() {
  static const auto key = *platform::security::RsaPrivateKey::generate(1024);
  return key;
}

// One listener's answers, filled on the client's background queue.
// Held by a shared pointer: a late answer never writes into a finished test's frame.
class Answers : public std::enable_shared_from_this<Answers> {
 public:
  MIBEListener listener() {
    return [self = shared_from_this()](const platform::Value& v) {
      std::lock_guard lock(self->mutex_);
      self->answers_.push_back(v);
      self->changed_.notify_all();
    };
  }
  // The first answer, waiting up to `timeout`; nothing when none came.
  std::optional<platform::Value> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::Value> answers_;
};

class PelunetTest : public ::testing::Test {
 protected:
  static constexpr const char* kApiKey = "pj-app-0001";

  void SetUp() override {
    platform::files::makeFreshSandbox("pelunet");
    platform::security::Keychain::shared().useDirectory("");
    platform::device::Profile profile;
    profile.systemVersion = "16.4";
    profile.machine = "iPhone14,2";
    profile.bundleIdentifier = "com.tessel.demo";
    platform::device::setCurrent(profile);
    interfaces = std::make_shared<platform::net::FakeInterfaces>();
    interfaces->addAddress("en0", "192.168.1.20");
    interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces->addAddress("pdp_ip0", "127.0.0.1");
    platform::net::setInterfaces(interfaces);
    reachability = std::make_shared<platform::net::FakeReachability>();
    reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable);
    reachability->setHostFlags(platform::settings::string("pelunet_public_web_host"),
                               platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
    platform::net::setReachability(reachability);
    peers::trustTestCA();
    peers::pelunet::GatewayOptions options;
    options.key = testGatewayKey();
    peer = std::make_unique<peers::pelunet::PelunetGatewayPeer>(options);
    ASSERT_TRUE(peer->ok()) << peer->server().error();
    peer->useAsGateway();
    MIBOAuthManager::getInstance().init(kApiKey, peer->publicKeyBase64());
    MIBOAuthManager::setDebug(false);
  }
  void TearDown() override {
    peer.reset();
    platform::date::setNow(std::nullopt);
    platform::settings::reset();
    platform::net::setInterfaces(nullptr);
    platform::net::setReachability(nullptr);
  }

  // One login (or verification) through the facade; its first answer.
  std::optional<platform::Value> login(double timeout = 5, bool verification = false) {
    auto answers = std::make_shared<Answers>();
    if (verification) {
      MIBOAuthManager::getInstance().oauth(timeout, answers->listener());
    } else {
      MIBOAuthManager::getInstance().login(timeout, answers->listener());
    }
    auto got = answers->wait();
    // Exactly one answer: a second one would arrive within the watchdog's tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(answers->count(), got ? 1u : 0u);
    return got;
  }

  std::shared_ptr<platform::net::FakeInterfaces> interfaces;
  std::shared_ptr<platform::net::FakeReachability> reachability;
  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> peer;
};

}  // namespace pelunet::testing
