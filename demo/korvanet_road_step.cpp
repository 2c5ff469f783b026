/*
 * Runs the one-tap login from start-up to number verification on the Korvanet channel and returns
 * a report of it. The run reads the SIM's carrier first, because the backend channel, the image
 * name and the printed notes depend on it. It then points the settings at the gateway to use, and
 * goes through init, pre-login, the login page, closing and verification, where a step that fails
 * ends the chain. The embedded peers exist only when no outside gateway is chosen; without them
 * the checks that compare tokens with the gateway's own records are passed over.
 */
#include "demo/korvanet_road_step.h"

#include <memory>
#include <optional>

#include "demo/demo_road.h"
#include "korvanet_client/KQFSDKLogin.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

namespace {

namespace ui = platform::ui;
using platform::Value;

// The Korvanet app the embedded backend hands out for the demo app, which the embedded gateway knows
// (development values, never printed). An outside backend hands out its own.
constexpr const char* kClientId = "kv-demo-app";
// The backend channel and the embedded peers are given this same id and key, so the two sides
// agree; run() also lists the key among the report's secrets.
constexpr const char* kClientKey = "kv-demo-appkey";

// The Korvanet client's host settings: gateway, configuration endpoint, log collector.
constexpr const char* kGatewayHostKey = "korvanet_gateway_host";
constexpr const char* kConfigHostKey = "korvanet_config_host";
constexpr const char* kLogHostKey = "korvanet_log_host";

// One run of the road. The steps share sim_ and the three peers, so run() must fill sim_ before
// setUpPeers() reads it.
class KorvanetRoad : public DemoRoad {
 public:
  // The Korvanet client switches its console on when it registers: the demo's option decides after init.
  explicit KorvanetRoad(const RoadOptions& options) : DemoRoad(options, Console::AfterInit) {}
  RoadReport run();

 private:
  bool setUpPeers();
  bool preLogin();
  bool login();
  bool tokenIssued(const Value& bundle, const std::string& token) override;
  bool accessCodeIssued(const std::string& accessCode) const override;
  bool verify();
  // True when `token` is one the embedded gateway issued (its tokens and scrips share one serial).
  bool issued(const std::string& token) const;

  // Operator code of the SIM, such as "KV" or "RZ"; a value other than "KV" makes this a
  // cross-carrier run.
  std::string sim_;
  // The three peers are created together, and all stay null with an outside gateway. A null
  // gateway_ is how the other methods tell that case.
  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway_;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config_;
  std::unique_ptr<peers::korvanet::KorvanetLogPeer> log_;
};

// Sets up the backend first, then either the outside gateway's address or the embedded peers. It
// has to finish before init, so that the client finds the settings in place.
bool KorvanetRoad::setUpPeers() {
  const bool crossCarrier = sim_ != "KV";
  peers::BackendPeer::Channel channel{.operatorType = "KV", .userId = "demo-user-1", .clientId = kClientId,
                                      .clientSecret = kClientKey};
  if (crossCarrier) channel.mobileTripleNet = true;
  if (!demo_->setUpBackend(channel)) return false;
  if (crossCarrier) say("the backend puts this " + sim_ + " SIM on the Korvanet channel (\"mobileTripleNet\")");
  if (!demo_->embeddedGateway()) {
    // An outside gateway: "https://host:port" names the gateway host; the configuration endpoint and the log
    // collector stay as their settings say (they are the host's own settings too).
    if (options_.gatewayHost != "settings") {
      const auto url = platform::URL::parse(options_.gatewayHost);
      if (!url || url->host.empty()) {
        fail("--gateway-host is not an address: " + options_.gatewayHost);
        return false;
      }
      platform::settings::set(kGatewayHostKey, url->authority());
    }
    // Printed after the change above, so the lines show the addresses this run really uses.
    for (const char* key : {kGatewayHostKey, kConfigHostKey, kLogHostKey}) {
      say(std::string("Korvanet ") + key + ": " + platform::settings::string(key));
    }
    return true;
  }
  peers::korvanet::PeerOptions peerOptions;
  peerOptions.appid = kClientId;
  peerOptions.appkey = kClientKey;
  peerOptions.redirectOtherCarriers = true;
  gateway_ = std::make_unique<peers::korvanet::KorvanetGatewayPeer>(peerOptions);
  config_ = std::make_unique<peers::korvanet::KorvanetConfigPeer>(peerOptions);
  log_ = std::make_unique<peers::korvanet::KorvanetLogPeer>(peerOptions);
  // Checked before the domains are read, since the settings below take their addresses from the
  // started peers.
  if (!gateway_->ok() || !config_->ok() || !log_->ok()) {
    fail("the Korvanet peers did not start");
    return false;
  }
  platform::settings::set(kGatewayHostKey, gateway_->domain());
  platform::settings::set(kConfigHostKey, config_->domain());
  platform::settings::set(kLogHostKey, log_->domain());
  // The embedded gateway's certificate (a development key generated for this run) wraps the request keys.
  platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);
  say("Korvanet gateway peer: " + gateway_->domain() + ", configuration: " + config_->domain() +
      ", log collector: " + log_->domain());
  return true;
}

// Asks for the pre-login and reports how it went; no answer at all ends the road here.
bool KorvanetRoad::preLogin() {
  say("\n== pre-login ==");
  const auto answer = ask("pre-login", [](tessel::Completion done) {
    tessel::TesselLoginManage::instance().preLogin(8, std::move(done));
  });
  if (!answer) return false;
  // The counts come before the verdict, so a pre-login that failed still shows how far its
  // requests got.
  if (gateway_) {
    say("the gateway received " + std::to_string(gateway_->seenCount()) + " request(s); other carrier's page: " +
        std::to_string(gateway_->wapPageRequests()));
  }
  return succeeded(*answer, "pre-login");
}

// Opens the login page, renders it, taps it and checks the answer. The answers are collected in a
// shared list, which must stay empty until the tap.
bool KorvanetRoad::login() {
  say("\n== login page (the Korvanet client's own) ==");
  const auto answers = askLogin();
  auto& client = korvanet::KQFSDKLogin::shareLogin();
  // The wait also ends on an answer, because a login refused before its page opens would otherwise
  // hold the demo until the time limit.
  if (!await([&] { return client.authVC() != nullptr || !answers->empty(); }, "login page")) return false;
  platform::dispatch::runFor(platform::dispatch::seconds(0.6));  // the page's slide
  auto page = client.authVC();
  auto* nav = page ? page->navigationController() : nullptr;
  // The page must sit in a navigation controller, and that controller must be the one the host
  // presents. An answer that has already arrived is added to the message as the likely reason.
  if (!page || !nav || host_->presentedViewController().get() != nav) {
    fail("the login page is not shown" + (answers->empty() ? std::string() : ": " + write((*answers)[0])));
    return false;
  }
  if (!answers->empty()) {
    fail("the page being shown reached the host: " + write((*answers)[0]));
    return false;
  }
  // The carrier is added for other SIMs, so a run with "RZ" writes korvanet-road-login-page-RZ.png
  // and leaves the "KV" image alone.
  report_.imagePath = pageImagePath("korvanet-road-login-page" + std::string(sim_ == "KV" ? "" : "-" + sim_) + ".png");
  if (!ui::render(*window_, report_.imagePath).ok) {
    fail("the login page could not be rendered to " + report_.imagePath);
    return false;
  }
  say("login page shown (" + page->typeName() + " in " + nav->typeName() + "), image written to " + report_.imagePath);

  say("\n== the user's tap ==");
  tapBoxAndLogin(*page->authView()->checkbox(), *page->authView()->loginButton());
  if (!await([&] { return !answers->empty(); }, "login")) return false;
  return loginAnswered((*answers)[0]);
}

// Turns the token into the scrip with the same serial and looks for it among those issued:
// "token-0007" loses its first 6 characters and becomes "scrip-0007". A text without the "token-"
// prefix is refused, and so is everything when there is no embedded gateway.
bool KorvanetRoad::issued(const std::string& token) const {
  if (!gateway_ || token.rfind("token-", 0) != 0) return false;
  const std::string scrip = "scrip-" + token.substr(6);
  for (const auto& s : gateway_->issuedScrips()) {
    if (s == scrip) return true;
  }
  return false;
}

// With an outside gateway there is no list to compare with, so the token is accepted and the
// skipped check is printed.
bool KorvanetRoad::tokenIssued(const Value&, const std::string& token) {
  if (!gateway_) {
    say("token check skipped: the gateway is not the embedded one");
    return true;
  }
  if (!issued(token)) {
    fail("the bundle's token is not one the gateway issued");
    return false;
  }
  say("the token is the one the gateway issued");
  return true;
}

bool KorvanetRoad::verify() {
  say("\n== verification of " + maskSecret(options_.phoneNumber) + " ==");
  const auto answer = ask("verification", [this](tessel::Completion done) {
    tessel::TesselLoginManage::instance().verificationPhoneNumber(options_.phoneNumber, 8, std::move(done));
  });
  return answer && verified(*answer);
}

// Follows the same rule as tokenIssued(): without the embedded gateway the code is accepted
// unchecked.
bool KorvanetRoad::accessCodeIssued(const std::string& accessCode) const { return !gateway_ || issued(accessCode); }

RoadReport KorvanetRoad::run() {
  // The SIM's carrier by its network code (the stand-in network that tells it by address comes next).
  sim_ = simCarrier();
  openHost(carrierAddress(sim_));
  // A failure in openHost() shows up in the report's list, so the list is looked at before going
  // on.
  if (report_.failures.empty() && setUpPeers()) {
    setUpHost();
    // Each step needs the one before it, and the first false skips the rest, verification
    // included. The summary and the teardown below still run.
    if (init() && preLogin() && login() && close()) verify();
  }
  platform::dispatch::runFor(platform::dispatch::seconds(0.3));  // the usage reports of the page
  // Both spellings of each serial are listed, the scrip as issued and the token derived from it;
  // "scrip-" is 6 characters long, like "token-".
  report_.secrets = {demo_->appSecret(), kClientKey, options_.phoneNumber};
  if (gateway_) {
    report_.gatewayPreLogins = gateway_->seenCount();
    for (const auto& s : gateway_->issuedScrips()) {
      report_.secrets.push_back(s);
      report_.secrets.push_back("token-" + s.substr(6));
    }
  }
  if (log_) report_.logUploads = log_->reports();
  std::vector<std::string> extra;
  if (log_) extra.push_back("usage reports the log collector took: " + std::to_string(log_->reports()));
  summarise(extra);
  // The peers are released here and not earlier, because the counts and the scrips above are read
  // from them.
  return finish([this] {
    gateway_.reset();
    config_.reset();
    log_.reset();
  });
}

}  // namespace

RoadReport runKorvanetRoad(const RoadOptions& options) { return KorvanetRoad(options).run(); }

}  // namespace demo
