// The client's facade against the loopback gateway: registration and the time-out, the pre-login and its
// cached answer, the page login with one answer per tap, the tap limit, the retry, the caller's decision, and
// answers that arrive after the page has gone. Pages run on the virtual clock; network answers are awaited.
#include <gtest/gtest.h>

#include "korvanet_client/KQFSDKDataSource.h"
#include "korvanet_client/KQFSDKLogin.h"
#include "korvanet_client/ui/KQInternalAlertView.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tests/korvanet/gateway_fixture.h"
#include "tests/korvanet/page_support.h"

namespace korvanet::testing {
namespace {

namespace ui = platform::ui;
using peers::korvanet::GatewayAnswer;
using peers::korvanet::GatewaySeen;

class SDKLoginTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    ui::testing::resetEnvironment(korvanet_test::screenProfile(375, 667));
    ui::setDefaultPageLoader(korvanet_test::termsLoader());
    host = std::make_shared<ui::ViewController>();
    window = ui::testing::showInWindow(host);
    login().registerAppId("kv-app-0001", "kv-appkey-0001");
    login().setDelegate({});
  }
  // The page is closed first because closePage dismisses it through the host, which must still be
  // alive and in its window. The base fixture goes last, the reverse of SetUp.
  void TearDown() override {
    closePage();
    login().setDelegate({});
    window.reset();
    host.reset();
    ui::setDefaultPageLoader(nullptr);
    ui::resetScreen();
    GatewayTest::TearDown();
  }
  static KQFSDKLogin& login() { return KQFSDKLogin::shareLogin(); }
  // Keeps running queued work until the condition holds or ten real seconds have passed, and
  // returns whether it held. A missing answer therefore fails the test instead of hanging it.
  static bool await(const std::function<bool()>& done) {
    return platform::dispatch::runUntil(done, std::chrono::seconds(10));
  }

  std::optional<KQFResult> preLogin() {
    std::optional<KQFResult> answer;
    login().getPhoneNumberCompletion([&](const KQFResult& r) { answer = r; });
    await([&] { return answer.has_value(); });
    return answer;
  }
  // A page login whose answers land in `answers`; the page is given time to slide in.
  void openPage(bool ticked = true) {
    model = std::make_shared<KQFCustomModel>();
    model->currentVC = host;
    model->privacyState = ticked;
    model->ignorePrivacyState = true;
    model->modalPresentationStyle = ui::ModalPresentationStyle::Custom;
    const std::size_t before = answers.size();
    login().getAuthorizationWithModel(model, [this](const KQFResult& r) { answers.push_back(r); });
    ASSERT_TRUE(await([&] { return answers.size() > before; }));
    ui::testing::advance(1);
  }
  std::shared_ptr<KQAuthViewController> page() const { return login().authVC(); }
  void tap() {
    ASSERT_TRUE(page());
    ASSERT_TRUE(ui::testing::tapAsUser(*page()->authView()->loginButton()));
  }
  bool awaitAnswers(std::size_t n) { return await([&] { return answers.size() >= n; }); }
  void closePage() {
    if (!host || !host->presentedViewController()) return;
    host->dismissViewController(true);
    ui::testing::advance(1);
  }
  std::string code(std::size_t i) const {
    return i < answers.size() ? platform::stringOf(platform::get(answers[i], "resultCode")) : "(none)";
  }

  std::shared_ptr<ui::ViewController> host;
  std::shared_ptr<ui::Window> window;
  KQFCustomModelPtr model;
  std::vector<KQFResult> answers;
};

TEST_F(SDKLoginTest, TimeOutSettingAndItsUse) {
  // Zero and negative values are replaced by 8000 at the moment of storing; 2500 is kept as given.
  for (const auto& [given, stored] : std::vector<std::pair<double, double>>{{0, 8000}, {-5, 8000}, {2500, 2500}}) {
    login().setTimeoutInterval(given);
    EXPECT_EQ(KQFSDKStorage::memoryObjectWithKey(kKQFMemoryTimeOutKey), stored) << given;
  }
  // The gateway stalls, so only the time-out can end this request. An answer in under three
  // seconds shows that the 300 milliseconds were used and not the 8000 of the default.
  login().setTimeoutInterval(300);
  gateway->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  const auto started = std::chrono::steady_clock::now();
  auto answer = preLogin();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["resultCode"], "200023");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(SDKLoginTest, PreLoginAnswersInTextWithoutTheScripAndASecondOneComesFromTheCache) {
  auto first = preLogin();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["resultCode"], "103000") << *first;
  for (const char* key : {"desc", "operatortype", "scripExpiresIn", "traceId"}) {
    EXPECT_TRUE(platform::isString(platform::get(*first, key))) << key << " in " << *first;
  }
  // Callers get text for every field, numbers included, so a field added to this answer has to be
  // converted too.
  for (auto it = first->begin(); it != first->end(); ++it) EXPECT_TRUE(it->is_string()) << it.key();
  for (const char* key : {"phonescrip", "phonescripED", "securityPhone"}) EXPECT_FALSE(first->contains(key)) << key;
  const std::size_t requests = gateway->seenCount();

  auto second = preLogin();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["resultCode"], "103000");
  // The fixed word "notExpire" takes the place of a lifetime when the answer comes from the cache.
  EXPECT_EQ((*second)["scripExpiresIn"], "notExpire");
  EXPECT_EQ(gateway->seenCount(), requests) << "the cached scrip answers without a request";
}

// A gateway failure passes on whole, its nested values as JSON text: every value of an answer is a text.
TEST_F(SDKLoginTest, AFailureAnswersNestedValuesAsJSONText) {
  gateway->push(GatewayAnswer::fault(
      peers::Response::json(R"({"resultCode":"103111","desc":"no","detail":{"a":1},"list":[1,"x"],"n":7})")));
  auto answer = preLogin();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["resultCode"], "103111");
  EXPECT_EQ((*answer)["detail"], "{\"a\":1}");
  EXPECT_EQ((*answer)["list"], "[1,\"x\"]");
  EXPECT_EQ((*answer)["n"], "7");
}

TEST_F(SDKLoginTest, UnregisteredCallsMakeNoRequestAndNoAnswer) {
  login().registerAppId("", "kv-appkey-0001");
  bool answered = false;
  login().getPhoneNumberCompletion([&](const KQFResult&) { answered = true; });
  auto m = std::make_shared<KQFCustomModel>();
  m->currentVC = host;
  login().getAuthorizationWithModel(m, [&](const KQFResult&) { answered = true; });
  // The condition is never true, so this is a plain wait that keeps the main queue running. It
  // gives a wrong answer or request time to show up before the checks below.
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(answered);
  EXPECT_EQ(gateway->seenCount(), 0u);
  // The configuration server must stay untouched as well, so the registration check has to come
  // before any fetch, not just before the gateway call.
  EXPECT_EQ(config->requests().size(), 0u);
  EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(SDKLoginTest, AFailingPageLoginAnswersOnceAndShowsNoPage) {
  // Queued answers are used up by the next gateway requests, so it must be pushed before the login
  // starts.
  gateway->push(GatewayAnswer::failure("103111", "网关拒绝"));
  openPage();
  // openPage returns at the first answer; this wait would catch a second one.
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(code(0), "103111");
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_EQ(page(), nullptr);
}

TEST_F(SDKLoginTest, APageAnswers200087ThenOncePerTapAndRefusesTheSixth) {
  openPage();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (KQFResult{{"resultCode", "200087"}, {"desc", "授权界面成功弹起"},
                                   {"traceId", answers[0]["traceId"]}}));
  EXPECT_FALSE(platform::stringOf(answers[0]["traceId"]).empty());
  ASSERT_TRUE(page());
  EXPECT_EQ(host->presentedViewController(), page()->navigationController()->shared_from_this());

  for (std::size_t i = 1; i <= 5; ++i) {
    tap();
    ASSERT_TRUE(awaitAnswers(i + 1)) << "tap " << i;
    ui::testing::advance(0.6);
    EXPECT_EQ(code(i), "103000") << "tap " << i << ": " << answers[i];
    EXPECT_EQ(platform::stringOf(answers[i]["token"]).rfind("token-", 0), 0u) << answers[i];
  }
  EXPECT_EQ(login().statistics().statisticsForKey("authBtnClick"), 5u);
  const std::size_t requests = gateway->seenCount();
  tap();
  ASSERT_TRUE(awaitAnswers(7));
  EXPECT_EQ(answers[6], (KQFResult{{"resultCode", "200062"}, {"desc", "连续授权超过限制"}}));
  EXPECT_NE(ui::testing::findByText(page()->view(), kKQFTooManyTapsAlert), nullptr);
  EXPECT_EQ(gateway->seenCount(), requests) << "a refused tap makes no request";
  ui::testing::advance(2.6);  // the alert has gone
  tap();  // the refused tap ended the loading overlay: the button takes the next one
  ASSERT_TRUE(awaitAnswers(8));
  EXPECT_EQ(code(7), "200062");

  // After the page has gone the count starts again.
  closePage();
  EXPECT_EQ(page(), nullptr);
  EXPECT_EQ(login().statistics().statisticsForKey("authBtnClick"), 0u);
  openPage();
  tap();
  ASSERT_TRUE(awaitAnswers(10));
  EXPECT_EQ(code(9), "103000");
}

TEST_F(SDKLoginTest, AFailedTokenRequestIsRetriedOnceWithAFreshNumberFetch) {
  openPage();
  // Forgets the requests made while the page opened, so that the first entry seen later is the
  // tap's token request.
  gateway->clear();
  // Only one failure is queued. It meets the token request, and the requests of the retry get the
  // gateway's normal answers.
  gateway->push(GatewayAnswer::failure("103119", "token失败"));
  tap();
  ASSERT_TRUE(awaitAnswers(2));
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(answers.size(), 2u) << "the failure is not passed on";
  EXPECT_EQ(code(1), "103000") << answers[1];
  const auto seen = gateway->seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].form, GatewaySeen::Form::Token);
  EXPECT_EQ(seen[1].form, GatewaySeen::Form::NumberFetch) << "the retry fetches the number again";
  // The first attempt is counted as failed although the caller never hears of it, so these
  // counters follow attempts while authBtnClick follows taps.
  EXPECT_EQ(login().statistics().statisticsForKey("authClickFailed"), 1u);
  EXPECT_EQ(login().statistics().statisticsForKey("authClickSuccess"), 1u);
  EXPECT_EQ(login().statistics().statisticsForKey("authBtnClick"), 1u) << "the retry is not a tap";

  // Both attempts failing: the retry's failure is the one answer.
  gateway->push(GatewayAnswer::failure("103119", "token失败"));
  // The order of the two pushes matters: 103119 meets the token request and 103120 the number
  // fetch of the retry. The caller gets 103120, the later of the two.
  gateway->push(GatewayAnswer::failure("103120", "取号失败"));
  ui::testing::advance(0.6);
  tap();
  ASSERT_TRUE(awaitAnswers(3));
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(code(2), "103120");
}

TEST_F(SDKLoginTest, TheCallersDecisionGatesEachTapAndActsOnce) {
  auto delegate = std::make_shared<KQFSDKLoginDelegate>();
  std::vector<std::function<void(bool)>> decisions;
  std::vector<bool> toggles;
  // Each tap hands over its own decision function. The test stores them and can answer late, twice
  // or not at all.
  delegate->authRequestWillStart = [&](std::function<void(bool)> d) { decisions.push_back(std::move(d)); };
  delegate->authViewPrivacyCheckboxStateToggled = [&](bool on) { toggles.push_back(on); };
  login().setDelegate(delegate);
  openPage(false);
  gateway->clear();

  tap();
  ASSERT_EQ(decisions.size(), 1u);
  decisions[0](false);  // NO: the tap ends, no request, no answer
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(gateway->seenCount(), 0u);
  EXPECT_EQ(answers.size(), 1u);
  // The earlier NO has used up the decision. If a later YES still counted, one tap could start a
  // request after it was already refused.
  decisions[0](true);  // a second answer to the same tap does nothing
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(gateway->seenCount(), 0u);
  EXPECT_TRUE(toggles.empty());

  ui::testing::advance(0.6);
  tap();
  ASSERT_EQ(decisions.size(), 2u);
  decisions[1](true);  // YES with the box unticked: the box is ticked, the caller hears of it, the token comes
  // This second YES comes while the token request is still under way. One toggle and one further
  // answer show that the first call alone took effect.
  decisions[1](true);
  EXPECT_EQ(toggles, std::vector<bool>{true});
  EXPECT_TRUE(model->privacyState);
  ASSERT_TRUE(awaitAnswers(2));
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(answers.size(), 2u) << "one answer per tap";
  EXPECT_EQ(code(1), "103000");
}

TEST_F(SDKLoginTest, AnswersAfterThePageHasGoneReachNobody) {
  auto delegate = std::make_shared<KQFSDKLoginDelegate>();
  std::function<void(bool)> parked;
  delegate->authRequestWillStart = [&](std::function<void(bool)> d) { parked = std::move(d); };
  login().setDelegate(delegate);
  openPage();
  gateway->clear();
  tap();
  ASSERT_TRUE(parked);
  // The delay of 400 milliseconds holds the token answer back until the page has been closed; the
  // wait of 800 below is long enough for it to arrive.
  GatewayAnswer slow = GatewayAnswer::success();
  slow.delay = std::chrono::milliseconds(400);
  gateway->push(slow);
  parked(true);
  closePage();  // the page leaves while its token request runs
  // Proves that the request really reached the gateway, so the silence checked next is a dropped
  // answer and not a request that was never sent.
  ASSERT_TRUE(gateway->waitForSeen(1));
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_EQ(answers.size(), 1u) << "only the 200087";
  EXPECT_EQ(login().statistics().statisticsForKey("authClickSuccess"), 0u);

  // A decision parked on a page that has gone starts nothing.
  openPage();
  tap();
  // Keeps a copy of this tap's decision, since the delegate overwrites `parked` at every new tap.
  auto stale = parked;
  closePage();
  const std::size_t requests = gateway->seenCount();
  stale(true);
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(gateway->seenCount(), requests);
  // The two answers are the 200087 of each page; neither tap added one.
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(SDKLoginTest, DelectScripSaysWhetherAScripWasThere) {
  // The pre-login is what puts a scrip into the cache; without it the first delectScrip would
  // already return false.
  ASSERT_TRUE(preLogin());
  EXPECT_TRUE(scripCached());
  EXPECT_TRUE(login().delectScrip());
  EXPECT_FALSE(scripCached());
  EXPECT_FALSE(login().delectScrip());
}

TEST_F(SDKLoginTest, VerificationFetchesTheNumberAndATokenAndAnswersOnce) {
  int calls = 0;
  std::optional<KQFResult> answer;
  login().mobileAuthCompletion([&](const KQFResult& r) {
    // The calls are counted apart from the stored answer, because a second answer would merely
    // overwrite the optional and go unnoticed.
    ++calls;
    answer = r;
  });
  ASSERT_TRUE(await([&] { return answer.has_value(); }));
  platform::dispatch::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ((*answer)["resultCode"], "103000") << *answer;
  EXPECT_EQ(platform::stringOf((*answer)["token"]).rfind("token-", 0), 0u);
  const auto seen = gateway->seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].form, GatewaySeen::Form::NumberFetch);
  // Only the first and the last request are pinned down, so the order matters here and not the
  // number of requests between them.
  EXPECT_EQ(seen.back().form, GatewaySeen::Form::Token);
  EXPECT_EQ(platform::get(seen.back().fields, "userCapaid"), "50");
}

// The telephony carrier name "--" on an IPv4-only cellular link: the device guesses operator type "0", while the
// gateway names the subscriber's carrier "1" and the page's scrip is cached under it. The first tap still gets
// a token for that scrip.
TEST_F(SDKLoginTest, AHiddenCarrierNameStillGivesTheFirstTapAToken) {
  platform::device::update([](platform::device::Profile& p) {
    p.subscriberCarrier->carrierName = "--";
    for (auto& service : p.services) service.carrier->carrierName = "--";
  });
  reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
  ASSERT_EQ(KQFSDKDataSource::networkDiagnoseInfo()["operatortype"], "0");
  ASSERT_EQ(KQFSDKDataSource::networkDiagnoseInfo()["networktype"], "1");  // the token comes with the number
  openPage();
  ASSERT_EQ(code(0), "200087");
  gateway->clear();
  tap();
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(code(1), "103000") << answers[1];
  EXPECT_EQ(platform::stringOf(answers[1]["token"]).rfind("token-", 0), 0u) << answers[1];
  const auto seen = gateway->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].form, GatewaySeen::Form::Token);
}

// Every request of a page's chains has its own AES key, message id, trace id and time stamp, also the chains
// that start from the page's pre-login data.
TEST_F(SDKLoginTest, EveryRequestOfAPageHasItsOwnKeyIdsAndTime) {
  openPage();
  for (int i = 0; i < 2; ++i) {
    login().delectScrip();  // each tap fetches the number again
    ui::testing::advance(0.6);
    tap();
    ASSERT_TRUE(awaitAnswers(2 + i));
    EXPECT_EQ(code(1 + i), "103000") << answers[1 + i];
  }
  const auto seen = gateway->seen();
  std::vector<GatewaySeen> fetches;
  for (const auto& s : seen) {
    if (s.form == GatewaySeen::Form::NumberFetch) fetches.push_back(s);
  }
  ASSERT_EQ(fetches.size(), 3u);  // the page's pre-login and the two taps
  for (std::size_t a = 0; a < fetches.size(); ++a) {
    for (std::size_t b = a + 1; b < fetches.size(); ++b) {
      SCOPED_TRACE(std::to_string(a) + " and " + std::to_string(b));
      EXPECT_NE(fetches[a].key, fetches[b].key);
      EXPECT_NE(fetches[a].request.header("traceId"), fetches[b].request.header("traceId"));
      EXPECT_NE(fetches[a].fields["msgid"], fetches[b].fields["msgid"]);
      EXPECT_NE(fetches[a].fields["timestamp"], fetches[b].fields["timestamp"]);
      EXPECT_NE(fetches[a].request.body, fetches[b].request.body);
    }
  }
}

// A store that cannot be written (a full disk): the pre-login succeeds, and the verification and the tap that
// follow go on with the scrip the client holds in memory instead of failing with "200021".
TEST_F(SDKLoginTest, OnAStoreThatCannotBeWrittenTheScripInMemoryServesTheNextRequests) {
  const std::string blocked = platform::files::sandboxDirectory() + "/not-a-folder";
  ASSERT_TRUE(platform::files::writeFileAtomically(blocked, std::string_view("x")));
  platform::security::Keychain::shared().useDirectory(blocked + "/Keychains");
  ASSERT_EQ(KQFSDKDataSource::networkDiagnoseInfo()["networktype"], "3");  // the token goes over the default route

  auto pre = preLogin();
  ASSERT_TRUE(pre);
  EXPECT_EQ((*pre)["resultCode"], "103000") << *pre;
  ASSERT_TRUE(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary).is_null());

  std::optional<KQFResult> verified;
  login().mobileAuthCompletion([&](const KQFResult& r) { verified = r; });
  ASSERT_TRUE(await([&] { return verified.has_value(); }));
  EXPECT_EQ((*verified)["resultCode"], "103000") << *verified;
  EXPECT_FALSE(platform::stringOf((*verified)["token"]).empty());

  openPage();
  tap();
  ASSERT_TRUE(awaitAnswers(2));
  EXPECT_EQ(code(1), "103000") << answers[1];
  EXPECT_FALSE(platform::stringOf(answers[1]["token"]).empty());
}

}  // namespace
}  // namespace korvanet::testing
