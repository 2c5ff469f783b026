// The Korvanet adapter through the facade, with the real client against the loopback gateway: the page
// being shown reaches nobody and spends the cached scrip, every token tap answers with a bundle the backend
// opens, the tap limit, the privacy gate and second confirmation (also for a Pelunet SIM on the Korvanet
// channel), verification, the time-out in milliseconds, and closing only the adapter's own page.
#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <filesystem>

#include "korvanet_client/KQFSDKLogin.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "page_test_support.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "korvanet_client/ui/KQWebViewController.h"
#include "platform/foundation/json.h"
#include "platform/ui/render.h"
#include "platform/ui/web_view.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace {

namespace ui = platform::ui;
using peers::korvanet::GatewayAnswer;
using platform::Value;

class KVAdapterTest : public tessel_test::HostPageTest {
 protected:
  void SetUp() override {
    HostPageTest::SetUp();
    start("KV", false);
  }
  // A device on `sim`'s network whose backend channel is Korvanet.
  void start(const std::string& sim, bool tripleNet) {
    platform::device::setCurrent(tessel_test::profileWithNetworkCode(tessel_test::networkCodeOf(sim)));
    interfaces_->addAddress("en0", "192.168.1.20");
    // The cellular interface borrows the index and address of the loopback interface, so what the
    // client sends over it can reach the peers on this machine. en0 gets an ordinary LAN address
    // instead.
    interfaces_->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces_->addAddress("pdp_ip0", "127.0.0.1");
    gateway = std::make_unique<peers::korvanet::KorvanetGatewayPeer>();
    config = std::make_unique<peers::korvanet::KorvanetConfigPeer>();
    // A failed ASSERT returns only from start(), not from the test, so the settings below would be
    // left unset.
    ASSERT_TRUE(gateway->ok() && config->ok());
    peers::trustTestCA();
    // The client finds its gateway, configuration server and certificate through these settings.
    // They name the peers created above, so they can only be filled in once those exist, and must
    // be in place before initFacade().
    platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);
    platform::settings::set("korvanet_gateway_host", gateway->domain());
    platform::settings::set("korvanet_config_host", config->domain());
    platform::settings::set("korvanet_log_host", "127.0.0.1:" + std::to_string(peers::closedPort()));
    peers::BackendPeer::Channel channel{.operatorType = "KV", .clientId = gateway->options().appid,
                                        .clientSecret = gateway->options().appkey};
    // Set only when asked for; otherwise the field keeps the default of Channel.
    if (tripleNet) channel.mobileTripleNet = true;
    // The backend has to know the channel before the facade is initialised, because the operator
    // and client credentials come from it.
    backend().setChannel(channel);
    initFacade();
  }
  // The order matters: the page is dismissed while its host still exists, the shared login object
  // loses its delegate, and queued work gets 20 ms to run out before the peers it may talk to are
  // destroyed.
  void TearDown() override {
    if (host && host->presentedViewController()) {
      host->dismissViewController(false);
      ui::testing::advance(1);
    }
    korvanet::KQFSDKLogin::shareLogin().setDelegate({});
    closeHost();
    platform::dispatch::runFor(std::chrono::milliseconds(20));
    gateway.reset();
    config.reset();
    TesselTest::TearDown();
  }

  // The client's own page (in place of the aggregator's).
  std::shared_ptr<korvanet::KQAuthViewController> open(std::shared_ptr<tessel::ClickLogConfig> c = nullptr) {
    if (!c) c = std::make_shared<tessel::ClickLogConfig>();
    facade.loginToken(host, c, 8, [this](const Value& v) { answers.push_back(v); });
    runUntil([this] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; });
    ui::testing::advance(1);
    auto page = korvanet::KQFSDKLogin::shareLogin().authVC();
    EXPECT_TRUE(page) << "no login page shown";
    return page;
  }
  // As a finger taps: a control that something covers fails the test.
  void tapLogin(korvanet::KQAuthViewController& page) {
    EXPECT_TRUE(ui::testing::tapAsUser(*page.authView()->loginButton())) << "the login button did not take the tap";
  }
  void tick(korvanet::KQAuthViewController& page) {
    EXPECT_TRUE(ui::testing::tapAsUser(*page.authView()->checkbox())) << "the privacy box did not take the tap";
  }
  static void settle(double seconds = 0.3) {
    platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }

  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config;
};

TEST_F(KVAdapterTest, PreLoginPassesTheClientsAnswerMappedAndTheTimeOutInMilliseconds) {
  std::optional<Value> answer;
  facade.preLogin(2.5, [&](const Value& v) { answer = v; });
  // Read straight after the call, without running the queue: the time-out is stored before
  // preLogin returns. 2.5 s becomes 2500 ms.
  EXPECT_EQ(korvanet::KQFSDKStorage::memoryObjectWithKey("timeOut"), 2500.0);
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, (Value{{"resultCode", "0"}, {"resultMsg", "success"}, {"operatorType", "KV"}, {"channel", "V"}}));
  facade.preLogin(0, [](const Value&) {});
  EXPECT_EQ(korvanet::KQFSDKStorage::memoryObjectWithKey("timeOut"), 8000.0) << "0 s: the client's default";
}

TEST_F(KVAdapterTest, TheShownPageReachesNobodyAndEveryTokenTapAnswersWithABundle) {
  auto page = open();
  ASSERT_TRUE(page);
  EXPECT_TRUE(answers.empty()) << "200087 is not passed on";
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(korvanet::KQFSDKStorage::memoryObjectWithKey(korvanet::kKQFScripKey).is_null())
      << "the cached scrip is gone once the page is up";
  tick(*page);
  for (std::size_t i = 1; i <= 2; ++i) {
    tapLogin(*page);
    // The tap number doubles as the number of answers expected so far, so each tap must have been
    // answered before the next one is made.
    ASSERT_TRUE(awaitAnswers(i)) << "tap " << i;
    ui::testing::advance(0.6);
  }
  ASSERT_EQ(answers.size(), 2u);
  std::vector<std::string> tokens;
  for (const Value& a : answers) {
    EXPECT_EQ(platform::get(a, "resultCode"), "0") << a;
    EXPECT_EQ(platform::get(a, "channel"), "V");
    tokens.push_back(tokenOf(a));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(tokens.back().rfind("token-", 0), 0u) << "the backend opens the bundle: " << a;
  }
  EXPECT_NE(tokens[0], tokens[1]) << "each tap requests its own token";
  // The box is ticked once and stays ticked, so its event comes once while the click event comes
  // with each of the two taps.
  EXPECT_EQ(events, (std::vector<std::string>{"box:YES", "logclick", "logclick"}));
}

TEST_F(KVAdapterTest, ASecondLoginCallWhileThePageOpensOrIsUpIsRefusedAndThePageKeepsItsAnswers) {
  const Value refused{{"resultCode", "01000001"}, {"resultMsg", "登录页已打开，请先关闭"}, {"operatorType", ""}};
  std::vector<Value> second;
  auto secondCall = [&] {
    facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 8,
                      [&](const Value& v) { second.push_back(v); });
  };
  facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 8,
                    [this](const Value& v) { answers.push_back(v); });
  secondCall();  // while the first page's pre-login runs
  ASSERT_EQ(second, std::vector<Value>{refused}) << "answered at once";
  ASSERT_TRUE(runUntil([] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; }));
  ui::testing::advance(1);
  auto page = korvanet::KQFSDKLogin::shareLogin().authVC();
  tick(*page);
  secondCall();  // while the page is up
  settle();
  ASSERT_EQ(second, (std::vector<Value>{refused, refused}));

  // The page up keeps its model (the ticked box) and its completion.
  tapLogin(*page);
  ASSERT_TRUE(awaitAnswers(1));
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0") << answers[0];
  EXPECT_EQ(events, (std::vector<std::string>{"box:YES", "logclick"}));
  EXPECT_EQ(second.size(), 2u);

  // Once it is closed, the next login call opens a page of its own.
  facade.closeAuthViewController();
  ui::testing::advance(1);
  page.reset();
  auto next = open();
  ASSERT_TRUE(next);
  tapLogin(*next);  // a new model: its box starts unticked
  settle();
  EXPECT_EQ(events.back(), "uncheck");
  tick(*next);
  tapLogin(*next);
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(platform::get(answers[1], "resultCode"), "0") << answers[1];
  EXPECT_EQ(second.size(), 2u);
}

TEST_F(KVAdapterTest, ALoginCallRightAfterACloseGetsAWorkingPage) {
  auto first = open();
  ASSERT_TRUE(first);
  std::weak_ptr<korvanet::KQAuthViewController> old = first;
  first.reset();
  // On the real clock the old page takes its 0.25 s to leave, longer than the next pre-login on loopback.
  platform::dispatch::setVirtualClock(false);
  facade.closeAuthViewController();
  facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 8,
                    [this](const Value& v) { answers.push_back(v); });
  auto& client = korvanet::KQFSDKLogin::shareLogin();
  ASSERT_TRUE(runUntil([&] {
    auto page = client.authVC();
    auto* nav = page ? page->navigationController() : nullptr;
    return old.expired() && nav && !nav->isBeingPresented();
  }));
  auto page = client.authVC();
  ASSERT_TRUE(page);
  EXPECT_EQ(events, std::vector<std::string>{"closed"});
  tick(*page);
  tapLogin(*page);
  EXPECT_TRUE(awaitAnswers(1)) << "the old page's leaving ended the new page's answers";
  platform::dispatch::setVirtualClock(true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0") << answers[0];
}

TEST_F(KVAdapterTest, ACloseWhileThePreLoginRunsLeavesNoPage) {
  facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 8,
                    [this](const Value& v) { answers.push_back(v); });
  facade.closeAuthViewController();
  ASSERT_TRUE(runUntil([this] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"closed"});
  // The pre-login ends (its scrip is cached, or a page comes up).
  auto& client = korvanet::KQFSDKLogin::shareLogin();
  ASSERT_TRUE(runUntil([&] {
    return client.authVC() || !korvanet::KQFSDKStorage::memoryObjectWithKey(korvanet::kKQFScripKey).is_null();
  }));
  settle();
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), nullptr) << "the page was shown after its close";
  EXPECT_EQ(client.authVC(), nullptr);
  EXPECT_TRUE(answers.empty()) << answers.front();
  EXPECT_EQ(events, std::vector<std::string>{"closed"});

  auto page = open();  // the next login call shows its page
  ASSERT_TRUE(page);
  EXPECT_TRUE(answers.empty());
}

TEST_F(KVAdapterTest, SecondConfirmationWithoutTheHostsQuestionRefusesTheTapAndThePageStaysUsable) {
  delegate->secondPUPUPTesselLogclick = nullptr;
  delegate->closeButtonClick = [this] { events.push_back("close button"); };
  auto c = std::make_shared<tessel::ClickLogConfig>();
  c->secondPOPUP = true;
  auto page = open(c);
  ASSERT_TRUE(page);
  gateway->clear();
  tapLogin(*page);
  settle();
  EXPECT_EQ(events, std::vector<std::string>{"uncheck"});
  EXPECT_EQ(ui::testing::findByTag(page->view(), 10086), nullptr) << "the loading overlay stays";
  EXPECT_EQ(gateway->seenCount(), 0u);
  auto* close = dynamic_cast<ui::Control*>(ui::testing::findByTag(page->view(), tessel::kRZTagBackButton));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(ui::testing::tapAsUser(*close));
  EXPECT_EQ(events, (std::vector<std::string>{"uncheck", "close button"}));
  tick(*page);
  tapLogin(*page);
  ASSERT_TRUE(awaitAnswers(1));
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0") << answers[0];
}

TEST_F(KVAdapterTest, ThePageShowsTheHostsSentenceAndTermsAtEveryPrivacyPosition) {
  const std::vector<tessel::PruvacyTermItem> two = {{"《A》", "https://a.test/terms"}, {"《B》", "https://b.test/p"}};
  struct Case {
    unsigned position;
    bool items;
    const char* text;
  };
  const Case cases[] = {
      {0, true, "登录即同意Korvanet认证服务条款《A》与《B》等条款"},
      {1, true, "登录即同意《A》《B》与Korvanet认证服务条款等条款"},
      {2, true, "登录即同意Korvanet认证服务条款《A》与《B》等条款"},
      {1, false, "登录即同意Korvanet认证服务条款等条款"},
  };
  for (const Case& c : cases) {
    auto config = std::make_shared<tessel::ClickLogConfig>();
    config->defaultPruvacyPosition = c.position;
    if (c.items) config->pruvacyTitleAndUrlArr = two;
    auto page = open(config);
    ASSERT_TRUE(page) << c.position;
    const ui::TextView& text = page->authView()->privacyView()->privacyTextView();
    EXPECT_EQ(text.text(), c.text) << c.position;
    if (c.items) {
      const ui::Range a = text.attributedText().find("《A》");
      ASSERT_TRUE(a.found()) << c.position;
      EXPECT_EQ(text.attributedText().attributesAt(a.location).link, ui::Link::url("https://a.test/terms"))
          << c.position;
    }
    facade.closeAuthViewController();
    ui::testing::advance(1);
  }
}

TEST_F(KVAdapterTest, TheTermsPagesBarHidesTheLoginPageBeneathIt) {
  ui::setDefaultPageLoader([](const ui::URLRequest& r, std::function<void(ui::PageResponse)> done) {
    ui::PageResponse page;
    page.url = r.url;
    page.body = "<html><head><title>条款</title></head><body><p>条款正文</p></body></html>";
    done(std::move(page));
  });
  auto c = std::make_shared<tessel::ClickLogConfig>();
  c->navBackColor = ui::Color::rgb255(255, 0, 0);  // the login page's bar
  c->navPruvacyBackColor = ui::Color::clear();     // the terms page's bar
  auto page = open(c);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ui::testing::tapText(page->authView()->privacyView()->privacyTextView(), "Korvanet认证服务条款"));
  ui::testing::advance(1);
  auto* terms = dynamic_cast<ui::NavigationController*>(ui::testing::topViewController());
  ASSERT_TRUE(terms && std::dynamic_pointer_cast<korvanet::KQWebViewController>(terms->topViewController()));
  const std::string file =
      (std::filesystem::temp_directory_path() / ("kv-terms-bar-" + std::to_string(getpid()) + ".png")).string();
  ASSERT_TRUE(ui::render(*window, file).ok);
  auto image = ui::Image::fromFile(file);
  std::filesystem::remove(file);
  ui::setDefaultPageLoader(nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(10, 60), ui::Color::whiteColor()) << "the login page's bar shows through the terms page's";
}

TEST_F(KVAdapterTest, ThePopUpsDefaultLayoutHasNothingOverlappingOrClipped) {
  for (const bool bottom : {false, true}) {
    SCOPED_TRACE(bottom ? "bottom sheet" : "centred window");
    auto c = std::make_shared<tessel::ClickLogConfig>();
    c->logIsPopup = true;
    c->isBottom = bottom;
    c->pruvacyTitleAndUrlArr = std::vector<tessel::PruvacyTermItem>{{"《用户协议》", "https://host.example/terms"}};
    auto page = open(c);
    ASSERT_TRUE(page);
    auto& v = *page->authView();
    struct Element {
      const char* name;
      ui::View* view;
    };
    const Element elements[] = {
        {"number", v.phoneNumberLabel().get()},
        {"login button", v.loginButton().get()},
        {"checkbox", v.checkbox().get()},
        {"privacy text", v.privacyView().get()},
        {"close button", ui::testing::findByTag(v, tessel::kRZTagBackButton)},
        {"logo", ui::testing::findByTag(v, tessel::kRZTagLogo)},
        {"brand line", ui::testing::findByTag(v, tessel::kRZTagBrandLabel)},
        {"other-login button", ui::testing::findByTag(v, tessel::kRZTagOtherLoginButton)},
    };
    for (const Element& e : elements) {
      ASSERT_NE(e.view, nullptr) << e.name;
      EXPECT_TRUE(v.bounds().contains(e.view->frame())) << e.name << " " << ui::toString(e.view->frame())
                                                        << " is clipped by " << ui::toString(v.bounds());
      for (const Element& other : elements) {
        if (&other <= &e) continue;
        EXPECT_FALSE(e.view->frame().intersects(other.view->frame()))
            << e.name << " " << ui::toString(e.view->frame()) << " overlaps " << other.name << " "
            << ui::toString(other.view->frame());
      }
    }
    EXPECT_TRUE(ui::testing::tapAsUser(*v.checkbox()));
    facade.closeAuthViewController();
    ui::testing::advance(1);
  }
}

TEST_F(KVAdapterTest, TheHostsTimeOutsCacheClearAndConsoleSwitchReachTheClient) {
  auto memory = [](const char* key) { return korvanet::KQFSDKStorage::memoryObjectWithKey(key); };
  EXPECT_EQ(memory(korvanet::kKQFMemoryDebugControlKey), 1) << "registration switches the console on";
  facade.setPrintLoggerEnable(false);
  EXPECT_EQ(memory(korvanet::kKQFMemoryDebugControlKey), 0);
  facade.setPrintLoggerEnable(true);
  EXPECT_EQ(memory(korvanet::kKQFMemoryDebugControlKey), 1);

  std::optional<Value> verified;
  facade.verificationPhoneNumber("13800138000", 3.5, [&](const Value& v) { verified = v; });
  EXPECT_EQ(memory(korvanet::kKQFMemoryTimeOutKey), 3500.0);
  ASSERT_TRUE(runUntil([&] { return verified.has_value(); }));

  facade.loginToken(host, std::make_shared<tessel::ClickLogConfig>(), 2.5,
                    [this](const Value& v) { answers.push_back(v); });
  EXPECT_EQ(memory(korvanet::kKQFMemoryTimeOutKey), 2500.0);
  ASSERT_TRUE(runUntil([] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; }));

  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  EXPECT_FALSE(memory(korvanet::kKQFScripKey).is_null());
  facade.clearLoginCache();
  EXPECT_TRUE(memory(korvanet::kKQFScripKey).is_null()) << "the cached scrip is gone";
}

TEST_F(KVAdapterTest, TheCloseAndOtherLoginButtonsOnlyReportTheirOwnEvents) {
  delegate->closeButtonClick = [this] { events.push_back("close button"); };
  delegate->otherLogclick = [this] { events.push_back("other login"); };
  auto page = open();
  ASSERT_TRUE(page);
  auto* close = dynamic_cast<ui::Control*>(ui::testing::findByTag(page->view(), tessel::kRZTagBackButton));
  auto* other = dynamic_cast<ui::Control*>(ui::testing::findByTag(page->view(), tessel::kRZTagOtherLoginButton));
  ASSERT_TRUE(close && other);
  EXPECT_TRUE(ui::testing::tapAsUser(*close));
  EXPECT_EQ(events, std::vector<std::string>{"close button"});
  EXPECT_TRUE(ui::testing::tapAsUser(*other));
  EXPECT_EQ(events, (std::vector<std::string>{"close button", "other login"}));
  ui::testing::advance(1);
  EXPECT_NE(host->presentedViewController(), nullptr) << "neither closes the page";
}

TEST_F(KVAdapterTest, InSecondConfirmationATickedTapIsALoginClick) {
  auto c = std::make_shared<tessel::ClickLogConfig>();
  c->secondPOPUP = true;
  auto page = open(c);
  ASSERT_TRUE(page);
  tick(*page);
  tapLogin(*page);
  ASSERT_TRUE(awaitAnswers(1));
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0") << answers[0];
  EXPECT_EQ(events, (std::vector<std::string>{"box:YES", "logclick"}));
}

TEST_F(KVAdapterTest, TheSixthTapReachesTheHostAs31200062) {
  auto c = std::make_shared<tessel::ClickLogConfig>();
  // The box starts out ticked, so the taps below go through without a call to tick().
  c->checkedStatus = true;
  auto page = open(c);
  ASSERT_TRUE(page);
  for (std::size_t i = 1; i <= 6; ++i) {
    tapLogin(*page);
    ASSERT_TRUE(awaitAnswers(i)) << "tap " << i;
    ui::testing::advance(0.6);
  }
  // Answers are counted from 0: index 4 is the fifth tap, the last one allowed, and index 5 is the
  // sixth. The client's code 200062 reaches the host with 31 in front.
  EXPECT_EQ(platform::get(answers[4], "resultCode"), "0");
  EXPECT_EQ(platform::get(answers[5], "resultCode"), "31200062");
  EXPECT_EQ(platform::get(answers[5], "resultMsg"), "连续授权超过限制");
  EXPECT_FALSE(platform::has(answers[5], "encrypt"));
}

TEST_F(KVAdapterTest, AnUntickedTapIsRefusedOutsideSecondConfirmation) {
  auto c = std::make_shared<tessel::ClickLogConfig>();
  c->secondPOPUP = true;
  c->logIsPopup = true;  // the pop-up layouts never ask the host
  auto page = open(c);
  ASSERT_TRUE(page);
  // Opening the page already caused gateway traffic. Clearing the record makes the count below
  // cover the tap alone.
  gateway->clear();
  tapLogin(*page);
  settle();
  EXPECT_EQ(events, std::vector<std::string>{"uncheck"});
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(gateway->seenCount(), 0u);
  facade.secondPUPUPGetToken(true);  // nothing parked: nothing happens
  settle();
  EXPECT_TRUE(answers.empty());
}

// A Pelunet SIM whose app the backend puts on the Korvanet channel ("mobileTripleNet").
class KVAdapterOnPelunetSim : public KVAdapterTest {
 protected:
  void SetUp() override {
    // Calls the grandparent's SetUp, because the parent's would first start the peers and the
    // facade for a KV SIM.
    HostPageTest::SetUp();
    start("PJ", true);
  }
};

TEST_F(KVAdapterOnPelunetSim, SecondConfirmationCarriesTheSimsTermsAndWaitsForTheHost) {
  platform::settings::set(tessel::kKorvanetWebHostSetting, "https://web.kvg.test");
  auto c = std::make_shared<tessel::ClickLogConfig>();
  c->secondPOPUP = true;
  auto page = open(c);
  ASSERT_TRUE(page);
  tapLogin(*page);
  EXPECT_EQ(events, std::vector<std::string>{"second"});
  // The terms follow the SIM ("PJ"), although the channel that issues the token is Korvanet's. The
  // answer further down reports PJ as its operator for the same reason.
  EXPECT_EQ(secondPayload, tessel::ToolMethod::getPrivacyTextUrl("PJ"));
  EXPECT_EQ(platform::get(secondPayload, "title"), "Pelunet认证服务协议") << secondPayload;
  EXPECT_TRUE(answers.empty()) << "the tap waits for the host";

  facade.secondPUPUPGetToken(true);  // YES: the box is ticked and the token requested
  ASSERT_TRUE(awaitAnswers(1));
  facade.secondPUPUPGetToken(true);  // a second answer to the same tap starts nothing
  settle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0") << answers[0];
  EXPECT_EQ(platform::get(answers[0], "operatorType"), "PJ");
  EXPECT_FALSE(tokenOf(answers[0]).empty());
  EXPECT_EQ(events, (std::vector<std::string>{"second", "box:YES"}));

  // NO ends the next unticked tap without an answer.
  tick(*page);  // unticks
  ui::testing::advance(0.6);
  tapLogin(*page);
  facade.secondPUPUPGetToken(false);
  settle();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(KVAdapterTest, VerificationAnswersMappedWithABundleOnlyOnSuccess) {
  std::optional<Value> ok;
  facade.verificationPhoneNumber("13800138000", 8, [&](const Value& v) { ok = v; });
  ASSERT_TRUE(runUntil([&] { return ok.has_value(); }));
  EXPECT_EQ(platform::get(*ok, "resultCode"), "0") << *ok;
  auto plain = peers::BackendPeer::decrypt(platform::stringOf(platform::get(*ok, "encrypt")));
  ASSERT_TRUE(plain);
  auto bundle = platform::json::read(*plain);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(platform::get(*bundle, "phone"), "13800138000");
  EXPECT_EQ(platform::stringOf(platform::get(*bundle, "accessCode")).rfind("token-", 0), 0u);

  // Drops the scrip cached by the first verification, so that the second has to ask the gateway
  // and meets the failure queued there.
  korvanet::KQFSDKLogin::shareLogin().delectScrip();
  gateway->push(GatewayAnswer::failure("103111", "拒绝"));
  std::optional<Value> failed;
  facade.verificationPhoneNumber("13800138000", 8, [&](const Value& v) { failed = v; });
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
  // Comparing the whole value also shows that a failure carries no "encrypt" entry. The code is 31
  // followed by the gateway's 103111.
  EXPECT_EQ(*failed, (Value{{"resultCode", "31103111"}, {"resultMsg", "拒绝"}, {"operatorType", "KV"},
                            {"channel", "V"}}));
}

TEST_F(KVAdapterTest, CloseDismissesOnlyTheAdaptersOwnPage) {
  auto mine = std::make_shared<ui::ViewController>();
  host->presentViewController(mine, false);
  ui::testing::advance(1);
  facade.closeAuthViewController();  // no login call yet: nothing happens, no event
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), mine);
  EXPECT_TRUE(events.empty());
  host->dismissViewController(false);
  ui::testing::advance(1);

  auto page = open();
  ASSERT_TRUE(page);
  facade.closeAuthViewController();
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  // Exactly one event in total, so the earlier close, made while only the host's controller was
  // up, left no trace.
  EXPECT_EQ(events, std::vector<std::string>{"closed"});

  // The host's own controller on top of nothing of ours stays.
  host->presentViewController(mine, false);
  ui::testing::advance(1);
  facade.closeAuthViewController();
  ui::testing::advance(1);
  EXPECT_EQ(host->presentedViewController(), mine);
}

}  // namespace
