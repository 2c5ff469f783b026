/*
 * Drives the login facade through the steps a host app would take and judges each answer. A road
 * calls openHost() first, since init and the bundle checks use demo_, then setUpHost(), whose
 * delegate sets the flag close() waits for. Facade calls are asynchronous: ask() and await() run
 * the main loop until an answer lands. Failures gather in report_ without throwing, so a step
 * returns false and the road decides whether to go on; summarise() then turns them into the
 * verdict and finish() tears down.
 */
#include "demo/demo_road.h"

#include <cstdio>
#include <filesystem>

#include "demo/page_images.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/testing.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"

namespace demo {

using platform::Value;

void DemoRoad::say(const std::string& line) const {
  if (options_.print) {
    options_.print(line);
  } else {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// The verdict rests on this list alone, so a step that returns false without coming through here
// would not make the road fail.
void DemoRoad::fail(const std::string& why) {
  report_.failures.push_back(why);
  say("FAILED: " + why);
}

bool DemoRoad::await(const std::function<bool()>& done, const std::string& what) {
  if (platform::dispatch::runUntil(done, platform::dispatch::seconds(20))) return true;
  fail(what + ": no answer within 20 s");
  return false;
}

std::optional<Value> DemoRoad::ask(const std::string& what, const std::function<void(tessel::Completion)>& call) {
  // Shared with the completion: an answer that comes after the wait gave up writes into no finished frame.
  auto answer = std::make_shared<std::optional<Value>>();
  call([answer](const Value& v) { *answer = v; });
  if (!await([&] { return answer->has_value(); }, what)) return std::nullopt;
  say(what + " answer: " + write(**answer));
  return *answer;
}

bool DemoRoad::succeeded(const Value& answer, const std::string& what) {
  if (platform::stringOf(platform::get(answer, "resultCode")) == "0") return true;
  fail(what + " answered " + platform::description(platform::get(answer, "resultCode")));
  return false;
}

void DemoRoad::openHost(const std::string& cellularAddress) {
  // The host can call both callbacks while it is being constructed, before demo_ is assigned; they
  // may therefore use report_ and options_ but not demo_.
  demo_ = std::make_unique<DemoHost>(options_, [this](const std::string& l) { say(l); },
                                     [this](const std::string& why) { fail(why); });
  report_.sandbox = demo_->sandbox();
  demo_->standInNetwork(cellularAddress);
}

void DemoRoad::setUpHost() {
  host_ = std::make_shared<platform::ui::ViewController>();
  window_ = platform::ui::testing::showInWindow(host_);
  // The callback holds a plain pointer to this road, so finish() detaches the delegate before the
  // road can go away.
  delegate_ = recordingDelegate(report_.events, [this] { closed_ = true; });
  auto& facade = tessel::TesselLoginManage::instance();
  facade.setDelegate(delegate_);
  if (console_ == Console::BeforeInit) facade.setPrintLoggerEnable(options_.consoleOn);
  say(std::string("console output of the carrier clients: ") + (options_.consoleOn ? "on" : "off"));
}

bool DemoRoad::init() {
  say("\n== init ==");
  auto& facade = tessel::TesselLoginManage::instance();
  say("detected carrier: " + facade.getOperatorType());
  const auto answer = ask("init", [&](tessel::Completion done) {
    facade.initLogin(demo_->appId(), demo_->appSecret(), std::move(done));
  });
  if (!answer) return false;
  // Comes before the code is checked, so the switch is set even when init answered with an error.
  if (console_ == Console::AfterInit) facade.setPrintLoggerEnable(options_.consoleOn);
  if (platform::stringOf(platform::get(*answer, "code")) != "200") {
    fail("init answered code " + platform::description(platform::get(*answer, "code")));
    return false;
  }
  return true;
}

std::string DemoRoad::pageImagePath(const std::string& file) const {
  return (std::filesystem::path(pageImageDirectory(options_.imageDirectory)) / file).string();
}

std::shared_ptr<std::vector<Value>> DemoRoad::askLogin() {
  auto config = std::make_shared<tessel::ClickLogConfig>();
  config->navText = "Tessel Demo";
  config->pruvacyTitleAndUrlArr =
      std::vector<tessel::PruvacyTermItem>{{"《Tessel Demo 用户协议》", "https://demo.tessel.test/terms"}};
  auto answers = std::make_shared<std::vector<Value>>();
  // Returns without waiting, so the road can work the page while the request is open. The
  // completion shares ownership of the vector, and each further answer is appended rather than
  // replacing the first.
  tessel::TesselLoginManage::instance().loginToken(host_, config, 8,
                                                   [answers](const Value& v) { answers->push_back(v); });
  return answers;
}

void DemoRoad::tapBoxAndLogin(platform::ui::Control& box, platform::ui::Control& login) {
  platform::ui::testing::tap(box);
  say("simulated: the privacy box ticked");
  platform::ui::testing::tap(login);
  say("simulated: the login button tapped");
}

bool DemoRoad::loginAnswered(const Value& answer) {
  say("login answer: " + write(answer));
  if (platform::stringOf(platform::get(answer, "resultCode")) != "0" ||
      !platform::isString(platform::get(answer, "encrypt"))) {
    fail("login answered " + platform::description(platform::get(answer, "resultCode")) +
         (platform::has(answer, "encrypt") ? "" : " without \"encrypt\""));
    return false;
  }
  say("\n== the backend opens the bundle ==");
  bool opened = false;
  const auto bundle = openAnswer(answer, "bundle", &opened);
  // No key for the backend (`opened` false) returns true, because the login itself succeeded and
  // there is nothing more to check. A key that failed (`opened` true) returns false, with the
  // failure already recorded by openAnswer().
  if (!bundle) return !opened;
  const std::string token = platform::stringOf(platform::get(*bundle, "token"));
  // Stored before the gateway check, so the report shows the token even when it is refused.
  report_.firstToken = token;
  return tokenIssued(*bundle, token);
}

bool DemoRoad::verified(const Value& answer) {
  if (!succeeded(answer, "verification")) return false;
  bool opened = false;
  const auto bundle = openAnswer(answer, "verification bundle", &opened);
  if (!bundle) return !opened;
  if (platform::stringOf(platform::get(*bundle, "phone")) != options_.phoneNumber) {
    fail("the verification bundle does not carry the number verified");
    return false;
  }
  // accessCodeIssued() only answers yes or no, unlike tokenIssued(), which records its own
  // failure; so the failure is recorded here.
  if (!accessCodeIssued(platform::stringOf(platform::get(*bundle, "accessCode")))) {
    fail("the verification bundle's access code is not one the gateway issued");
    return false;
  }
  return true;
}

std::optional<Value> DemoRoad::openAnswer(const Value& answer, const std::string& what, bool* opened) {
  auto bundle = demo_->openBundle(platform::stringOf(platform::get(answer, "encrypt")), opened);
  if (!*opened) return std::nullopt;
  if (!bundle) {
    fail("the backend's key could not open the " + what);
    return std::nullopt;
  }
  say("decrypted " + what + ": " + write(*bundle));
  return bundle;
}

bool DemoRoad::close() {
  say("\n== close ==");
  tessel::TesselLoginManage::instance().closeAuthViewController();
  if (!await([&] { return closed_; }, "close")) return false;
  // The delegate's event alone doesn't prove that the page was dismissed, so the controller is
  // asked as well.
  if (host_->presentedViewController()) {
    fail("the login page is still shown after closing");
    return false;
  }
  say("login page closed");
  return true;
}

void DemoRoad::summarise(const std::vector<std::string>& extra) {
  if (auto* backend = demo_->embeddedBackend()) report_.statisticsEvents = backend->events().size();
  say("\n== page events the host's delegate received ==");
  if (report_.events.empty()) say("(none)");
  for (const auto& e : report_.events) say("  " + e);
  for (const auto& line : extra) say(line);
  if (!report_.imagePath.empty()) say("page image: " + report_.imagePath);
  // Computed once, so call this after the last step that can fail and before finish(), which lets
  // go of demo_.
  report_.ok = report_.failures.empty();
  say(report_.ok ? "road: every step succeeded" : "road: " + std::to_string(report_.failures.size()) + " step(s) failed");
}

RoadReport DemoRoad::finish(const std::function<void()>& stopPeers) {
  auto& facade = tessel::TesselLoginManage::instance();
  facade.setDelegate({});
  facade.setPrintLoggerEnable(false);
  window_.reset();
  host_.reset();
  if (stopPeers) stopPeers();
  demo_.reset();
  return report_;
}

}  // namespace demo
