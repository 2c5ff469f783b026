// Pelunet's gateway request in namespaces of the test's own: with the default route on en0 the request
// leaves through pdp_ip0 (the gateway sees the pdp address), and it still does with the default route on
// pdp_ip0; without pdp_ip0 nothing leaves by en0; an http address on port 443 is spoken to in TLS.
#include <memory>

#include <gtest/gtest.h>

#include "peers/kit/test_certs.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "pelunet_client/MIBOAuthManager.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "tests/netns/netns_lab.h"

#include <condition_variable>
#include <mutex>

namespace {

using platform::Value;
using netns::Checks;

// One login's answer ("resultCode"), waited for on this thread.
Value login(double timeout = 5) {
  struct Box {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Value> v;
  };
  auto box = std::make_shared<Box>();
  pelunet::MIBOAuthManager::getInstance().login(timeout, [box](const Value& v) {
    std::lock_guard lock(box->m);
    box->v = v;
    box->cv.notify_all();
  });
  std::unique_lock lock(box->m);
  box->cv.wait_for(lock, std::chrono::seconds(10), [&] { return box->v.has_value(); });
  return box->v.value_or(Value());
}

using PelunetCellular = netns::LabTest;

TEST_F(PelunetCellular, TheRequestLeavesThroughPdpWhileTheDefaultRouteIsOnEn0) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("pelunet-netns");
    platform::security::Keychain::shared().useDirectory("");
    std::unique_ptr<peers::pelunet::PelunetGatewayPeer> peer;
    lab_->inServer([&] {
      peers::pelunet::GatewayOptions options;
      options.tls = false;  // the test certificates name loopback only
      options.address = netns::kServerAddress;
      // The key pair is made fresh for this run; the client gets the public half through init()
      // below.
      options.key = platform::security::RsaPrivateKey::generate(1024);
      peer = std::make_unique<peers::pelunet::PelunetGatewayPeer>(options);
    });
    if (!peer || !peer->ok()) return std::string("gateway peer did not start");
    peer->useAsGateway();
    pelunet::MIBOAuthManager::getInstance().init(peer->options().apiKey, peer->publicKeyBase64());

    c.eq(platform::description(platform::get(login(), "resultCode")), std::string("100"), "login with the default route on en0");
    c.eq(peer->requestCount(), 1u, "requests after the first login");
    // The first entry is read only when it is known to exist; a wrong count has already been
    // recorded above.
    if (peer->requestCount() == 1) {
      auto seen = peer->requests()[0];
      c.truth(seen.exactForm && seen.opened, "the gateway opened the client's request");
      c.eq(seen.request.peerAddress, std::string(netns::kClientPdpAddress), "left through pdp_ip0");
      // The address the client writes into its request has to agree with the one the connection
      // really came from.
      c.eq(platform::stringOf(seen.fields["privateIp"]), std::string(netns::kClientPdpAddress), "the pdp address sent");
    }
    // Cleared so that nothing kept from the first login can stand in for a request by the second.
    pelunet::MIBOAuthManager::clearPJLoginCache();

    // With en0's cheaper default route gone, the one through pdp_ip0 with metric 200 takes over.
    c.truth(lab_->ipClient({"route", "del", "default", "via", netns::kServerWifiAddress, "dev", "en0"}),
            "could not move the default route");
    c.eq(platform::description(platform::get(login(), "resultCode")), std::string("100"), "login with the default route on pdp_ip0");
    // Both logins add to one list, so the second request is at index 1.
    if (peer->requestCount() == 2) {
      c.eq(peer->requests()[1].request.peerAddress, std::string(netns::kClientPdpAddress), "still through pdp_ip0");
    }
    pelunet::MIBOAuthManager::clearPJLoginCache();
    return c.str();
  }), "");
}

// A gateway peer in the lab's server namespace, at kServerAddress, registered with the client.
std::unique_ptr<peers::pelunet::PelunetGatewayPeer> startGateway(const netns::Lab& lab, bool tls, std::uint16_t port = 0) {
  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> peer;
  lab.inServer([&] {
    peers::pelunet::GatewayOptions options;
    options.tls = tls;
    options.port = port;
    options.address = netns::kServerAddress;
    options.key = platform::security::RsaPrivateKey::generate(1024);
    peer = std::make_unique<peers::pelunet::PelunetGatewayPeer>(options);
  });
  if (!peer || !peer->ok()) return nullptr;
  peer->useAsGateway();
  pelunet::MIBOAuthManager::getInstance().init(peer->options().apiKey, peer->publicKeyBase64());
  return peer;
}

TEST_F(PelunetCellular, WithoutPdpNothingLeavesByTheDefaultRoute) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("pelunet-netns");
    platform::security::Keychain::shared().useDirectory("");
    auto peer = startGateway(*lab_, false);
    if (!peer) return std::string("gateway peer did not start");
    c.truth(lab_->ipClient({"link", "del", "pdp_ip0"}), "could not remove pdp_ip0");
    c.eq(platform::description(platform::get(login(2), "resultCode")), std::string("10101"), "login without pdp_ip0");
    c.eq(peer->requestCount(), 0u, "requests that reached the gateway by en0");
    return c.str();
  }), "");
}

// An http address on port 443 is a TLS port: the client speaks TLS to it, never clear text.
TEST_F(PelunetCellular, PortFourFortyThreeIsSpokenToInTls) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("pelunet-netns");
    platform::security::Keychain::shared().useDirectory("");
    peers::trustTestCA();
    auto peer = startGateway(*lab_, true, 443);
    if (!peer) return std::string("gateway peer did not start on port 443");
    platform::settings::set("pelunet_gateway_host", std::string("http://") + netns::kServerAddress + ":443");
    c.eq(platform::description(platform::get(login(3), "resultCode")), std::string("100"), "login at http://...:443");
    c.eq(peer->requestCount(), 1u, "requests the TLS gateway read");
    if (peer->requestCount() == 1) {
      const auto seen = peer->requests()[0];
      c.truth(seen.request.tls && seen.exactForm && seen.opened, "the gateway read the client's request over TLS");
      c.eq(seen.request.header("Host"), std::string(netns::kServerAddress) + ":443", "the Host header");
    }
    pelunet::MIBOAuthManager::clearPJLoginCache();
    return c.str();
  }), "");
}

}  // namespace
