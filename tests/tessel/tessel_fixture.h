// Shared set-up of the aggregator tests: a fresh sandbox, a device profile, scripted interfaces and
// reachability, the backend peer as the backend, and a capture of the console; for the tests of pages,
// a host app with its controller on screen and a delegate that records the page events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "page_test_support.h"
#include "peers/backend/backend_peer.h"
#include "platform/device/profile.h"
#include "platform/foundation/console.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/RZAuthPage/RZAuthPageBase.h"
#include "tessel_login_ios_sdk/TesselConsole.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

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
    tessel::setConsoleEnabled(true);
    platform::console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~Console() { platform::console::setSink(nullptr); }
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

// A host app on a 375 × 667 screen: its controller in a key window, the login page bundle, and a facade
// whose delegate records the page events it relays ("logclick", "uncheck", "box:YES"/"box:NO",
// "closed", "second" with its payload). Pages run on the virtual clock.
class HostPageTest : public TesselTest {
 protected:
  void SetUp() override {
    TesselTest::SetUp();
    platform::ui::testing::resetEnvironment(page_test::screenProfile(375, 667, 20));
    if (platform::ui::resourceBundlePath(tessel::kTesselResourceBundle).empty()) page_test::useStandInBundle();
    host = std::make_shared<platform::ui::ViewController>();
    window = platform::ui::testing::showInWindow(host);
    delegate = std::make_shared<tessel::tesselManageDelegate>();
    delegate->tesselLogclick = [this] { events.push_back("logclick"); };
    delegate->uncheckPrivacy = [this] { events.push_back("uncheck"); };
    delegate->privacyAgreementBoxStatus = [this](bool on) { events.push_back(on ? "box:YES" : "box:NO"); };
    delegate->closeAuthViewControllerCompleted = [this] { events.push_back("closed"); };
    delegate->secondPUPUPTesselLogclick = [this](const platform::Value& v) {
      events.push_back("second");
      secondPayload = v;
    };
    facade.setDelegate(delegate);
  }
  void TearDown() override {
    closeHost();
    TesselTest::TearDown();
  }
  // Lets the pages' transitions end and takes the host off the screen.
  void closeHost() {
    platform::ui::testing::advance(5);
    window.reset();
    host.reset();
    platform::ui::resetScreen();
    platform::dispatch::setVirtualClock(false);
  }

  // The facade's init with the backend's app; it must answer "200".
  void initFacade() {
    std::optional<platform::Value> answer;
    facade.initLogin("app-1", "secret-1", [&](const platform::Value& v) { answer = v; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    ASSERT_EQ(platform::get(*answer, "code"), "200") << *answer;
  }
  // The host's pre-login with `seconds` (timeOut when not given), awaited.
  platform::Value preLogin(std::optional<double> seconds = std::nullopt) {
    std::optional<platform::Value> answer;
    facade.preLogin(seconds.value_or(timeOut), [&](const platform::Value& v) { answer = v; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    return answer.value_or(platform::Value());
  }
  // Shows the aggregator's login page; every token result lands in `answers`.
  std::shared_ptr<tessel::RZAuthPageBase> open(std::shared_ptr<tessel::ClickLogConfig> config = nullptr,
                                               std::optional<double> getTokenTimeout = std::nullopt) {
    if (!config) config = std::make_shared<tessel::ClickLogConfig>();
    facade.loginToken(host, config, getTokenTimeout.value_or(timeOut),
                      [this](const platform::Value& v) { answers.push_back(v); });
    platform::ui::testing::advance(0.5);
    auto page = std::dynamic_pointer_cast<tessel::RZAuthPageBase>(host->presentedViewController());
    EXPECT_TRUE(page) << "no login page shown";
    return page;
  }
  // Taps as a finger does: a control that something covers (or that lies off its card) fails the test.
  void tick(tessel::RZAuthPageBase& page) {
    EXPECT_TRUE(platform::ui::testing::tapAsUser(*page.checkBtn)) << "the privacy box did not take the tap";
  }
  void tapLogin(tessel::RZAuthPageBase& page) {
    EXPECT_TRUE(platform::ui::testing::tapAsUser(*page.authBtn)) << "the login button did not take the tap";
  }
  // Waits for the n-th token result.
  bool awaitAnswers(std::size_t n) { return runUntil([&] { return answers.size() >= n; }); }
  // The bundle in a result's "encrypt", as the backend reads it, and the token inside it.
  static platform::Value bundleOf(const platform::Value& answer) {
    auto plain = peers::BackendPeer::decrypt(platform::stringOf(platform::get(answer, "encrypt")));
    return plain ? platform::json::read(*plain).value_or(platform::Value()) : platform::Value();
  }
  static std::string tokenOf(const platform::Value& answer) {
    return platform::stringOf(platform::get(bundleOf(answer), "token"));
  }

  double timeOut = 8;  // of pre-login and get-token calls that name none
  tessel::TesselLoginManage facade;
  std::shared_ptr<platform::ui::ViewController> host;
  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<tessel::tesselManageDelegate> delegate;
  std::vector<std::string> events;
  platform::Value secondPayload;
  std::vector<platform::Value> answers;
};

}  // namespace tessel_test
