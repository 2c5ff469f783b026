// The Razotel adapter through the facade, with the real client against the loopback gateway: the first-tap
// rule, the full-screen hold, second-confirmation mode, failures, verification, closing only its own page
// and the slides. Pages run on the virtual clock; network answers are awaited on the run loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_test_support.h"
#include "peers/kit/test_certs.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/foundation/json.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "razotel_client/VexorAPILog.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace {

namespace ui = platform::ui;
using platform::Value;
using peers::razotel::GatewayAnswer;

constexpr const char* kClientId = "rz-client";
constexpr const char* kClientSecret = "rz-client-secret";

// The gateway the backend's Razotel credentials are registered with; every success issues fresh codes.
peers::razotel::GatewayOptions gatewayOptions() {
  peers::razotel::GatewayOptions o;
  o.appId = kClientId;
  o.appSecret = kClientSecret;
  o.bundleId = platform::device::current().bundleIdentifier;
  o.freshCodes = true;
  return o;
}

class RZAdapterTest : public tessel_test::HostPageTest {
 protected:
  void SetUp() override {
    HostPageTest::SetUp();
    interfaces_->addAddress("lo", "127.0.0.1");
    interfaces_->addAddress("pdp_ip0", "10.64.0.2");
    reachability_->setDefaultRouteFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
    backend().setChannel({.operatorType = "RZ", .clientId = kClientId, .clientSecret = kClientSecret});
    gateway = std::make_unique<peers::razotel::RazotelGatewayPeer>(gatewayOptions());
    ASSERT_TRUE(gateway->ok());
    peers::trustTestCA();
    platform::settings::set("razotel_prelogin_url", gateway->server().url(peers::razotel::kPreLoginPath));
    platform::settings::set("razotel_timestamp_url", gateway->server().url(peers::razotel::kTimeStampPath));
    platform::settings::set("razotel_log_upload_url", gateway->server().url(peers::razotel::kLogPath));
    initFacade();
  }
  void TearDown() override {
    closeHost();
    // The client files and uploads its log on its own queues after each request; the upload reads the
    // client's transport store, which does not outlive the process's static destruction: let that work
    // end before the test (and the process) does.
    razotel::VexorAPILog::waitUntilIdle();
    TesselTest::TearDown();
  }

  std::string issuedToken(std::size_t i) {
    auto all = gateway->issued();
    return i < all.size() ? all[i].accessCode : "(none)";
  }

  std::unique_ptr<peers::razotel::RazotelGatewayPeer> gateway;
};

TEST_F(RZAdapterTest, FirstTickedTapHandsOutTheStoredAnswerLaterTapsFetchAfreshAndCloseRestartsTheRule) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  ASSERT_EQ(gateway->preLoginCount(), 1u);
  auto page = open();
  ASSERT_TRUE(page);
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u) << "the stored answer is handed out at once";
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0");
  EXPECT_EQ(tokenOf(answers[0]), issuedToken(0));
  EXPECT_EQ(gateway->preLoginCount(), 1u) << "no request for the first tap";

  ui::testing::advance(0.5);
  tapLogin(*page);  // within the full-screen page's 1.0 s hold: ignored
  ui::testing::advance(0.6);
  tapLogin(*page);
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(gateway->preLoginCount(), 2u) << "one fresh pre-login for the second accepted tap";
  EXPECT_EQ(tokenOf(answers[1]), issuedToken(1));
  EXPECT_EQ(events, (std::vector<std::string>{"box:YES", "logclick", "logclick"}));

  facade.closeAuthViewController();
  ui::testing::advance(0.5);
  ASSERT_TRUE(runUntil([&] { return events.back() == "closed"; }));
  EXPECT_EQ(host->presentedViewController(), nullptr);
  page = open();
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(tokenOf(answers[2]), issuedToken(1)) << "after a close the stored answer is the last tap's";
  EXPECT_EQ(gateway->preLoginCount(), 2u);
}

// A host that closes the page from its completion restarts the rule: the close inside the first tap's
// hand-out must not be undone by the tap marking the stored answer as handed out afterwards.
TEST_F(RZAdapterTest, CloseFromTheHostsCompletionRestartsTheFirstTapRule) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 8, [this](const Value& v) {
    answers.push_back(v);
    facade.closeAuthViewController();
  });
  ui::testing::advance(0.5);
  auto page = std::dynamic_pointer_cast<tessel::RZAuthPageBase>(host->presentedViewController());
  ASSERT_TRUE(page);
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u);
  ui::testing::advance(0.5);
  ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back() == "closed"; }));
  page = open();
  ASSERT_TRUE(page);
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 2u) << "the stored answer is handed out again at once";
  EXPECT_EQ(tokenOf(answers[1]), issuedToken(0));
  EXPECT_EQ(gateway->preLoginCount(), 1u);
}

TEST_F(RZAdapterTest, TickedTapWithoutPreLoginAnswersNothingThenTheNextTapFetches) {
  auto page = open();
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Value{{"resultCode", "10000000"}, {"operatorType", "RZ"}, {"channel", "Z"}}));
  EXPECT_EQ(gateway->preLoginCount(), 0u);
  ui::testing::advance(1.1);
  tapLogin(*page);
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(platform::get(answers[1], "resultCode"), "0");
  EXPECT_EQ(tokenOf(answers[1]), issuedToken(0));
}

TEST_F(RZAdapterTest, FailuresKeepTheStoredAnswerAndMapTheClientsResult) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  // The host's pre-login fails: the adapter's dictionary carries "operatorType"; a tap's does not.
  gateway->push(GatewayAnswer::failure(80000, "请求超时"));
  std::optional<Value> raw;
  facade.rzTessel().qwPreLogin(8, [&](const Value& v) { raw = v; });
  EXPECT_FALSE(raw) << "pre-login never answers synchronously";
  ASSERT_TRUE(runUntil([&] { return raw.has_value(); }));
  EXPECT_EQ(*raw, (Value{{"result", 80000}, {"msg", "请求超时"}, {"operatorType", "RZ"}}));

  // An answer without a numeric "result" reaches the host with the client's code.
  gateway->push(GatewayAnswer::failure(Value(), "bad"));
  const Value mapped = preLogin();
  EXPECT_EQ(platform::get(mapped, "resultCode"), "12098760");

  auto page = open();
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(tokenOf(answers[0]), issuedToken(0)) << "failures leave the stored answer";

  std::vector<Value> tapRaw;
  facade.rzTessel().qwOpenAuthPage(host, std::make_shared<tessel::ClickLogConfig>(), 8,
                                   [&](const Value& v) { tapRaw.push_back(v); });
  // host is already presenting: the adapter still wires the new page's blocks; drive them directly.
  auto second = facade.rzTessel().allVC;
  ASSERT_TRUE(second && second->authButtonBlock);
  gateway->push(GatewayAnswer::failure(80010, "closed"));
  second->authButtonBlock(Value{{"privecyStatus", "check"}});
  ASSERT_TRUE(runUntil([&] { return !tapRaw.empty(); }));
  EXPECT_EQ(tapRaw[0], (Value{{"result", 80010}, {"msg", "closed"}}));
}

TEST_F(RZAdapterTest, SecondConfirmationModeAsksTheHostAndOnlyYesHandsOut) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  auto config = std::make_shared<tessel::ClickLogConfig>();
  config->secondPOPUP = true;
  config->tesselLanguageType = 1;
  auto page = open(config);
  tapLogin(*page);  // unticked
  EXPECT_EQ(events, (std::vector<std::string>{"second"}));
  EXPECT_EQ(secondPayload, (Value{{"title", "Razotel统一认证服务条款"},
                                  {"url", tessel::ToolMethod::carrierTermsPageUrl("RZ")}}));
  facade.secondPUPUPGetToken(false);
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(page->checkBtn->isSelected());

  facade.secondPUPUPGetToken(true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(tokenOf(answers[0]), issuedToken(0));
  EXPECT_TRUE(page->checkBtn->isSelected());
  EXPECT_TRUE(page->checkButtonStatus);
  EXPECT_EQ(events, (std::vector<std::string>{"second", "box:YES"})) << "no logclick in the mode";

  ui::testing::advance(1.1);
  tapLogin(*page);  // ticked now: a fresh pre-login, still without logclick
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(RZAdapterTest, PopupHasNoSecondConfirmationAndNoHold) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  auto config = std::make_shared<tessel::ClickLogConfig>();
  config->logIsPopup = true;
  config->secondPOPUP = true;
  auto page = open(config);
  ASSERT_TRUE(std::dynamic_pointer_cast<tessel::PopupController>(page));
  tapLogin(*page);
  EXPECT_EQ(events, (std::vector<std::string>{"uncheck"}));
  facade.secondPUPUPGetToken(true);  // no full-screen page was built: nothing happens
  EXPECT_TRUE(answers.empty());
  tick(*page);
  tapLogin(*page);
  tapLogin(*page);  // the pop-up reports every tap
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(events, (std::vector<std::string>{"uncheck", "box:YES", "logclick", "logclick"}));
  EXPECT_EQ(gateway->preLoginCount(), 2u);
}

TEST_F(RZAdapterTest, VerificationIsMappedWithItsBundle) {
  std::optional<Value> ok;
  facade.verificationPhoneNumber("13800138000", 8, [&](const Value& v) { ok = v; });
  ASSERT_TRUE(runUntil([&] { return ok.has_value(); }));
  EXPECT_EQ(platform::get(*ok, "resultCode"), "0");
  EXPECT_EQ(platform::get(*ok, "resultMsg"), "success");
  auto plain = peers::BackendPeer::decrypt(platform::stringOf(platform::get(*ok, "encrypt")));
  ASSERT_TRUE(plain);
  auto bundle = platform::json::read(*plain).value_or(Value());
  EXPECT_EQ(platform::get(bundle, "phone"), "13800138000");
  EXPECT_EQ(platform::get(bundle, "accessCode"), issuedToken(0));

  gateway->push(GatewayAnswer::failure(80000, "请求超时"));
  std::optional<Value> failed;
  facade.verificationPhoneNumber("13800138000", 8, [&](const Value& v) { failed = v; });
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
  EXPECT_EQ(*failed, (Value{{"resultCode", "11080000"}, {"resultMsg", "请求超时"}, {"operatorType", "RZ"},
                            {"channel", "Z"}}));
  // A verification's answer is not stored: a first tap still has nothing to hand out.
  auto page = open();
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "10000000");
}

TEST_F(RZAdapterTest, AGatewaysNumberMessageReachesTheHostAsText) {
  gateway->push(GatewayAnswer::failure(80000, "", Value{{"msg", 80000}}));
  std::optional<Value> failed;
  facade.verificationPhoneNumber("13800138000", 8, [&](const Value& v) { failed = v; });
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
  EXPECT_EQ(platform::get(*failed, "resultMsg"), "80000");
  gateway->push(GatewayAnswer::failure(80000, "", Value{{"msg", 80000}}));
  EXPECT_EQ(platform::get(preLogin(), "resultMsg"), "80000");
}

TEST_F(RZAdapterTest, TheTapsPreLoginUsesTheGetTokenTimeOut) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  auto page = open(nullptr, 0.5);
  tick(*page);
  tapLogin(*page);
  ASSERT_EQ(answers.size(), 1u);
  gateway->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  ui::testing::advance(1.1);
  tapLogin(*page);
  // The stalled request reaches the gateway, or on a loaded machine the 0.5 s are spent before it is sent.
  ASSERT_TRUE(runUntil([&] { return gateway->preLoginCount() >= 2 || answers.size() >= 2; }));
  // Up to 4 s on both clocks (whichever the client's timer runs on): the 0.5 s total must end it, the
  // default 8 s would not.
  for (int i = 0; i < 40 && answers.size() < 2; ++i) {
    ui::testing::advance(0.1);
    platform::dispatch::runUntil([&] { return answers.size() >= 2; }, platform::dispatch::seconds(0.05));
  }
  ASSERT_EQ(answers.size(), 2u) << "the default 8 s total was used instead of the get-token time-out";
  EXPECT_EQ(platform::get(answers[1], "resultCode"), "11080000");
}

TEST_F(RZAdapterTest, CloseDismissesOnlyItsOwnPage) {
  facade.closeAuthViewController();  // before any login: no event
  ui::testing::advance(0.5);
  EXPECT_TRUE(events.empty());

  // The host's controller is presenting one of its own: the adapter's page could not be shown, and
  // closing leaves the host's controller where it is.
  auto own = std::make_shared<ui::ViewController>();
  host->presentViewController(own, false);
  ui::testing::advance(0.1);
  facade.loginToken(host, nullptr, 8, [this](const Value& v) { answers.push_back(v); });
  ui::testing::advance(0.5);
  facade.closeAuthViewController();
  ui::testing::advance(0.5);
  EXPECT_EQ(host->presentedViewController(), own);
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"closed"}));
}

// The usual step after a login: the host replaces its window's root controller and lets the old one go.
// The page presented on the old root must still close, not stay on screen as a dead page.
TEST_F(RZAdapterTest, PageStillClosesAfterTheHostReplacedItsRootController) {
  for (bool popup : {false, true}) {
    auto config = std::make_shared<tessel::ClickLogConfig>();
    config->logIsPopup = popup;
    auto page = open(config);
    ASSERT_TRUE(page) << popup;
    window->setRootViewController(std::make_shared<ui::ViewController>());
    host = std::make_shared<ui::ViewController>();  // the old root is the adapter's alone now
    events.clear();
    facade.closeAuthViewController();
    ui::testing::advance(0.5);
    ASSERT_TRUE(runUntil([&] { return !events.empty(); })) << "closing reported nothing, popup " << popup;
    EXPECT_EQ(events, (std::vector<std::string>{"closed"})) << popup;
    EXPECT_EQ(page->presentingViewController(), nullptr) << popup;
    EXPECT_EQ(page->view().window(), nullptr) << "the page is still on screen, popup " << popup;
    window->setRootViewController(host);
  }
}

// A login call while another transition runs queues the page's presentation; a close right after it
// must not report "closed" while the page is still to appear, and the page must not appear for good.
TEST_F(RZAdapterTest, CloseOfAQueuedPresentationReportsOnceAfterThePageIsGone) {
  auto own = std::make_shared<ui::ViewController>();
  host->presentViewController(own, false);
  ui::testing::advance(0.1);
  delegate->closeAuthViewControllerCompleted = [this] {
    events.push_back(host->presentedViewController() ? "closed while a page is up" : "closed");
  };
  host->dismissViewController(true);  // the host's own transition, 0.3 s
  facade.loginToken(host, nullptr, 8, [this](const Value& v) { answers.push_back(v); });
  facade.closeAuthViewController();
  for (int i = 0; i < 20; ++i) ui::testing::advance(0.1);
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  platform::dispatch::runFor(platform::dispatch::seconds(0.05));
  EXPECT_EQ(events, (std::vector<std::string>{"closed"}));
  EXPECT_EQ(host->presentedViewController(), nullptr) << "the queued page appeared after the close";
}

TEST_F(RZAdapterTest, FullScreenPageSlidesByItsDirectionIn03Seconds) {
  struct Case {
    unsigned direction;
    ui::Rect offScreen;
  };
  const Case cases[] = {{0, {0, 667, 375, 667}}, {1, {375, 0, 375, 667}}, {2, {0, -667, 375, 667}},
                        {3, {-375, 0, 375, 667}}, {7, {0, 667, 375, 667}}};
  for (const Case& c : cases) {
    auto config = std::make_shared<tessel::ClickLogConfig>();
    config->presentDismissDirection = c.direction;
    facade.loginToken(host, config, 8, [](const Value&) {});
    ui::testing::settle();
    auto page = facade.rzTessel().allVC;
    ASSERT_TRUE(page);
    EXPECT_TRUE(facade.rzTessel().isPresnted());
    EXPECT_EQ(page->view().frame(), c.offScreen) << c.direction;
    ui::testing::advance(0.31);
    EXPECT_EQ(page->view().frame(), ui::Rect(0, 0, 375, 667)) << c.direction;
    facade.closeAuthViewController();
    ui::testing::settle();
    EXPECT_FALSE(facade.rzTessel().isPresnted());
    ui::testing::advance(0.31);
    EXPECT_EQ(page->view().frame(), c.offScreen) << c.direction;
    EXPECT_EQ(host->presentedViewController(), nullptr) << c.direction;
  }
}

}  // namespace
