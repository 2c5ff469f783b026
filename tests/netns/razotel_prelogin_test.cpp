// Razotel's pre-login in namespaces of the test's own: with the default route on en0 the socket form
// leaves through pdp_ip0 (the gateway sees the pdp address); with the default route on pdp_ip0 the
// URL-session form is used; a pdp_ip0 without an address ends in 80004 before any request.
#include <memory>

#include <gtest/gtest.h>

#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorSDK.h"
#include "tests/netns/netns_lab.h"

namespace {

using platform::Value;
using namespace std::chrono_literals;

using netns::Checks;

platform::device::Profile razotelDevice() {
  platform::device::Profile p;
  p.systemVersion = "16.4";
  p.machine = "iPhone13,2";
  platform::device::Carrier rz{"Razotel", "460", "11", "cn"};
  p.subscriberCarrier = rz;
  p.services = {{"0000000100000001", rz, "CTRadioAccessTechnologyLTE"}};
  p.dataServiceIdentifier = "0000000100000001";
  return p;
}

// The outcome of one pre-login: the error code (0 on success).
std::int64_t preLogin() {
  bool done = false;
  std::int64_t code = -1;
  auto model = razotel::VexorPreLoginConfigModel::initWithDefaultConfig();
  model.setTotalTimeoutInterval(5);
  razotel::VexorSDK::requestPRELogin(
      model,
      [&](const Value&) {
        done = true;
        code = 0;
      },
      [&](const platform::Error& e) {
        done = true;
        code = e.code;
      });
  platform::dispatch::runUntil([&] { return done; }, platform::dispatch::seconds(10));
  return code;
}

using RazotelCellular = netns::LabTest;

TEST_F(RazotelCellular, TransportFollowsTheDefaultRouteAndTheSocketLeavesThroughPdp) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("razotel-netns");
    platform::security::Keychain::shared().useDirectory("");
    platform::device::setCurrent(razotelDevice());
    std::unique_ptr<peers::razotel::RazotelGatewayPeer> peer;
    lab_->inServer([&] {
      peers::razotel::GatewayOptions options;
      options.tls = false;  // the test certificates name loopback only
      options.address = netns::kServerAddress;
      peer = std::make_unique<peers::razotel::RazotelGatewayPeer>(options);
    });
    if (!peer || !peer->ok()) return std::string("gateway peer did not start");
    const std::string base = peer->baseUrl();
    platform::settings::set("razotel_prelogin_url", base + peers::razotel::kPreLoginPath);
    platform::settings::set("razotel_timestamp_url", base + peers::razotel::kTimeStampPath);
    platform::settings::set("razotel_log_upload_url", base + peers::razotel::kLogPath);
    razotel::VexorSDK::initWithSelfKey(peer->options().appId, peer->options().appSecret);

    // Default route on en0: the socket, bound to pdp_ip0.
    c.eq(preLogin(), 0, "pre-login with the default route on en0");
    c.eq(peer->preLoginCount(), 1u, "requests after the first pre-login");
    if (peer->preLoginCount() == 1) {
      auto seen = peer->preLogins()[0];
      c.truth(seen.socketForm, "the socket form was used");
      c.eq(seen.request.peerAddress, std::string(netns::kClientPdpAddress), "left through pdp_ip0");
    }

    // Default route on pdp_ip0: the URL session on the default route.
    c.truth(lab_->ipClient({"route", "del", "default", "via", netns::kServerWifiAddress, "dev", "en0"}),
            "could not move the default route");
    c.eq(preLogin(), 0, "pre-login with the default route on pdp_ip0");
    c.eq(peer->preLoginCount(), 2u, "requests after the second pre-login");
    if (peer->preLoginCount() == 2) {
      auto seen = peer->preLogins()[1];
      c.truth(seen.urlSessionForm && !seen.socketForm, "the URL-session form was used");
      c.eq(seen.request.peerAddress, std::string(netns::kClientPdpAddress), "URL session through pdp_ip0");
    }

    // pdp_ip0 without an address: 80004 and no request.
    c.truth(lab_->ipClient({"addr", "flush", "dev", "pdp_ip0"}), "could not flush pdp_ip0");
    c.truth(lab_->ipClient({"route", "add", "default", "via", netns::kServerWifiAddress, "dev", "en0"}),
            "could not restore the default route");
    c.eq(preLogin(), 80004, "pre-login without a pdp_ip0 address");
    c.eq(peer->preLoginCount(), 2u, "requests that reached the gateway");
    return c.str();
  }), "");
}

}  // namespace
