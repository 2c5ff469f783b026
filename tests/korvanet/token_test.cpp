// The token service over the default route against the loopback gateway, and the login chains that end in
// it: the cached scrip is spent, and only a new scrip in the answer puts one back.
#include <set>

#include <gtest/gtest.h>

#include "korvanet_client/service/KQFServiceNames.h"
#include "tests/korvanet/gateway_fixture.h"

namespace korvanet::testing {
namespace {

using peers::korvanet::GatewayAnswer;
using peers::korvanet::GatewaySeen;

class TokenTest : public GatewayTest {
 protected:
  // A scrip issued by the gateway, cached as a pre-login leaves it.
  std::string preLogin() {
    auto answer = run({kKQFServiceNotifyGetPhoneName}, fixedData());
    EXPECT_TRUE(answer && answer->success);
    gateway->clear();
    return platform::stringOf(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary)["phonescrip"]);
  }
  std::optional<ChainAnswer> token(const Value& over = Value::object()) {
    Value data = fixedData({{"funcType", "authz"}, {"userCapaid", "200"}, {"requestType", "loginAuth_ios"}});
    for (auto it = over.begin(); it != over.end(); ++it) data[it.key()] = it.value();
    return run({kKQFServiceGetTokenName}, data);
  }
};

TEST_F(TokenTest, ALoginTapSpendsTheScripForATokenAndAnOpenId) {
  const std::string scrip = preLogin();
  auto answer = token();
  ASSERT_TRUE(answer);
  ASSERT_EQ(gateway->seenCount(), 1u);
  const GatewaySeen seen = gateway->seen().front();
  EXPECT_EQ(seen.form, GatewaySeen::Form::Token);
  EXPECT_TRUE(seen.signOk);
  EXPECT_TRUE(seen.scripValid);
  EXPECT_EQ(platform::get(seen.fields, "scrip"), scrip);
  EXPECT_EQ(platform::get(seen.fields, "mobilebrand"), "iPhone 15&Pro");  // plain JSON: the device texts go as they are
  EXPECT_EQ(platform::get(seen.fields, "appkey"), "kv-appkey-0001");
  EXPECT_EQ(platform::get(seen.fields, "ipv4_list"), "127.0.0.1");
  EXPECT_EQ(seen.request.header("defendEOF"), "0");
  EXPECT_EQ(seen.request.header("interfaceVersion"), "3.0");

  EXPECT_TRUE(answer->success);
  EXPECT_EQ(platform::stringOf(answer->result["token"]).rfind("token-", 0), 0u);
  EXPECT_EQ(platform::stringOf(answer->result["openId"]).rfind("open-", 0), 0u);
  EXPECT_EQ(answer->result["tokenExpiresIn"], "600");
  EXPECT_EQ(answer->result["scripExpiresIn"], "3600");
  EXPECT_EQ(answer->data["loginType"], "scrip");  // no number fetch in this chain
  // The answer renewed the scrip.
  EXPECT_EQ(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary)["phonescrip"],
            gateway->issuedScrips().back());
}

TEST_F(TokenTest, AnswersWithoutOptionalFieldsGetTheirDefaultsAndTheCacheFollowsTheAnswer) {
  struct Case {
    const char* name;
    Value over;           // laid over the gateway's answer
    Value data;           // laid over the chain's data
    bool success;
    bool openId;
    const char* tokenExpiresIn;
    const char* scripExpiresIn;
    bool cachedAfter;
  } cases[] = {
      {"verification", Value::object(), {{"userCapaid", "50"}}, true, false, "600", "3600", true},
      {"no token validity", {{"tokenExpiresIn", nullptr}}, Value::object(), true, true, "0", "3600", true},
      {"no new scrip", {{"phonescrip", nullptr}}, Value::object(), true, true, "600", "0", false},
      {"numeric validity", {{"scripExpiresIn", 3600}}, Value::object(), true, true, "600", "0", true},
  };
  std::set<std::uint64_t> tokenConnections;
  for (const auto& c : cases) {
    preLogin();
    gateway->push(GatewayAnswer::success(c.over));
    auto answer = token(c.data);
    ASSERT_TRUE(answer) << c.name;
    ASSERT_EQ(gateway->seen().back().form, GatewaySeen::Form::Token) << c.name;
    tokenConnections.insert(gateway->seen().back().request.connection);
    EXPECT_EQ(answer->success, c.success) << c.name;
    EXPECT_EQ(answer->result.contains("openId"), c.openId) << c.name;
    EXPECT_EQ(answer->result["tokenExpiresIn"], c.tokenExpiresIn) << c.name;
    EXPECT_EQ(answer->result["scripExpiresIn"], c.scripExpiresIn) << c.name;
    EXPECT_EQ(scripCached(), c.cachedAfter) << c.name;
    if (c.cachedAfter) {
      // A numeric validity still gives the new record its expiry.
      Value record = KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary);
      EXPECT_FALSE(KQFBusiness::isPhonescripExpired(record["phonescripED"])) << c.name;
    }
  }
  // Each token request had a connection of its own: none went on a kept one, where a connection that died
  // before the answer would have the request sent again with the same scrip.
  EXPECT_EQ(tokenConnections.size(), std::size(cases));
}

TEST_F(TokenTest, AFailedTokenRequestLeavesNoScrip) {
  peers::Response unfollowable = peers::Response::text(302, "");  // a redirect without "Location"
  struct Case {
    GatewayAnswer answer;
    const char* code;
  } cases[] = {
      {GatewayAnswer::failure("103102", "bad scrip"), "103102"},
      {GatewayAnswer::fault(peers::Response::json(R"({"desc":"no code"})")), "200064"},
      {GatewayAnswer::fault(peers::Response::text(502, "down")), "200028"},
      // The URL session could not follow it: the service ends at once instead of at the time-out.
      {GatewayAnswer::fault(unfollowable), "200028"},
  };
  for (auto& c : cases) {
    preLogin();
    gateway->push(c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto result = token();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result["resultCode"], c.code);
    EXPECT_EQ(result->data["resultCode"], c.code) << "the chain's data (and so its log report) carries the code";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(scripCached());
  }
}

TEST_F(TokenTest, AnAnswerWithoutOperatorTypeKeepsThePreviousOne) {
  preLogin();
  gateway->push(GatewayAnswer::success({{"operatortype", nullptr}}));
  auto answer = token();
  ASSERT_TRUE(answer && answer->success);
  EXPECT_EQ(answer->result["operatortype"], "1");
  EXPECT_EQ(answer->data["operatortype"], "1");
  EXPECT_EQ(answer->data["operatorName"], "中国Korvanet");
}

TEST_F(TokenTest, WithoutAScripNoTokenIsRequested) {
  auto answer = token();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result["resultCode"], "200021");
  EXPECT_EQ(gateway->seenCount(), 0u);
}

TEST_F(TokenTest, TheLoginChainOnWiFiWithCellularFetchesTheScripThenTheToken) {
  // Wi-Fi up and an address on the cellular interface: network type "3".
  KQFSDKStorage::setMemoryObject("200", kKQFMemoryUserCapaidKey);
  KQFSDKStorage::setMemoryObject("loginAuth_ios", kKQFMemoryRequestTypeKey);
  std::optional<ChainAnswer> answer;
  KQFServiceOperation::performLoginServiceUseGetPhone(true, [&](const Value& r, bool ok, const Value& d) {
    answer = ChainAnswer{r, ok, d, platform::dispatch::isMainThread()};
  });
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(answer->success) << answer->result;
  ASSERT_EQ(gateway->seenCount(), 2u);
  const auto seen = gateway->seen();
  EXPECT_EQ(seen[0].form, GatewaySeen::Form::NumberFetch);
  EXPECT_TRUE(seen[0].signOk);
  EXPECT_EQ(platform::get(seen[0].fields, "funcType"), "pre");
  EXPECT_EQ(seen[1].form, GatewaySeen::Form::Token);
  EXPECT_TRUE(seen[1].scripValid);
  EXPECT_EQ(platform::get(seen[1].fields, "funcType"), "authz");
  EXPECT_TRUE(answer->result.contains("token"));
  EXPECT_TRUE(answer->result.contains("openId"));
  EXPECT_EQ(answer->data["interfaceLogs"].size(), 2u);
}

}  // namespace
}  // namespace korvanet::testing

namespace korvanet::testing {
namespace {

TEST_F(TokenTest, ATapOnTheLoginPageRunsWithThePerCallValuesOfTheTap) {
  // The page's pre-login, as the facade runs it.
  KQFSDKStorage::setMemoryObject("", kKQFMemoryUserCapaidKey);
  KQFSDKStorage::setMemoryObject("preGetMobile_ios", kKQFMemoryRequestTypeKey);
  KQFSDKStorage::setMemoryObject("pre", kKQFMemoryFuncTypeKey);
  std::optional<ChainAnswer> pre;
  KQFServiceOperation::performGetPhoneServiceCompletion(
      [&](const Value& r, bool ok, const Value& d) { pre = ChainAnswer{r, ok, d, true}; });
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return pre.has_value(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(pre->success) << pre->result;
  EXPECT_EQ(pre->data["userCapaid"], "");

  // The tap hands that chain's data on; the token request must still go out as the tap's.
  KQFSDKStorage::setMemoryObject("200", kKQFMemoryUserCapaidKey);
  gateway->clear();
  std::optional<ChainAnswer> tap;
  KQFServiceOperation::performLoginServiceUseGetPhone(
      false, pre->data, [&](const Value& r, bool ok, const Value& d) { tap = ChainAnswer{r, ok, d, true}; });
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return tap.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(tap->success) << tap->result;
  ASSERT_EQ(gateway->seenCount(), 1u);
  EXPECT_EQ(platform::get(gateway->seen()[0].fields, "funcType"), "authz");
  EXPECT_EQ(platform::get(gateway->seen()[0].fields, "userCapaid"), "200");
  EXPECT_TRUE(tap->result.contains("openId"));
}

TEST_F(TokenTest, ATokenRequestThatCannotBeBuiltAnswersAtOnceWithTheInvalidRequestCode) {
  preLogin();
  platform::settings::set("korvanet_gateway_host", "");  // no gateway address to send to
  const auto started = std::chrono::steady_clock::now();
  auto answer = token();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result["resultCode"], "200025") << answer->result;
  EXPECT_EQ(answer->result["exceptionStackTrace"], "Invalidate request");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "not at the chain's time-out";
  EXPECT_EQ(gateway->seenCount(), 0u);
}

// A login chain ends in a success only with a token: a number fetch that answers from the cached scrip gives
// none, and the caller gets a failure (its retry then fetches a fresh number).
TEST_F(TokenTest, ALoginChainThatEndsWithoutATokenFails) {
  preLogin();
  reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
  std::optional<ChainAnswer> answer;
  KQFServiceOperation::performLoginServiceUseGetPhone(
      true, fixedData({{"networktype", "1"}, {"funcType", "authz"}, {"userCapaid", "200"}}),
      [&](const Value& r, bool ok, const Value& d) { answer = ChainAnswer{r, ok, d, true}; });
  platform::dispatch::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->result["resultCode"], "200021") << answer->result;
  EXPECT_FALSE(answer->result.contains("token"));
  EXPECT_EQ(gateway->seenCount(), 0u);
}

}  // namespace
}  // namespace korvanet::testing
