#include "demo/road_step.h"

#include <net/if.h>

#include <memory>
#include <optional>

#include "demo/demo_road.h"
#include "peers/backend/backend_peer.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/security/rsa.h"
#include "platform/ui/render.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorTimeStamp.h"
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

namespace {

namespace ui = platform::ui;
using platform::Value;

// The Razotel credentials the embedded backend hands out for the demo app, which the embedded gateway knows
// (development values, never printed). An outside backend hands out its own.
constexpr const char* kClientId = "rz-demo-client";
// Goes to both the backend and the embedded gateway in setUpPeers; the two copies must stay equal,
// because the client gets its secret from one and is checked by the other.
constexpr const char* kClientSecret = "rz-demo-client-secret";
// The Pelunet app key the embedded backend hands out (the gateway's public key is the client secret).
constexpr const char* kPJClientId = "pj-demo-app";

// Names are compared exactly, including case. A new answer field that carries a code or number has
// to be added here to be masked by printable.
const char* const kSecretKeys[] = {"token", "accessCode", "authCode", "gwAuth", "phone", "phoneNumber", "number"};

bool isSecretKey(const std::string& key) {
  for (const char* k : kSecretKeys) {
    if (key == k) return true;
  }
  return false;
}

// A dictionary for printing: secrets masked, the encrypted bundle shortened.
Value printable(const Value& v) {
  // Anything that is not an object passes through unchanged, and names are looked up at the top
  // level only.
  if (!v.is_object()) return v;
  Value out = Value::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    // Just the length is shown: a bundle of 344 characters prints as <344 Base64 characters>.
    if (key == "encrypt" && it->is_string()) {
      out[key] = "<" + std::to_string(it->get<std::string>().size()) + " Base64 characters>";
    } else if (isSecretKey(key) && it->is_string()) {
      out[key] = maskSecret(it->get<std::string>());
    } else {
      out[key] = *it;
    }
  }
  return out;
}

// The Razotel client's pre-login, time-stamp and log-upload addresses.
const char* const kGatewayUrlKeys[] = {"razotel_prelogin_url", "razotel_timestamp_url", "razotel_log_upload_url"};

// One run for one carrier. At most one of the two gateway pointers is set, and both stay null when
// the gateway is an outside one; the checks below read null as nothing to compare with. The two
// overrides are hooks that let DemoRoad ask whether a code came from this road's gateway.
class Road : public DemoRoad {
 public:
  Road(const RoadOptions& options, std::string carrier)
      : DemoRoad(options, Console::BeforeInit), carrier_(std::move(carrier)) {}

  RoadReport run();

 private:
  bool setUpPeers();
  bool setUpPelunetPeers();
  bool pelunet() const { return carrier_ == "PJ"; }
  bool preLogin();
  bool login();
  bool tokenIssued(const Value& bundle, const std::string& token) override;
  bool accessCodeIssued(const std::string& accessCode) const override;
  bool verify();
  void failures();
  // Names the form in which the embedded gateway received the last pre-login.
  void sayTransport();

  const std::string carrier_;  // "RZ" or "PJ"
  std::unique_ptr<peers::razotel::RazotelGatewayPeer> gateway_;
  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> pjGateway_;
};

bool Road::setUpPelunetPeers() {
  // The Pelunet gateway's key pair is the embedded peers' need only: the embedded gateway's private half, and
  // the public half the embedded backend hands out as the client secret (with an outside gateway, the
  // development key's). An outside backend hands out its own, so with both peers outside no key is needed.
  const bool embeddedBackend = options_.backendHost.empty();
  std::optional<platform::security::RsaPrivateKey> key;
  if (embeddedBackend || demo_->embeddedGateway()) {
    key = peers::pelunet::PelunetGatewayPeer::developmentKey();
    if (!key) {
      fail("the Pelunet gateway's development key could not be read");
      return false;
    }
  }
  if (demo_->embeddedGateway()) {
    peers::pelunet::GatewayOptions gatewayOptions;
    gatewayOptions.apiKey = kPJClientId;
    gatewayOptions.key = key;
    pjGateway_ = std::make_unique<peers::pelunet::PelunetGatewayPeer>(gatewayOptions);
    if (!pjGateway_->ok()) {
      fail("the gateway peer did not start");
      return false;
    }
    pjGateway_->useAsGateway();
    say("Pelunet gateway peer: " + pjGateway_->baseUrl());
  } else {
    say("Pelunet pelunet_gateway_host: " + demo_->pointAtGateway("pelunet_gateway_host"));
  }
  return demo_->setUpBackend({.operatorType = "PJ", .userId = "demo-user-1", .clientId = kPJClientId,
                              .clientSecret = key ? key->publicKey().spkiBase64() : std::string()});
}

// Runs before init(), since the client's credentials come from the backend and its addresses from
// the settings written here. A false return ends the road before any login step.
bool Road::setUpPeers() {
  if (pelunet()) return setUpPelunetPeers();
  if (!demo_->setUpBackend({.operatorType = "RZ", .userId = "demo-user-1", .clientId = kClientId,
                           .clientSecret = kClientSecret})) {
    return false;
  }
  if (demo_->embeddedGateway()) {
    // The credentials the backend hands out are the ones the gateway knows; every success issues its own
    // access code, auth code and gw_auth, so the road can tell which one reached the host.
    peers::razotel::GatewayOptions gatewayOptions;
    gatewayOptions.appId = kClientId;
    gatewayOptions.appSecret = kClientSecret;
    // Taken from the current device profile, so the gateway expects the same bundle identifier
    // that the client reports.
    gatewayOptions.bundleId = platform::device::current().bundleIdentifier;
    gatewayOptions.freshCodes = true;
    gateway_ = std::make_unique<peers::razotel::RazotelGatewayPeer>(gatewayOptions);
    if (!gateway_->ok()) {
      fail("the gateway peer did not start");
      return false;
    }
    platform::settings::set("razotel_prelogin_url", gateway_->baseUrl() + peers::razotel::kPreLoginPath);
    platform::settings::set("razotel_timestamp_url", gateway_->baseUrl() + peers::razotel::kTimeStampPath);
    platform::settings::set("razotel_log_upload_url", gateway_->baseUrl() + peers::razotel::kLogPath);
    say("Razotel gateway peer: " + gateway_->baseUrl());
  } else {
    for (const char* key : kGatewayUrlKeys) say(std::string("Razotel ") + key + ": " + demo_->pointAtGateway(key));
  }
  return true;
}

// Returns false both when no answer came and when the answer is not a success. The transport is
// printed before the result is judged, so a refused pre-login still shows how its request arrived.
bool Road::preLogin() {
  say("\n== pre-login ==");
  const auto answer = ask("pre-login", [](tessel::Completion done) {
    tessel::TesselLoginManage::instance().preLogin(8, std::move(done));
  });
  if (!answer) return false;
  sayTransport();
  return succeeded(*answer, "pre-login");
}

// The binding the Pelunet client's socket gets: the system interface that the cellular interface's index
// names (the socket binds to that one); without a cellular interface the client sends nothing.
std::string pelunetBinding() {
  const std::string cellular = platform::net::cellularInterfaceName();
  const unsigned index = platform::net::interfaces().indexOf(cellular);
  char name[IF_NAMESIZE] = {};
  if (index == 0) return "no " + cellular + " here: the client sends nothing";
  if (if_indextoname(index, name) == nullptr) return "no system interface with " + cellular + "'s index " + std::to_string(index);
  const std::string system = name;
  return "a socket bound to " + system + " (interface index " + std::to_string(index) +
         (system == cellular ? ")" : ", standing in for " + cellular + ")");
}

void Road::sayTransport() {
  if (pjGateway_) {
    const auto seen = pjGateway_->requests();
    if (seen.empty()) {
      say("transport: " + pelunetBinding() + "; the gateway received nothing");
      return;
    }
    const auto& last = seen.back();
    say("transport: " + pelunetBinding() + "; the gateway saw the request from " + last.request.peerAddress +
        (last.exactForm && last.signValid && last.opened ? ", in the client's form, signed and opened"
                                                         : ", NOT in the client's form"));
    return;
  }
  if (!gateway_) return;
  const auto seen = gateway_->preLogins();
  if (seen.empty()) return;
  const auto& last = seen.back();
  say(std::string("transport: the gateway received the ") +
      (last.socketForm       ? "socket form (a socket bound to " + platform::net::cellularInterfaceName() + ")"
       : last.urlSessionForm ? std::string("URL-session form (the default route)")
                             : std::string("request in neither of the client's forms")));
}

// The login request is sent first and stays open while the page is shown; its answer is awaited
// only after the simulated tap. Everything between depends on that order: the page must have slid
// in before it is rendered, and its controls must exist before they are tapped.
bool Road::login() {
  say("\n== login page ==");
  auto& facade = tessel::TesselLoginManage::instance();
  const auto answers = askLogin();
  platform::dispatch::runFor(platform::dispatch::seconds(0.5));  // the page's 0.3 s slide
  auto page = pelunet() ? facade.pjTessel().allVC : facade.rzTessel().allVC;
  // The page must exist and also be the one the host presents; a controller that was created but
  // not shown fails here.
  if (!page || host_->presentedViewController() != page) {
    fail("the login page is not shown");
    return false;
  }
  report_.imagePath = pageImagePath("road-login-page.png");
  const auto rendered = ui::render(page->view(), report_.imagePath);
  if (!rendered.ok) {
    fail("the login page could not be rendered to " + report_.imagePath);
    return false;
  }
  say("login page shown (" + page->typeName() + "), image written to " + report_.imagePath);

  say("\n== the user's tap ==");
  if (!page->checkBtn || !page->authBtn) {
    fail("the login page has no checkbox or login button");
    return false;
  }
  tapBoxAndLogin(*page->checkBtn, *page->authBtn);
  // The list is filled by the login callback, so its first entry may be read only once this wait
  // has succeeded.
  if (!await([&] { return !answers->empty(); }, "login")) return false;
  return loginAnswered((*answers)[0]);
}

// Looks the token up among the codes the embedded gateway handed out. An unknown token records a
// failure and returns false; with an outside gateway the check is skipped and counts as passed.
bool Road::tokenIssued(const Value& bundle, const std::string& token) {
  if (pjGateway_) {
    if (!pjGateway_->issuedFor(token)) {
      fail("the bundle's token is not one the gateway issued");
      return false;
    }
    say("the token is the access code the gateway issued");
    return true;
  }
  if (!gateway_) {
    say("token check skipped: the gateway is not the embedded one");
    return true;
  }
  const auto issued = gateway_->issuedFor(token);
  if (!issued) {
    fail("the bundle's token is not one the gateway issued");
    return false;
  }
  // Token and authCode must come from the same pre-login. Each success issues its own pair, so a
  // token from one request beside the gw_auth of another is caught here.
  if (platform::stringOf(platform::get(bundle, "authCode")) != issued->gwAuth) {
    fail("the bundle's authCode is not the gw_auth the gateway set");
    return false;
  }
  say("the token and authCode are the ones the gateway issued for request " + issued->reqId);
  return true;
}

// Moves the default route off cellular before asking, so that the Razotel client takes its socket
// form, whereas the Pelunet client uses a bound socket in both cases. The note is printed only if
// the demo could change the route.
bool Road::verify() {
  say("\n== verification of " + maskSecret(options_.phoneNumber) + " ==");
  if (pelunet()) {
    if (demo_->setDefaultRouteCellular(false)) {
      say("simulated: the default route moves to Wi-Fi; the Pelunet client binds its socket to " +
          platform::net::cellularInterfaceName() + " either way");
    }
  } else if (demo_->setDefaultRouteCellular(false)) {
    say("simulated: the default route moves to Wi-Fi, so the Razotel client binds a socket to " +
        platform::net::cellularInterfaceName());
  }
  const auto answer = ask("verification", [this](tessel::Completion done) {
    tessel::TesselLoginManage::instance().verificationPhoneNumber(options_.phoneNumber, 8, std::move(done));
  });
  if (!answer) return false;
  sayTransport();
  return verified(*answer);
}

// A gateway that is not there counts as a match, so with an outside gateway the result is true for
// any code. Unlike tokenIssued it records no failure, which leaves that to the caller.
bool Road::accessCodeIssued(const std::string& accessCode) const {
  return (!gateway_ || gateway_->issuedFor(accessCode)) && (!pjGateway_ || pjGateway_->issuedFor(accessCode));
}

// Needs an embedded gateway, because the refusal has to be queued there before the pre-login is
// sent. The queued answer is meant for the very next request, so no other pre-login may come
// between.
void Road::failures() {
  if (!gateway_ && !pjGateway_) return;
  say("\n== a refused pre-login (statistics and the client's log upload) ==");
  if (pjGateway_) pjGateway_->push(peers::pelunet::GatewayAnswer::failure(103101, "refused"));
  if (gateway_) gateway_->push(peers::razotel::GatewayAnswer::failure(80000, "请求超时"));
  std::optional<Value> answer;
  tessel::TesselLoginManage::instance().preLogin(8, [&](const Value& v) { answer = v; });
  if (!await([&] { return answer.has_value(); }, "refused pre-login")) return;
  say("pre-login answer: " + write(*answer));
  // The expected result codes end in the gateway's own: 103101 comes back as 21103101, and 80000
  // as 11080000.
  if (platform::stringOf(platform::get(*answer, "resultCode")) != (pjGateway_ ? "21103101" : "11080000")) {
    fail("the refused pre-login answered " + platform::description(platform::get(*answer, "resultCode")));
  }
  if (demo_->embeddedBackend() && !demo_->embeddedBackend()->waitForEvents(1)) fail("the backend received no statistics event");
}

// Each step runs only if the one before it succeeded, so failures() is reached only after a whole
// good road and only when asked for. The lines after the chain run in every case, so a road that
// broke off early still waits for late work, fills the report and stops its peers.
RoadReport Road::run() {
  openHost(carrierAddress(carrier_));
  if (report_.failures.empty() && setUpPeers()) {
    setUpHost();
    if (init() && preLogin() && login() && close() && verify() && options_.alsoFailures) failures();
  }
  // The client's late work (log records and uploads, a time-stamp request after a rejected time stamp) ends
  // before the peers stop and the process exits.
  platform::dispatch::runFor(platform::dispatch::seconds(0.3));
  razotel::VexorTimeStamp::waitUntilIdle(platform::dispatch::seconds(10));
  razotel::VexorAPILog::waitUntilIdle();
  // Collected after the client has gone idle, so that codes from late requests are included.
  report_.secrets = {demo_->appSecret(), kClientSecret, options_.phoneNumber};
  if (gateway_) {
    report_.gatewayPreLogins = gateway_->preLoginCount();
    report_.logUploads = gateway_->uploads();
    // Takes every issued code, not just the one the host received, since codes of unused
    // pre-logins must not be printed either.
    for (const auto& issued : gateway_->issued()) {
      report_.secrets.push_back(issued.accessCode);
      report_.secrets.push_back(issued.authCode);
      report_.secrets.push_back(issued.gwAuth);
    }
  }
  if (pjGateway_) {
    report_.gatewayPreLogins = pjGateway_->requestCount();
    for (const auto& issued : pjGateway_->issued()) report_.secrets.push_back(issued.accessCode);
  }
  summarise();
  // The gateways are destroyed inside finish, so whatever the report needs from them has to be
  // read above this point.
  return finish([this] {
    gateway_.reset();
    pjGateway_.reset();
  });
}

}  // namespace

// Keeps the length: 13800138000 has 11 characters and becomes 138******00, which is three kept,
// six hidden and two kept. Texts of up to five characters are hidden entirely, because there the
// kept ends would cover the whole text.
std::string maskSecret(const std::string& text) {
  if (text.size() <= 5) return std::string(text.size(), '*');
  return text.substr(0, 3) + std::string(text.size() - 5, '*') + text.substr(text.size() - 2);
}

std::string printableJson(const Value& v) { return platform::json::writePretty(printable(v)); }

// The callbacks hold a reference to the caller's vector, so it must outlive the delegate. Events
// are appended in the order they occur, without arguments except for the checkbox state, as in
// privacyAgreementBoxStatus(YES).
std::shared_ptr<tessel::tesselManageDelegate> recordingDelegate(std::vector<std::string>& events,
                                                                std::function<void()> onClosed) {
  auto delegate = std::make_shared<tessel::tesselManageDelegate>();
  delegate->tesselLogclick = [&events] { events.push_back("tesselLogclick"); };
  delegate->otherLogclick = [&events] { events.push_back("otherLogclick"); };
  delegate->closeButtonClick = [&events] { events.push_back("closeButtonClick"); };
  delegate->uncheckPrivacy = [&events] { events.push_back("uncheckPrivacy"); };
  delegate->privacyAgreementBoxStatus = [&events](bool on) {
    events.push_back(std::string("privacyAgreementBoxStatus(") + (on ? "YES" : "NO") + ")");
  };
  delegate->closeAuthViewControllerCompleted = [&events, onClosed = std::move(onClosed)] {
    // Recorded before onClosed runs, so that code waiting for the close already finds the event in
    // the list. An empty onClosed is allowed.
    events.push_back("closeAuthViewControllerCompleted");
    if (onClosed) onClosed();
  };
  delegate->secondPUPUPTesselLogclick = [&events](const Value&) { events.push_back("secondPUPUPTesselLogclick"); };
  return delegate;
}

// Each call builds a new Road and runs it once, so no gateway or report state carries over within
// the object; the carrier code is the only difference from the Pelunet road.
RoadReport runRoad(const RoadOptions& options) { return Road(options, "RZ").run(); }

RoadReport runPelunetRoad(const RoadOptions& options) { return Road(options, "PJ").run(); }

}  // namespace demo
