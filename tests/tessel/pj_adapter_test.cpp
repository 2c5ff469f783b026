// The Pelunet adapter through the facade, with the real client against the loopback gateway: normalised
// answers (the number 100 and the text "100"), the first-tap rule with a stored failure, the cache cleared
// after every answer, verification with its bundle, second confirmation and the console switch.
#include <net/if.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_test_support.h"
#include "peers/kit/test_certs.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "pelunet_client/MIBECache.h"
#include "pelunet_client/MIBEHandler.h"
#include "platform/foundation/json.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/RZAuthPage/AllScreenController.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace {

namespace ui = platform::ui;
using peers::pelunet::GatewayAnswer;
using platform::Value;

// Drives the facade for operator "PJ" against a gateway peer in the same process, which records
// the requests it gets and the codes it issues. The fixture points the device, the interfaces, the
// backend's channel and the client at that peer before it initialises the facade. A test may queue
// an answer with push, then makes a call, waits on the run loop and compares what the host got
// with what the gateway issued. The adapter's pjPreloginResult links the steps: a pre-login fills
// it and the first tap on the page reads it.
constexpr const char* kClientId = "pj-client";

class PJAdapterTest : public tessel_test::HostPageTest {
 protected:
  void SetUp() override {
    HostPageTest::SetUp();
    timeOut = 5;
    platform::device::setCurrent(tessel_test::profileWithNetworkCode(tessel_test::networkCodeOf("PJ")));
    interfaces_->addAddress("lo", "127.0.0.1");
    // The cellular interface gets the loopback's index and address, so a request bound to it still
    // reaches the gateway on this machine.
    interfaces_->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces_->addAddress("pdp_ip0", "127.0.0.1");
    peers::pelunet::GatewayOptions options;
    options.apiKey = kClientId;
    // The key pair is new for each test. Its public half travels to the client as the channel's
    // secret below, so the gateway must have the key before the channel is set.
    options.key = platform::security::RsaPrivateKey::generate(1024);
    gateway = std::make_unique<peers::pelunet::PelunetGatewayPeer>(options);
    ASSERT_TRUE(gateway->ok());
    peers::trustTestCA();
    gateway->useAsGateway();
    backend().setChannel({.operatorType = "PJ", .clientId = kClientId, .clientSecret = gateway->publicKeyBase64()});
    // Switched on first so that the later check for "off" proves that registration did it, and not
    // a default.
    pelunet::MIBEHandler::SD(true);  // registration switches the console off
    initFacade();
  }

  // The same key serves as both lookup arguments. The tests poll this instead of checking once,
  // because the clearing comes after the answer has been handed over.
  static bool loginCacheStored() {
    return platform::security::Keychain::shared()
        .password(pelunet::MIBECache::kLoginCacheKey, pelunet::MIBECache::kLoginCacheKey)
        .has_value();
  }

  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> gateway;
};

TEST_F(PJAdapterTest, SuccessIsNormalisedShownAndHandedOutOnTheFirstTap) {
  EXPECT_FALSE(pelunet::MIBEHandler::ISD()) << "registration switches the client's console off";
  Value raw;
  bool onMain = false, storedFirst = false;
  facade.pjTessel().pjPreLogin(5, [&](const Value& v) {
    raw = v;
    onMain = platform::dispatch::isMainThread();
    storedFirst = facade.pjTessel().pjPreloginResult == v;
  });
  ASSERT_TRUE(runUntil([&] { return !raw.is_null(); }));
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(storedFirst) << "the answer is stored before the completion runs";
  ASSERT_EQ(gateway->issued().size(), 1u);
  const auto issued = gateway->issued()[0];
  EXPECT_EQ(raw["resultCode"], 0);
  EXPECT_TRUE(platform::isNumber(raw["resultCode"]));
  EXPECT_EQ(raw["resultSeq"], issued.seq);
  ASSERT_TRUE(raw["resultData"].is_object());
  EXPECT_EQ(raw["resultData"]["fakeMobile"], issued.fakeMobile);
  EXPECT_EQ(facade.pjTessel().pjPreloginResult, raw);
  // The cache is cleared right after the hand-over is queued.
  EXPECT_TRUE(runUntil([] { return !loginCacheStored(); })) << "the login cache is cleared after every answer";

  auto page = open();
  ASSERT_TRUE(page);
  ui::testing::tapAsUser(*page->checkBtn);
  ui::testing::tapAsUser(*page->authBtn);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0");
  EXPECT_EQ(platform::get(bundleOf(answers[0]), "token"), issued.accessCode);
  EXPECT_EQ(gateway->requestCount(), 1u) << "the first tap hands out the stored answer";

  // A later tap logs in afresh with the get-token time-out.
  ui::testing::advance(1.1);
  ui::testing::tapAsUser(*page->authBtn);
  ASSERT_TRUE(runUntil([&] { return answers.size() >= 2; }));
  EXPECT_EQ(gateway->requestCount(), 2u);
  EXPECT_EQ(platform::get(bundleOf(answers[1]), "token"), gateway->issued()[1].accessCode);
  EXPECT_TRUE(runUntil([] { return !loginCacheStored(); }));
}

TEST_F(PJAdapterTest, AStoredFailureIsHandedOutAndTheText100StaysAFailure) {
  gateway->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  const Value failed = preLogin(0.3);
  EXPECT_EQ(platform::get(failed, "resultCode"), "21010103");
  EXPECT_EQ(platform::get(facade.pjTessel().pjPreloginResult, "resultCode"), 10103);
  auto page = open();
  ASSERT_TRUE(page);
  ui::testing::tapAsUser(*page->checkBtn);
  ui::testing::tapAsUser(*page->authBtn);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "21010103");
  EXPECT_FALSE(platform::has(answers[0], "encrypt"));
  EXPECT_EQ(gateway->requestCount(), 1u);

  // A failure whose "resultData" is no text at all: left out, never read as text.
  gateway->push(GatewayAnswer::fault(peers::Response::json(R"({"status":103000,"msg":"m","resultData":123})")));
  const Value odd = preLogin();
  EXPECT_EQ(platform::get(odd, "resultCode"), "21103000");
  EXPECT_FALSE(platform::has(facade.pjTessel().pjPreloginResult, "resultData"));

  GatewayAnswer text100 = GatewayAnswer::success();
  text100.status = "100";
  gateway->push(text100);
  const Value mapped = preLogin();
  EXPECT_EQ(platform::get(mapped, "resultCode"), "21000100");
  EXPECT_EQ(platform::get(facade.pjTessel().pjPreloginResult, "resultCode"), "100");
}

TEST_F(PJAdapterTest, VerificationCarriesTheBundleAndClearsItsCache) {
  std::optional<Value> ok;
  bool onMain = false;
  facade.verificationPhoneNumber("13800138000", 5, [&](const Value& v) {
    ok = v;
    onMain = platform::dispatch::isMainThread();
  });
  ASSERT_TRUE(runUntil([&] { return ok.has_value(); }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(platform::get(*ok, "resultCode"), "0");
  EXPECT_EQ(platform::get(*ok, "resultMsg"), "success");
  const Value bundle = bundleOf(*ok);
  EXPECT_EQ(platform::get(bundle, "phone"), "13800138000");
  EXPECT_EQ(platform::get(bundle, "accessCode"), gateway->issued().at(0).accessCode);
  EXPECT_EQ(platform::get(bundle, "operatorType"), "PJ");
  ASSERT_TRUE(gateway->requests().at(0).fields.is_object());
  EXPECT_EQ(gateway->requests()[0].fields["serviceType"], "1");
  EXPECT_TRUE(runUntil([] {
    return !platform::security::Keychain::shared()
                .password(pelunet::MIBECache::kOauthCacheKey, pelunet::MIBECache::kOauthCacheKey)
                .has_value();
  }));
  EXPECT_TRUE(facade.pjTessel().pjPreloginResult.is_null()) << "verification answers are not stored";

  // A success whose payload is blank gives "0" without "encrypt".
  GatewayAnswer blank = GatewayAnswer::success();
  blank.objText = "";
  gateway->push(blank);
  std::optional<Value> failed;
  facade.verificationPhoneNumber("13800138000", 5, [&](const Value& v) { failed = v; });
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
  EXPECT_EQ(platform::get(*failed, "resultCode"), "21010106");
  EXPECT_FALSE(platform::has(*failed, "encrypt"));

  // A failure whose payload decrypts (it carries an accessCode) still gets no "encrypt".
  GatewayAnswer refused = GatewayAnswer::success();
  refused.status = 103000;
  refused.msg = "refused";
  gateway->push(refused);
  std::optional<Value> refusedAnswer;
  facade.verificationPhoneNumber("13800138000", 5, [&](const Value& v) { refusedAnswer = v; });
  ASSERT_TRUE(runUntil([&] { return refusedAnswer.has_value(); }));
  EXPECT_EQ(platform::get(*refusedAnswer, "resultCode"), "21103000");
  EXPECT_EQ(platform::get(*refusedAnswer, "resultMsg"), "refused");
  EXPECT_FALSE(platform::has(*refusedAnswer, "encrypt"));
}

TEST_F(PJAdapterTest, SecondConfirmationTitleAndConsoleSwitch) {
  ASSERT_EQ(platform::get(preLogin(), "resultCode"), "0");
  auto config = std::make_shared<tessel::ClickLogConfig>();
  config->secondPOPUP = true;
  config->tesselLanguageType = 1;
  auto page = open(config);
  ASSERT_TRUE(page);
  ui::testing::tapAsUser(*page->authBtn);  // unticked
  EXPECT_EQ(events, (std::vector<std::string>{"second"}));
  EXPECT_EQ(secondPayload, (Value{{"title", "Pelunet统一认证服务条款"},
                                  {"url", tessel::ToolMethod::carrierTermsPageUrl("PJ")}}));
  facade.secondPUPUPGetToken(true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(platform::get(answers[0], "resultCode"), "0");

  facade.setPrintLoggerEnable(true);
  EXPECT_TRUE(pelunet::MIBEHandler::ISD());
  facade.setPrintLoggerEnable(false);
  EXPECT_FALSE(pelunet::MIBEHandler::ISD());
}

}  // namespace
