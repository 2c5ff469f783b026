// A Razotel app talking to the loopback gateway peer: registered, endpoints pointed at the peer, trust in
// the test CA, and a cellular interface whose index is the loopback's, so that the socket form binds and
// connects for real. The parameter picks the transport by the default route: cellular -> URL session,
// Wi-Fi -> the socket bound to the cellular interface.
#pragma once

#include <net/if.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "peers/kit/connections.h"
#include "peers/kit/test_certs.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorSDK.h"
#include "razotel_client/VexorTransportSeams.h"
#include "razotel_fixture.h"

namespace razotel::testing {

enum class Transport { URLSession, Socket };

inline std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::URLSession ? "URLSession" : "Socket";
}

// What one pre-login gave: the success answer or the failure, how often a block ran, and when.
struct Outcome {
  int calls = 0;
  std::optional<platform::Value> answer;
  std::optional<platform::Error> error;
  std::chrono::milliseconds took{0};
  bool onMain = true;
};

// True once no client connection to 127.0.0.1:`port` is left, within `within` (the main queue runs meanwhile).
inline bool noConnectionLeftTo(std::uint16_t port, std::chrono::milliseconds within) {
  return platform::dispatch::runUntil([&] { return peers::establishedTo(port) == 0; }, within);
}

class GatewayFixture : public RazotelTest {
 protected:
  void SetUp() override {
    RazotelTest::SetUp();
    peers::trustTestCA();
    interfaces = std::make_shared<platform::net::FakeInterfaces>();
    interfaces->addAddress("en0", "192.168.1.20");
    interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces->addAddress("pdp_ip0", "127.0.0.1");
    platform::net::setInterfaces(interfaces);
    peer = std::make_unique<peers::razotel::RazotelGatewayPeer>();
    ASSERT_TRUE(peer->ok()) << peer->server().error();
    VexorSDK::setDomainName({peer->domain(), peer->domain(), peer->domain()});
    VexorSDK::initWithSelfKey(peer->options().appId, peer->options().appSecret);
  }
  void TearDown() override {
    VexorAPILog::waitUntilIdle();
    platform::dispatch::runFor(std::chrono::milliseconds(20));
    peer.reset();
    VexorAPIRequestTransport::setShared(nullptr);
    VexorLogUploadTransport::setShared(nullptr);
    platform::settings::reset();
    RazotelTest::TearDown();
  }

  void useTransport(Transport t) {
    reachability->setDefaultRouteFlags(t == Transport::URLSession
                                           ? platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN
                                           : platform::net::kReachabilityReachable);
  }

  static VexorPreLoginConfigModel model(double total = 5) {
    auto m = VexorPreLoginConfigModel::initWithDefaultConfig();
    m.setTotalTimeoutInterval(total);
    return m;
  }

  // Starts a pre-login; the outcome fills in as the main queue runs.
  std::shared_ptr<Outcome> start(const VexorPreLoginConfigModel& m) {
    auto o = std::make_shared<Outcome>();
    const auto t0 = std::chrono::steady_clock::now();
    auto mark = [o, t0] {
      ++o->calls;
      o->onMain = o->onMain && platform::dispatch::isMainThread();
      o->took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    };
    VexorSDK::requestPRELogin(
        m, [o, mark](const platform::Value& v) { mark(); o->answer = v; },
        [o, mark](const platform::Error& e) { mark(); o->error = e; });
    return o;
  }
  // Runs the main queue until the outcome came (or `limit` passed), then a little longer to catch a second.
  static void await(const std::shared_ptr<Outcome>& o, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    platform::dispatch::runUntil([&] { return o->calls > 0; }, limit);
    platform::dispatch::runFor(std::chrono::milliseconds(50));
  }
  std::shared_ptr<Outcome> preLogin(const VexorPreLoginConfigModel& m = model()) {
    auto o = start(m);
    await(o);
    return o;
  }

  std::unique_ptr<peers::razotel::RazotelGatewayPeer> peer;
};

}  // namespace razotel::testing
