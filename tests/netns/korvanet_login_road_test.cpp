// A Korvanet login through the aggregator in namespaces of the test's own, over TLS: with the default route
// on en0, the pre-login's number fetch reaches the gateway from pdp_ip0's address while the configuration
// request and the token request of the login tap arrive from en0's, and the tap's bundle opens at the backend
// with the token the gateway issued.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvanet_client/KQFSDKLogin.h"
#include "peers/backend/backend_peer.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/security/keychain.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"
#include "tests/netns/netns_lab.h"
#include "tests/tessel/page_test_support.h"
#include "tests/tessel/tessel_fixture.h"

namespace {

namespace ui = platform::ui;
using netns::Checks;
using peers::korvanet::GatewaySeen;
using platform::Value;

// Gives up after 20 seconds, so a callback that never comes becomes a false result for the caller
// to record, not a hang.
bool await(const std::function<bool()>& done) { return platform::dispatch::runUntil(done, platform::dispatch::seconds(20)); }

// The gateway's view of the requests of one form.
std::vector<GatewaySeen> seenOf(const peers::korvanet::KorvanetGatewayPeer& gateway, GatewaySeen::Form form) {
  std::vector<GatewaySeen> out;
  for (const GatewaySeen& s : gateway.seen()) {
    if (s.form == form) out.push_back(s);
  }
  return out;
}

using KorvanetLoginRoad = netns::LabTest;

// The body runs in a forked child inside the client namespace, so gtest's own assertions there
// would not count in the parent. Failures are gathered in Checks and returned as text, and an
// empty string is the pass.
TEST_F(KorvanetLoginRoad, NumberFetchLeavesThroughPdpAndTheTokenOverTheDefaultRoute) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("korvanet-road-netns");
    platform::security::Keychain::shared().useDirectory("");
    platform::device::setCurrent(tessel_test::profileWithNetworkCode(tessel_test::networkCodeOf("KV")));
    std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway;
    std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config;
    // A socket belongs to the namespace of the thread that creates it. Building the peers on the
    // server-side thread puts their sockets there, while the objects stay reachable from the
    // client side through the captured pointers.
    lab_->inServer([&] {
      peers::korvanet::PeerOptions options;
      // This address sits on the server's loopback, not on either link, so both routes lead to it
      // and the source address a peer sees tells which link a request took.
      options.address = netns::kServerAddress;
      gateway = std::make_unique<peers::korvanet::KorvanetGatewayPeer>(options);
      config = std::make_unique<peers::korvanet::KorvanetConfigPeer>(options);
    });
    // inServer skips its function silently when it cannot enter the namespace, which leaves the
    // pointers null, so they are tested before ok() is called.
    if (!gateway || !gateway->ok() || !config || !config->ok()) return std::string("Korvanet peers did not start");
    peers::BackendPeer backend;  // on the client's loopback
    if (!backend.ok()) return std::string("backend peer did not start");
    backend.useAsBackend();
    backend.addApp("app-1", "secret-1");
    backend.setChannel({.operatorType = "KV", .clientId = gateway->options().appid,
                        .clientSecret = gateway->options().appkey});
    platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);
    platform::settings::set("korvanet_gateway_host", gateway->domain());
    platform::settings::set("korvanet_config_host", config->domain());
    platform::settings::set("korvanet_log_host", "127.0.0.1:" + std::to_string(peers::closedPort()));
    ui::testing::resetEnvironment(page_test::screenProfile(375, 667, 20));
    if (ui::resourceBundlePath(tessel::kTesselResourceBundle).empty()) page_test::useStandInBundle();
    auto host = std::make_shared<ui::ViewController>();
    auto window = ui::testing::showInWindow(host);

    tessel::TesselLoginManage facade;
    std::optional<Value> init;
    facade.initLogin("app-1", "secret-1", [&](const Value& v) { init = v; });
    c.truth(await([&] { return init.has_value(); }), "init answered");
    // value_or supplies an empty Value after a timeout, so nothing reads an empty optional.
    c.eq(platform::get(init.value_or(Value()), "code"), Value("200"), "init code");
    facade.setPrintLoggerEnable(false);

    std::optional<Value> pre;
    facade.preLogin(8, [&](const Value& v) { pre = v; });
    c.truth(await([&] { return pre.has_value(); }), "pre-login answered");
    c.eq(platform::get(pre.value_or(Value()), "resultCode"), Value("0"), "pre-login code");
    const auto fetches = seenOf(*gateway, GatewaySeen::Form::NumberFetch);
    // The count is checked on its own because the loop below would pass over an empty list without
    // failing.
    c.eq(fetches.size(), 1u, "number fetches");
    for (const GatewaySeen& s : fetches) {
      c.truth(s.opened && s.signOk, "the gateway opened the number fetch and checked its sign");
      c.eq(s.request.peerAddress, std::string(netns::kClientPdpAddress), "number fetch left through pdp_ip0");
    }
    // The configuration request leaves after the chain has gone on to the number fetch, so the pre-login may
    // answer before it arrives.
    c.truth(await([&] { return !config->requests().empty(); }), "configuration requested");
    const auto configs = config->requests();
    for (const auto& r : configs) {
      c.eq(r.peerAddress, std::string(netns::kClientWifiAddress), "configuration took the default route");
    }

    auto clickConfig = std::make_shared<tessel::ClickLogConfig>();
    clickConfig->checkedStatus = true;
    // A list rather than an optional, so a second answer to the same tap shows up in the count
    // below.
    std::vector<Value> answers;
    facade.loginToken(host, clickConfig, 8, [&](const Value& v) { answers.push_back(v); });
    await([] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; });
    ui::testing::advance(1);
    auto page = korvanet::KQFSDKLogin::shareLogin().authVC();
    // Without a page there is nothing to tap, so the body ends early; c.str() goes first to keep
    // the failures already gathered.
    if (!page) return c.str() + "no login page shown\n";
    c.truth(ui::testing::tapAsUser(*page->authView()->loginButton()), "the login button took the tap");
    c.truth(await([&] { return !answers.empty(); }), "the tap answered");
    c.eq(answers.size(), 1u, "answers of one tap");
    const Value answer = answers.empty() ? Value() : answers[0];
    c.eq(platform::get(answer, "resultCode"), Value("0"), "tap code");
    const auto tokens = seenOf(*gateway, GatewaySeen::Form::Token);
    c.eq(tokens.size(), 1u, "token requests");
    for (const GatewaySeen& s : tokens) {
      c.truth(s.signOk && s.scripValid, "the token request carried a valid scrip and sign");
      c.eq(s.request.peerAddress, std::string(netns::kClientWifiAddress), "token request took the default route");
    }
    // A failed decrypt or parse leaves bundle empty and token "", so the later checks fail in turn
    // and nothing empty is dereferenced.
    auto plain = peers::BackendPeer::decrypt(platform::stringOf(platform::get(answer, "encrypt")));
    auto bundle = plain ? platform::json::read(*plain) : std::nullopt;
    c.truth(bundle.has_value(), "the backend opens the bundle");
    const std::string token = bundle ? platform::stringOf(platform::get(*bundle, "token")) : "";
    // The gateway's tokens and scrips share one serial: "token-N" was issued with "scrip-N".
    const auto issued = gateway->issuedScrips();
    // For "token-7", rfind from position 0 matches only a prefix, substr(6) gives "7", and
    // "scrip-7" is looked up among the issued scrips. The prefix test comes first because
    // substr(6) throws on a string shorter than six characters, such as the empty token of a
    // bundle that did not open.
    const bool issuedHere = token.rfind("token-", 0) == 0 &&
                            std::find(issued.begin(), issued.end(), "scrip-" + token.substr(6)) != issued.end();
    c.truth(issuedHere, "the bundle holds a token the gateway issued (" + token + ")");

    facade.closeAuthViewController();
    ui::testing::advance(1);
    // The shared login outlives this body's locals, so its delegate is emptied before the window,
    // the host and the facade go away.
    korvanet::KQFSDKLogin::shareLogin().setDelegate({});
    window.reset();
    host.reset();
    ui::resetScreen();
    platform::dispatch::setVirtualClock(false);
    return c.str();
  }), "");
}

}  // namespace
