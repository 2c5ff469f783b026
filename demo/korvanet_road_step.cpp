#include "demo/korvanet_road_step.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "demo/demo_host.h"
#include "korvanet_client/KQFSDKLogin.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "platform/device/telephony.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/render.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

namespace {

namespace ui = platform::ui;
using platform::Value;

// The Korvanet app the embedded backend hands out for the demo app, which the embedded gateway knows
// (development values, never printed). An outside backend hands out its own.
constexpr const char* kClientId = "kv-demo-app";
constexpr const char* kClientKey = "kv-demo-appkey";

// The Korvanet client's host settings: gateway, configuration endpoint, log collector.
constexpr const char* kGatewayHostKey = "korvanet_gateway_host";
constexpr const char* kConfigHostKey = "korvanet_config_host";
constexpr const char* kLogHostKey = "korvanet_log_host";

// Cellular addresses by carrier prefix: the aggregator tells the SIM's carrier by them on recent systems.
std::string standInCellularAddress(const std::string& sim) { return sim == "RZ" ? "240e:0400:0:1::2" : "2409:8a00:0:1::2"; }

class KorvanetRoad {
 public:
  explicit KorvanetRoad(const RoadOptions& options) : options_(options) {}
  RoadReport run();

 private:
  void say(const std::string& line) {
    if (options_.print) {
      options_.print(line);
    } else {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  void fail(const std::string& why) {
    report_.failures.push_back(why);
    say("FAILED: " + why);
  }
  bool await(const std::function<bool()>& done, const std::string& what) {
    if (platform::dispatch::runUntil(done, platform::dispatch::seconds(20))) return true;
    fail(what + ": no answer within 20 s");
    return false;
  }
  std::string write(const Value& v) { return printableJson(v); }
  bool setUpPeers();
  void setUpHost();
  bool init();
  bool preLogin();
  bool login();
  bool checkBundle(const Value& answer);
  bool close();
  bool verify();
  // True when `token` is one the embedded gateway issued (its tokens and scrips share one serial).
  bool issued(const std::string& token) const;

  const RoadOptions& options_;
  RoadReport report_;
  std::string sim_;
  std::unique_ptr<DemoHost> demo_;
  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway_;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config_;
  std::unique_ptr<peers::korvanet::KorvanetLogPeer> log_;
  std::shared_ptr<ui::ViewController> host_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<tessel::tesselManageDelegate> delegate_;
  bool closed_ = false;
};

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

void KorvanetRoad::setUpHost() {
  host_ = std::make_shared<ui::ViewController>();
  window_ = ui::testing::showInWindow(host_);
  delegate_ = recordingDelegate(report_.events, [this] { closed_ = true; });
  auto& facade = tessel::TesselLoginManage::instance();
  facade.setDelegate(delegate_);
  say(std::string("console output of the carrier clients: ") + (options_.consoleOn ? "on" : "off"));
}

bool KorvanetRoad::init() {
  say("\n== init ==");
  auto& facade = tessel::TesselLoginManage::instance();
  say("detected carrier: " + facade.getOperatorType());
  std::optional<Value> answer;
  facade.initLogin(demo_->appId(), demo_->appSecret(), [&](const Value& v) { answer = v; });
  if (!await([&] { return answer.has_value(); }, "init")) return false;
  // The Korvanet client switches its console on at registration; the demo's option decides.
  facade.setPrintLoggerEnable(options_.consoleOn);
  say("init answer: " + write(*answer));
  if (platform::stringOf(platform::get(*answer, "code")) != "200") {
    fail("init answered code " + platform::description(platform::get(*answer, "code")));
    return false;
  }
  return true;
}

bool KorvanetRoad::preLogin() {
  say("\n== pre-login ==");
  std::optional<Value> answer;
  tessel::TesselLoginManage::instance().preLogin(8, [&](const Value& v) { answer = v; });
  if (!await([&] { return answer.has_value(); }, "pre-login")) return false;
  say("pre-login answer: " + write(*answer));
  if (gateway_) {
    say("the gateway received " + std::to_string(gateway_->seenCount()) + " request(s); other carrier's page: " +
        std::to_string(gateway_->wapPageRequests()));
  }
  if (platform::stringOf(platform::get(*answer, "resultCode")) != "0") {
    fail("pre-login answered " + platform::description(platform::get(*answer, "resultCode")));
    return false;
  }
  return true;
}

bool KorvanetRoad::login() {
  say("\n== login page (the Korvanet client's own) ==");
  auto& facade = tessel::TesselLoginManage::instance();
  auto config = std::make_shared<tessel::ClickLogConfig>();
  config->navText = "Tessel Demo";
  config->pruvacyTitleAndUrlArr =
      std::vector<tessel::PruvacyTermItem>{{"《Tessel Demo 用户协议》", "https://demo.tessel.test/terms"}};
  std::vector<Value> answers;
  facade.loginToken(host_, config, 8, [&](const Value& v) { answers.push_back(v); });
  auto& client = korvanet::KQFSDKLogin::shareLogin();
  if (!await([&] { return client.authVC() != nullptr || !answers.empty(); }, "login page")) return false;
  platform::dispatch::runFor(platform::dispatch::seconds(0.6));  // the page's slide
  auto page = client.authVC();
  auto* nav = page ? page->navigationController() : nullptr;
  if (!page || !nav || host_->presentedViewController().get() != nav) {
    fail("the login page is not shown" + (answers.empty() ? std::string() : ": " + write(answers[0])));
    return false;
  }
  if (!answers.empty()) {
    fail("the page being shown reached the host: " + write(answers[0]));
    return false;
  }
  std::string dir = options_.imageDirectory;
  if (dir.empty()) {
    const char* env = std::getenv("TESSEL_DEMO_PAGES_DIR");
    dir = env && *env ? env : "/tmp/tessel-demo-pages";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  report_.imagePath = (std::filesystem::path(dir) / ("korvanet-road-login-page" + std::string(sim_ == "KV" ? "" : "-" + sim_) + ".png")).string();
  if (!ui::render(*window_, report_.imagePath).ok) {
    fail("the login page could not be rendered to " + report_.imagePath);
    return false;
  }
  say("login page shown (" + page->typeName() + " in " + nav->typeName() + "), image written to " + report_.imagePath);

  say("\n== the user's tap ==");
  ui::testing::tap(*page->authView()->checkbox());
  say("simulated: the privacy box ticked");
  ui::testing::tap(*page->authView()->loginButton());
  say("simulated: the login button tapped");
  if (!await([&] { return !answers.empty(); }, "login")) return false;
  say("login answer: " + write(answers[0]));
  if (platform::stringOf(platform::get(answers[0], "resultCode")) != "0" ||
      !platform::isString(platform::get(answers[0], "encrypt"))) {
    fail("login answered " + platform::description(platform::get(answers[0], "resultCode")) +
         (platform::has(answers[0], "encrypt") ? "" : " without \"encrypt\""));
    return false;
  }
  return checkBundle(answers[0]);
}

bool KorvanetRoad::issued(const std::string& token) const {
  if (!gateway_ || token.rfind("token-", 0) != 0) return false;
  const std::string scrip = "scrip-" + token.substr(6);
  for (const auto& s : gateway_->issuedScrips()) {
    if (s == scrip) return true;
  }
  return false;
}

bool KorvanetRoad::checkBundle(const Value& answer) {
  say("\n== the backend opens the bundle ==");
  bool opened = false;
  const auto bundle = demo_->openBundle(platform::stringOf(platform::get(answer, "encrypt")), &opened);
  if (!opened) return true;
  if (!bundle) {
    fail("the backend's key could not open the bundle");
    return false;
  }
  say("decrypted bundle: " + write(*bundle));
  const std::string token = platform::stringOf(platform::get(*bundle, "token"));
  report_.firstToken = token;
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

bool KorvanetRoad::close() {
  say("\n== close ==");
  tessel::TesselLoginManage::instance().closeAuthViewController();
  if (!await([&] { return closed_; }, "close")) return false;
  if (host_->presentedViewController()) {
    fail("the login page is still shown after closing");
    return false;
  }
  say("login page closed");
  return true;
}

bool KorvanetRoad::verify() {
  say("\n== verification of " + maskSecret(options_.phoneNumber) + " ==");
  std::optional<Value> answer;
  tessel::TesselLoginManage::instance().verificationPhoneNumber(options_.phoneNumber, 8,
                                                                [&](const Value& v) { answer = v; });
  if (!await([&] { return answer.has_value(); }, "verification")) return false;
  say("verification answer: " + write(*answer));
  if (platform::stringOf(platform::get(*answer, "resultCode")) != "0") {
    fail("verification answered " + platform::description(platform::get(*answer, "resultCode")));
    return false;
  }
  bool opened = false;
  const auto bundle = demo_->openBundle(platform::stringOf(platform::get(*answer, "encrypt")), &opened);
  if (!opened) return true;
  if (!bundle) {
    fail("the backend's key could not open the verification bundle");
    return false;
  }
  say("decrypted verification bundle: " + write(*bundle));
  if (platform::stringOf(platform::get(*bundle, "phone")) != options_.phoneNumber) {
    fail("the verification bundle does not carry the number verified");
    return false;
  }
  if (gateway_ && !issued(platform::stringOf(platform::get(*bundle, "accessCode")))) {
    fail("the verification bundle's access code is not one the gateway issued");
    return false;
  }
  return true;
}

RoadReport KorvanetRoad::run() {
  // The SIM's carrier by its network code (the stand-in network that tells it by address comes next).
  platform::device::TelephonyNetworkInfo info;
  auto carrier = info.dataServiceCarrier();
  if (!carrier) carrier = info.subscriberCellularProvider();
  sim_ = carrier ? tessel::GetDeviceMsg::carrierFromNetworkCode(carrier->mobileNetworkCode) : "UN";
  demo_ = std::make_unique<DemoHost>(options_, [this](const std::string& l) { say(l); },
                                    [this](const std::string& why) { fail(why); });
  report_.sandbox = demo_->sandbox();
  demo_->standInNetwork(standInCellularAddress(sim_));
  if (report_.failures.empty() && setUpPeers()) {
    setUpHost();
    if (init() && preLogin() && login() && close()) verify();
  }
  platform::dispatch::runFor(platform::dispatch::seconds(0.3));  // the usage reports of the page
  report_.secrets = {demo_->appSecret(), kClientKey, options_.phoneNumber};
  if (gateway_) {
    report_.gatewayPreLogins = gateway_->seenCount();
    for (const auto& s : gateway_->issuedScrips()) {
      report_.secrets.push_back(s);
      report_.secrets.push_back("token-" + s.substr(6));
    }
  }
  if (log_) report_.logUploads = log_->reports();
  if (auto* backend = demo_->embeddedBackend()) report_.statisticsEvents = backend->events().size();

  say("\n== page events the host's delegate received ==");
  if (report_.events.empty()) say("(none)");
  for (const auto& e : report_.events) say("  " + e);
  if (log_) say("usage reports the log collector took: " + std::to_string(log_->reports()));
  if (!report_.imagePath.empty()) say("page image: " + report_.imagePath);
  report_.ok = report_.failures.empty();
  say(report_.ok ? "road: every step succeeded" : "road: " + std::to_string(report_.failures.size()) + " step(s) failed");

  auto& facade = tessel::TesselLoginManage::instance();
  facade.setDelegate({});
  facade.setPrintLoggerEnable(false);
  window_.reset();
  host_.reset();
  gateway_.reset();
  config_.reset();
  log_.reset();
  demo_.reset();
  return report_;
}

}  // namespace

RoadReport runKorvanetRoad(const RoadOptions& options) { return KorvanetRoad(options).run(); }

}  // namespace demo
