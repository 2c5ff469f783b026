// The backend client against the backend peer: the operator lookup's form, headers and answers, the
// network-type count, and statistics records read back decrypted at the peer.
#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using platform::Value;
using tessel::ToolMethod;

// Adds one helper that turns the asynchronous operator lookup into a plain call. The completion
// writes to locals of that helper through references, so it has to run before the helper returns.
class BackendClientTest : public tessel_test::TesselTest {
 protected:
  // Runs one lookup and returns what the completion got (and how often it ran).
  Value lookup(const std::string& body, int* calls = nullptr) {
    // The count is kept apart from the answer because a null Value is a legitimate answer (the
    // plain-text row below expects one). Arrival can therefore not be read from the answer itself,
    // and "unset" tells a completion that never ran from one that delivered null.
    int count = 0;
    Value answer = "unset";
    ToolMethod::tesselInitHttpRequestUrl(ToolMethod::backendUrl(tessel::kOperatorLookupPath), body,
                                         [&](const Value& v) {
                                           EXPECT_TRUE(platform::dispatch::isMainThread());
                                           ++count;
                                           answer = v;
                                         });
    // Pumps the main queue until the completion has run. EXPECT is used because the fatal ASSERT
    // macros of gtest need a function returning void, and this one returns the answer.
    EXPECT_TRUE(runUntil([&] { return count > 0; }));
    platform::dispatch::runFor(platform::dispatch::seconds(0.05));  // a second call would show here
    if (calls) *calls = count;
    return answer;
  }
};

TEST_F(BackendClientTest, LookupSendsFormAndVersionHeadersAndParsesTheReply) {
  backend().setChannel({.operatorType = "RZ", .userId = "u-7", .clientId = "cid", .clientSecret = "csec"});
  // The secret goes into the sign but not into the form: the body below carries only appId,
  // operatorType and sign.
  const std::string sign = ToolMethod::initSign("app-1", "RZ", "secret-1");
  int calls = 0;
  const Value reply = lookup("appId=app-1&operatorType=RZ&sign=" + sign, &calls);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(platform::get(reply, "code"), "200");
  EXPECT_EQ(platform::get(platform::get(reply, "data"), "clientId"), "cid");
  const auto lookups = backend().lookups();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_TRUE(lookups[0].signValid);
  EXPECT_EQ(lookups[0].sdkVersionHeader, "V1.2.7");
  // The digits are those of the version header with the letter and dots removed: "V1.2.7" gives
  // "127".
  EXPECT_EQ(lookups[0].sdkVersionDigits, "127");
  // The lookup sets no Content-Type of its own; the session supplies its default for a form body.
  EXPECT_TRUE(lookups[0].contentType.empty() || lookups[0].contentType == "application/x-www-form-urlencoded");
  // Compared as one string, so reordering or re-encoding the form fields would fail here.
  EXPECT_EQ(backend().server().lastRequest().body, "appId=app-1&operatorType=RZ&sign=" + sign);
  // A refusal by the backend arrives through the same completion as a success, as a parsed reply
  // with its own code.
  EXPECT_EQ(platform::get(lookup("appId=app-1&operatorType=RZ&sign=bad"), "code"), "1002");
}

TEST_F(BackendClientTest, LookupAnswersAsTheyCome) {
  struct Case {
    const char* name;
    peers::Response response;
    Value expected;
  };
  // Three outcomes are told apart. A body that parses is handed over unchanged whatever the HTTP
  // status, and the number 200 stays a number. A body that is not JSON gives null. An empty body
  // or a broken transfer gives the client's own 444 answer.
  const Case cases[] = {
      {"code as a number", peers::Response::json(R"({"code":200,"msg":"ok"})"), Value{{"code", 200}, {"msg", "ok"}}},
      {"HTTP 500 with JSON", peers::Response::json(R"({"code":"500","msg":"busy"})", 500),
       Value{{"code", "500"}, {"msg", "busy"}}},
      {"plain text", peers::Response::text(200, "Service Unavailable"), Value()},
      {"empty body", peers::Response::text(200, ""), Value{{"code", "444"}, {"msg", "http request error"}}},
      {"connection closed", peers::Response::withFault(peers::Response::Fault::CloseBeforeAnswer),
       Value{{"code", "444"}, {"msg", "http request error"}}},
  };
  for (const auto& c : cases) {
    // The scripted reply takes precedence over the sign check, so the invalid sign "x" does not
    // produce the 1002 seen above.
    backend().scriptLookup(c.response);
    int calls = 0;
    EXPECT_EQ(lookup("appId=app-1&operatorType=RZ&sign=x", &calls), c.expected) << c.name;
    EXPECT_EQ(calls, 1) << c.name;
  }
  // The helper builds its URL on each call, so the changed host applies to the next lookup. This
  // comes last because later lookups in the test would go to the closed port too.
  platform::settings::set(tessel::kBackendHostSetting, "https://127.0.0.1:" + std::to_string(peers::closedPort()));
  EXPECT_EQ(lookup("appId=a"), (Value{{"code", "444"}, {"msg", "http request error"}})) << "refused connection";
}

TEST_F(BackendClientTest, NetworkTypeCount) {
  backend();
  ToolMethod::cellularNetworkTypeStatistics("4G");
  // The count takes no completion, so its arrival can be seen only at the peer. The assertion is
  // fatal because back() on an empty list below would be undefined.
  ASSERT_TRUE(backend().waitForNetworkTypes(1));
  EXPECT_EQ(backend().networkTypes(), std::vector<std::string>{"4G"});
  const auto request = backend().server().requests().back();
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Sdk-Version"), "") << "the version headers belong to the operator lookup only";
  EXPECT_EQ(request.header("sdkVersion"), "");
  // The exact text pins the pretty layout: two-space indent, a space on both sides of the colon
  // and no newline at the end.
  EXPECT_EQ(request.body, "{\n  \"networkType\" : \"4G\"\n}");
}

TEST_F(BackendClientTest, StatisticsRecordsArriveDecryptedWithEveryMember) {
  backend();
  platform::date::setNow(1704067200);  // 2024-01-01 00:00:00 UTC, a Monday of week 1 of 2024
  platform::date::setTimeZoneOffset(0);
  const char* events[] = {"operator-ios", "init-ios", "preLogin-ios", "loginToken-ios", "verifiNumber-ios"};
  for (const char* e : events) {
    // The two carrier arguments differ on purpose: "PJ" must come out as simCarrierType and "KV"
    // as carrierType, so swapping them would be noticed.
    ToolMethod::submitFeatureDataEmDbeddingPoint("app-1", "PJ", "KV", "V1.2.7", "4G", "31200020", "失败 message", e,
                                                 "");
  }
  ASSERT_TRUE(backend().waitForEvents(5));
  const auto received = backend().events();
  // Fatal, because the loop below indexes five records without a further check.
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(backend().undecryptableEvents(), 0u);
  for (std::size_t i = 0; i < 5; ++i) {
    const Value& r = received[i];
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the comparison checks the members' order as well
    // as their presence.
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"phoneModel", "systemVersion", "phoneTime", "networkType",
                                              "sdkVersion", "appId", "carrierType", "carrierSdkVersion",
                                              "simCarrierType", "errorCode", "errorDetails", "eventIdentifier",
                                              "other"}));
    EXPECT_EQ(r["phoneModel"], "iPhone 13 Pro");
    EXPECT_EQ(r["systemVersion"], "15.0");
    EXPECT_EQ(r["phoneTime"], "2024-01-01 00:00:00");
    EXPECT_EQ(r["networkType"], "4G");
    EXPECT_EQ(r["sdkVersion"], "V1.2.7");
    EXPECT_EQ(r["appId"], "app-1");
    EXPECT_EQ(r["carrierType"], "KV");
    EXPECT_EQ(r["carrierSdkVersion"], "5.1.0") << "the version of the device's carrier, not the channel's";
    EXPECT_EQ(r["simCarrierType"], "PJ");
    EXPECT_EQ(r["errorCode"], "31200020");
    EXPECT_EQ(r["errorDetails"], "失败 message");
    EXPECT_EQ(r["other"], "");
  }
  // Names are compared as a set, which makes the order of arrival irrelevant. Five records with
  // five distinct names also mean that no event was sent twice in place of another.
  std::set<std::string> names;
  for (const auto& r : received) names.insert(r["eventIdentifier"].get<std::string>());
  EXPECT_EQ(names.size(), 5u);
  const auto request = backend().server().requests().back();
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Sdk-Version"), "");
  EXPECT_EQ(request.header("sdkVersion"), "");
  // rfind with position 0 is a prefix test. Only the start is compared, because the random padding
  // of RSA encryption makes the ciphertext differ from run to run.
  EXPECT_EQ(request.body.rfind("{\n  \"data\" : \"", 0), 0u) << request.body;
  // Clock and time zone are set through free functions rather than on an object of this test, so
  // the test undoes both itself.
  platform::date::setNow(std::nullopt);
  platform::date::setTimeZoneOffset(std::nullopt);
}

TEST_F(BackendClientTest, WeekBasedYearInPhoneTime) {
  platform::date::setTimeZoneOffset(0);
  platform::date::setNow(1735603200);  // 2024-12-31: week 1 of 2025
  // The year printed is the one the week belongs to, while month and day are the calendar's.
  // Tuesday 2024-12-31 lies in week 1 of 2025, which gives 2025 in front of 12-31.
  EXPECT_EQ(ToolMethod::getCurrentTimeString(), "2025-12-31 00:00:00");
  platform::date::setNow(std::nullopt);
  platform::date::setTimeZoneOffset(std::nullopt);
}

TEST_F(BackendClientTest, MissingMemberDropsTheEvent) {
  backend();
  // The error details are the missing member here. An empty string, as passed for the last
  // argument, counts as present; nullopt does not, and the record is dropped with a console line
  // instead of being sent incomplete.
  ToolMethod::submitFeatureDataEmDbeddingPoint("app-1", "RZ", "RZ", "V1.2.7", "4G", "10000000", std::nullopt,
                                               "preLogin-ios", "");
  EXPECT_TRUE(console_.contains("featureDataError"));
  // A marker event sent afterwards arrives first: nothing was in flight.
  ToolMethod::cellularNetworkTypeStatistics("marker");
  ASSERT_TRUE(backend().waitForNetworkTypes(1));
  EXPECT_TRUE(backend().rawEventBodies().empty());
}

}  // namespace
