// The number fetch over the cellular road against the loopback gateway: the signed and encrypted request,
// the decrypted answer and the scrip cache, and the cross-carrier road through another carrier's page.
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "korvanet_client/service/KQFServiceConfig.h"
#include "korvanet_client/service/KQFServiceNames.h"
#include "platform/foundation/console.h"
#include "platform/foundation/date.h"
#include "tests/korvanet/gateway_fixture.h"

namespace korvanet::testing {
namespace {

using namespace std::chrono_literals;
using peers::korvanet::GatewayAnswer;
using peers::korvanet::GatewaySeen;

// Drives the number fetch through run() and checks it from both ends: the ChainAnswer handed back
// to the caller and the requests the loopback gateway recorded. A test that needs a special answer
// queues it with gateway->push() before fetch(); with nothing queued the tests here expect a
// success. The scrip cache is shared between fetches, so a scrip left by one can answer the next
// without a request.
class NumberFetchTest : public GatewayTest {
 protected:
  // Runs a chain of this one service. The entries of over are laid on the fixed request data, so a
  // test names just what differs. The result is optional and has to be asserted before it is read.
  std::optional<ChainAnswer> fetch(const Value& over = Value::object()) {
    return run({kKQFServiceNotifyGetPhoneName}, fixedData(over));
  }
};

TEST_F(NumberFetchTest, TheGatewayOpensTheGoldenRequestAndTheScripIsCached) {
  auto answer = fetch();
  ASSERT_TRUE(answer);
  ASSERT_EQ(gateway->seenCount(), 1u);
  const GatewaySeen seen = gateway->seen().front();
  EXPECT_EQ(seen.form, GatewaySeen::Form::NumberFetch);
  EXPECT_EQ(seen.key, "0123456789abcdef");
  EXPECT_EQ(seen.plaintext,
            "1.0&zintra_iOS_5.9.8&kv-app-0001&&1&1&iPhone%2015%26Pro&iPhone15,2&iOS%2017.2&1&1.0&&m1&"
            "20251219120000000&&e37fa402ced8a7863e38a62ab5ec6573&&&com.tessel.demo&127.0.0.1&&001&pdr1&&&pre&");
  EXPECT_TRUE(seen.signOk);  // the gateway's sign over the 23 keys with the registered appkey
  EXPECT_EQ(seen.request.header("defendEOF"), "1");
  EXPECT_EQ(seen.request.header("interfaceVersion"), "3.0");
  EXPECT_EQ(seen.request.header("clienttype"), "1");
  EXPECT_EQ(seen.request.header("KORV-EncryptType"), "STD");
  Value body = Value::parse(seen.request.body);
  EXPECT_EQ(body["securityreinforce"], "-1");
  const std::string encrypted = platform::stringOf(body["encrypted"]);
  EXPECT_EQ(encrypted.size(), 256u);
  EXPECT_EQ(encrypted.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case hexadecimal";
  EXPECT_FALSE(body.contains("appkey"));

  EXPECT_TRUE(answer->success);
  EXPECT_EQ(answer->result, Value({{"operatortype", "1"},
                                   {"resultCode", "103000"},
                                   {"desc", "success"},
                                   {"scripExpiresIn", "3600"},
                                   {"traceId", "trace-1"}}));
  EXPECT_EQ(answer->data["securityPhone"], "138****0001");
  EXPECT_EQ(answer->data["loginType"], "pgw");
  EXPECT_EQ(answer->data["operatorName"], "中国Korvanet");
  EXPECT_EQ(answer->data["interfaceLogs"][0]["interfaceType"], Value::array({"scripAndTokenForHttpsV2"}));
  EXPECT_EQ(answer->data["interfaceLogs"][0]["interfaceCode"], Value::array({"103000"}));
  EXPECT_EQ(answer->data["interfaceLogs"][0]["interfaceElasped"].size(), 1u);
  Value record = KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary);
  EXPECT_EQ(record["phonescrip"], gateway->issuedScrips().back());
  EXPECT_EQ(record, KQFSDKStorage::memoryObjectWithKey(kKQFScripKey));
  EXPECT_EQ(record["scripExpiresIn"], "3600");
}

TEST_F(NumberFetchTest, AValidCachedScripAnswersWithoutARequest) {
  cacheScrip(scripRecord("cached-1"));
  auto answer = fetch();
  ASSERT_TRUE(answer);
  // Read from the cache, the scrip reports "notExpire" where a fetched one reports "3600", and
  // loginType changes from "pgw" to "scrip".
  EXPECT_EQ(answer->result, Value({{"resultCode", "103000"},
                                   {"desc", "success"},
                                   {"operatortype", "1"},
                                   {"scripExpiresIn", "notExpire"},
                                   {"traceId", "trace-1"}}));
  EXPECT_EQ(answer->data["loginType"], "scrip");
  EXPECT_EQ(answer->data["phonescrip"], "cached-1");
  EXPECT_EQ(gateway->seenCount(), 0u);
}

TEST_F(NumberFetchTest, WiFiWithCellularFetchesOnlyTheScripAndTheSwitchesEmptyTheAddressLists) {
  // Asks for more than this network type gives: "authz" goes out as "pre" and the userCapaid of
  // 200 goes out empty. Each CLOSE switch set to "1" blanks its own list, so the address passed in
  // ipv6_list does not reach the gateway.
  auto answer = fetch({{"networktype", "3"},
                       {"funcType", "authz"},
                       {"userCapaid", "200"},
                       {"ipv6_list", "2409:8000::1"},
                       {"SDK_CONFIG", {{"CLOSE_IPV4_LIST", "1"}, {"CLOSE_IPV6_LIST", "1"}}}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  const GatewaySeen seen = gateway->seen().front();
  // The sign still has to match after these replacements, so any replaced value that is signed
  // must be replaced before signing.
  EXPECT_TRUE(seen.signOk);
  EXPECT_EQ(platform::get(seen.fields, "funcType"), "pre");
  EXPECT_EQ(platform::get(seen.fields, "userCapaid"), "");
  EXPECT_EQ(platform::get(seen.fields, "networktype"), "3");
  EXPECT_EQ(platform::get(seen.fields, "ipv4_list"), "");
  EXPECT_EQ(platform::get(seen.fields, "ipv6_list"), "");
  // The answer is read as the "pre" answer it is, not as a token answer.
  EXPECT_FALSE(answer->result.contains("token"));
}

TEST_F(NumberFetchTest, UnusableAnswersFailWithTheirCodesAndCacheNothing) {
  // Three kinds of failure: an answer that arrives but cannot be used gives "200064", HTTP status
  // 500 gives "200028", and a code of the gateway's own passes through unchanged. Valid JSON is
  // not enough: an array is refused, and so is a resultCode of 103000 sent as a number instead of
  // text.
  struct Case {
    GatewayAnswer answer;
    // The two token cases need "authz", because a "pre" answer has no token and would succeed
    // without one.
    Value over;
    const char* code;
  } cases[] = {
      {[] { auto a = GatewayAnswer::success(); a.resultdataText = "bm90IGVuY3J5cHRlZA=="; return a; }(), Value::object(),
       "200064"},
      {GatewayAnswer::success({{"phonescrip", nullptr}}), Value::object(), "200064"},
      {GatewayAnswer::success({{"token", nullptr}}), {{"funcType", "authz"}}, "200064"},
      {GatewayAnswer::success({{"token", ""}}), {{"funcType", "authz"}}, "200064"},
      {GatewayAnswer::fault(peers::Response::json("[1,2]")), Value::object(), "200064"},
      {GatewayAnswer::fault(peers::Response::json(R"({"resultCode":103000})")), Value::object(), "200064"},
      {GatewayAnswer::fault(peers::Response::text(500, "down")), Value::object(), "200028"},
      {GatewayAnswer::failure("103111", "gateway says no"), Value::object(), "103111"},
  };
  // The cases share one fixture and one cache. A scrip stored by one case would answer the next
  // fetch without a request, leaving that case's queued answer unused.
  for (auto& c : cases) {
    gateway->push(c.answer);
    auto answer = fetch(c.over);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result["resultCode"], c.code) << c.over;
    EXPECT_FALSE(scripCached()) << c.code;
  }
  gateway->push(GatewayAnswer::failure("103111", "gateway says no"));
  auto failed = fetch();
  EXPECT_EQ(failed->result["desc"], "gateway says no");  // the gateway's whole answer passes on
}

// With the console on, an answer that does not decrypt is reported there (without its bytes).
TEST_F(NumberFetchTest, AnUndecodableAnswerIsReportedOnTheConsoleWhenItIsOn) {
  for (bool on : {false, true}) {
    KQFSDKStorage::setMemoryObject(on ? 1 : 0, kKQFMemoryDebugControlKey);
    auto undecodable = GatewayAnswer::success();
    undecodable.resultdataText = "bm90IGVuY3J5cHRlZA==";
    gateway->push(undecodable);
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    platform::console::setSink([lines, mutex](const std::string& text) {
      std::lock_guard lock(*mutex);
      lines->push_back(text);
    });
    auto answer = fetch();
    platform::console::setSink(nullptr);
    std::string console;
    for (const auto& l : *lines) console += l;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result["resultCode"], "200064");
    EXPECT_EQ(console.find("resultDict异常") != std::string::npos, on) << console;
  }
}

TEST_F(NumberFetchTest, AnAuthorisationAnswerCarriesTheToken) {
  auto answer = fetch({{"funcType", "authz"}, {"userCapaid", "50"}});
  ASSERT_TRUE(answer && answer->success);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the token open.
  EXPECT_EQ(platform::stringOf(answer->result["token"]).rfind("token-", 0), 0u);
  // Token and scrip come in one answer with separate lifetimes, 600 and 3600, and the scrip is
  // cached just as in a "pre" fetch.
  EXPECT_EQ(answer->result["tokenExpiresIn"], "600");
  EXPECT_EQ(answer->result["scripExpiresIn"], "3600");
  EXPECT_TRUE(scripCached());
}

TEST_F(NumberFetchTest, AGatewayThatNeverAnswersTimesOutAndTheScripIsGone) {
  // The timeout is taken from memory storage, so it has to be there before fetch() starts.
  KQFSDKStorage::setMemoryObject(300, kKQFMemoryTimeOutKey);
  // This scrip belongs to carrier "2" while the fetch runs for "1", so it cannot answer and the
  // request goes out. It is gone afterwards although the stalled request brought no replacement.
  cacheScrip(scripRecord("of-another-carrier", "2"));
  gateway->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  auto answer = fetch();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, Value({{"resultCode", "200023"}, {"desc", "请求超时"}, {"operatortype", "1"},
                                   {"traceId", "trace-1"}}));
  EXPECT_FALSE(scripCached());
}

TEST_F(NumberFetchTest, ACertificateSettingWithoutAKeySendsNothing) {
  // The fetch fails with its own code before anything is sent, so no gateway answer is queued.
  auto answer = fetch({{"com.korv.rsa.public", "0A0B"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result["resultCode"], "200021");
  EXPECT_EQ(gateway->seenCount(), 0u);
}

TEST_F(NumberFetchTest, TheCrossCarrierRoadFetchesThroughTheOtherCarriersPage) {
  struct Case {
    bool razotel;
    const char* mobile;
    const char* notify;
  } cases[] = {{false, "getPelunetMobile", "getPelunetNotifyV2"}, {true, "getRazotelMobile", "getRazotelNotifyV2"}};
  for (const auto& c : cases) {
    gateway->clear();
    KQFService::deleteScripFromAllDomains();
    gateway->push(GatewayAnswer::redirect(c.razotel));
    auto answer = fetch({{"operatortype", "2"}, {"wapCarrier", true}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->result;
    EXPECT_EQ(gateway->wapPageRequests(), 1u);
    ASSERT_EQ(gateway->seenCount(), 2u);
    const GatewaySeen notify = gateway->seen()[1];
    EXPECT_EQ(notify.form, GatewaySeen::Form::Notify);
    EXPECT_TRUE(notify.opened);  // the other carrier's data, and the key found by the trace id
    EXPECT_EQ(notify.request.header("appid"), "kv-app-0001");
    EXPECT_EQ(platform::get(notify.fields, "funcType"), "pre");
    EXPECT_EQ(platform::get(notify.fields, "ver"), "1.0");
    Value log = answer->data["interfaceLogs"][0];
    EXPECT_EQ(log["interfaceType"], Value::array({"scripAndTokenForHttpsV2", c.mobile, c.notify}));
    EXPECT_EQ(log["interfaceCode"], Value::array({"302", "200", "103000"}));
    EXPECT_EQ(log["interfaceElasped"].size(), 3u);
    EXPECT_TRUE(scripCached());
    // The other carrier's subscriber: its operator type and name, not Korvanet's.
    EXPECT_EQ(answer->result["operatortype"], c.razotel ? "3" : "2") << answer->result;
    EXPECT_EQ(answer->data["operatorName"], c.razotel ? "中国Razotel" : "中国Pelunet");
  }
}

TEST_F(NumberFetchTest, OnlyOneRedirectIsFollowed) {
  struct Case {
    std::vector<GatewayAnswer> answers;
    // The first case leaves wapCarrier off, so its redirect is refused at once: 0 pages, 1
    // request. The second follows one redirect to the page and meets another on the notify: 1
    // page, 2 requests. The third has wapCarrier on but an ftp location, which is not followed: 0
    // pages, 1 request.
    Value over;
    std::size_t wapPages;
    std::size_t gatewayRequests;
  } cases[] = {
      {{GatewayAnswer::redirect()}, {{"wapCarrier", false}}, 0, 1},  // a redirect on the device's own carrier
      {{GatewayAnswer::redirect(), GatewayAnswer::redirect()}, {{"wapCarrier", true}, {"operatortype", "2"}}, 1, 2},
      {{[] { auto a = GatewayAnswer::redirect(); a.location = "ftp://127.0.0.1/x"; return a; }()},
       {{"wapCarrier", true}, {"operatortype", "2"}}, 0, 1},
  };
  for (auto& c : cases) {
    gateway->clear();
    for (auto& a : c.answers) gateway->push(a);
    auto answer = fetch(c.over);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result["resultCode"], "200038") << c.over;
    // The failure could be reported before a further request goes out, so the counts are read only
    // after the loop has run on for a while.
    platform::dispatch::runFor(50ms);  // nothing more is sent afterwards
    EXPECT_EQ(gateway->wapPageRequests(), c.wapPages);
    EXPECT_EQ(gateway->seenCount(), c.gatewayRequests);
  }
}

// With Wi-Fi and cellular both up ("networktype" "3"), the cross-carrier road's notify asks only for the scrip,
// also inside a login chain that asks for a token.
TEST_F(NumberFetchTest, OnWiFiAndCellularTheNotifyAsksOnlyForTheScrip) {
  gateway->push(GatewayAnswer::redirect());
  auto answer = fetch({{"operatortype", "2"}, {"wapCarrier", true}, {"networktype", "3"}, {"funcType", "authz"},
                       {"userCapaid", "200"}});
  ASSERT_TRUE(answer);
  ASSERT_EQ(gateway->seenCount(), 2u);
  const GatewaySeen first = gateway->seen()[0], notify = gateway->seen()[1];
  EXPECT_EQ(platform::get(first.fields, "funcType"), "pre");
  EXPECT_EQ(platform::get(first.fields, "userCapaid"), "");
  EXPECT_EQ(notify.form, GatewaySeen::Form::Notify);
  EXPECT_EQ(platform::get(notify.fields, "funcType"), "pre");
  EXPECT_EQ(platform::get(notify.fields, "userCapaid"), "");
  // Only Wi-Fi or only cellular: the login chain's own values go to the notify.
  gateway->clear();
  KQFService::deleteScripFromAllDomains();
  gateway->push(GatewayAnswer::redirect());
  fetch({{"operatortype", "2"}, {"wapCarrier", true}, {"networktype", "1"}, {"funcType", "authz"}, {"userCapaid", "200"}});
  ASSERT_EQ(gateway->seenCount(), 2u);
  EXPECT_EQ(platform::get(gateway->seen()[1].fields, "funcType"), "authz");
  EXPECT_EQ(platform::get(gateway->seen()[1].fields, "userCapaid"), "200");
}

// A transport failure on the other carrier's page keeps its own code (and is reported on the console when it
// is on); a page that is not text fails the redirect road with "200038", at once.
TEST_F(NumberFetchTest, AFailedFetchOfTheOtherCarriersPageAnswersItsTransportCode) {
  KQFSDKStorage::setMemoryObject(1, kKQFMemoryDebugControlKey);
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  platform::console::setSink([lines, mutex](const std::string& text) {
    std::lock_guard lock(*mutex);
    lines->push_back(text);
  });
  auto redirect = GatewayAnswer::redirect();
  redirect.location = "http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/wap/mobile";
  gateway->push(redirect);
  auto answer = fetch({{"operatortype", "2"}, {"wapCarrier", true}});
  platform::console::setSink(nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result["resultCode"], "200050") << answer->result;  // the socket's refused connect
  EXPECT_EQ(gateway->seenCount(), 1u);
  std::string console;
  for (const auto& l : *lines) console += l;
  EXPECT_NE(console.find("WapData类型异常"), std::string::npos);

  gateway->server().route("GET", "/wap/binary", [](const peers::Request&) {
    return peers::Response::text(200, std::string("\xff\xfe\x80", 3));
  });
  auto binary = GatewayAnswer::redirect();
  binary.location = gateway->server().url("/wap/binary");
  gateway->push(binary);
  const auto started = std::chrono::steady_clock::now();
  auto notText = fetch({{"operatortype", "2"}, {"wapCarrier", true}});
  ASSERT_TRUE(notText);
  EXPECT_EQ(notText->result["resultCode"], "200038") << notText->result;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "not at the chain's time-out";
  EXPECT_EQ(gateway->seenCount(), 2u) << "no notify without the page's text";
}

// A success whose scrip is empty leaves no scrip record behind.
TEST_F(NumberFetchTest, AnEmptyScripIsNotCached) {
  gateway->push(GatewayAnswer::success({{"phonescrip", ""}}));
  auto answer = fetch();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result["resultCode"], "103000") << answer->result;
  EXPECT_FALSE(scripCached());
}

// On Wi-Fi and cellular, a number fetch whose cellular binding fails fails too: it never leaves unbound (by
// Wi-Fi), on either socket road. With only cellular up, the blocking road may fall back to an unbound socket.
TEST_F(NumberFetchTest, OnWiFiAndCellularAFailedCellularBindingFailsTheFetch) {
  interfaces->remove("pdp_ip0");
  interfaces->addInterface("pdp_ip0", true, 9999);  // no such interface index: binding fails
  interfaces->addAddress("pdp_ip0", "127.0.0.1");
  for (const char* version : {"12.4", "17.2"}) {
    SCOPED_TRACE(version);
    platform::device::update([&](platform::device::Profile& p) { p.systemVersion = version; });
    gateway->clear();
    KQFSDKStorage::setMemoryObject(1500, kKQFMemoryTimeOutKey);
    auto answer = fetch({{"networktype", "3"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success) << answer->result;
    EXPECT_EQ(gateway->seenCount(), 0u) << "the request left by another route";
  }
  platform::device::update([](platform::device::Profile& p) { p.systemVersion = "12.4"; });
  KQFService::deleteScripFromAllDomains();
  auto fallback = fetch({{"networktype", "1"}});
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->success) << fallback->result;
}

// The same holds for the cross-carrier road's own requests (the other carrier's page and the notify): on Wi-Fi
// and cellular, a binding that fails between the gateway's redirect and the page fetch fails the fetch.
TEST_F(NumberFetchTest, OnWiFiAndCellularTheOtherCarriersPageIsStrictlyBoundToo) {
  platform::device::update([](platform::device::Profile& p) { p.systemVersion = "12.4"; });
  auto redirect = GatewayAnswer::redirect();
  redirect.delay = 300ms;
  gateway->push(redirect);
  std::thread unbind([this] {
    gateway->waitForSeen(1);
    interfaces->remove("pdp_ip0");
    interfaces->addInterface("pdp_ip0", true, 9999);  // binding fails from now on
    interfaces->addAddress("pdp_ip0", "127.0.0.1");
  });
  auto answer = fetch({{"operatortype", "2"}, {"wapCarrier", true}, {"networktype", "3"}});
  unbind.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success) << answer->result;
  EXPECT_EQ(gateway->wapPageRequests(), 0u) << "the other carrier's page was fetched by another route";
}

}  // namespace
}  // namespace korvanet::testing

namespace korvanet::testing {
namespace {

TEST_F(NumberFetchTest, TheConfiguredHostTableLeadsThePreLoginChainToTheGateway) {
  // The built-in host leads nowhere; the cached configuration's "M008" entry names the gateway peer.
  platform::settings::set("korvanet_gateway_host", "127.0.0.1:" + std::to_string(peers::closedPort()));
  // Starts from the default configuration, so that only the host table and the fields that decide
  // validity differ.
  Value stored = KQFServiceConfig::sdkDefaultConfig();
  stored["Configlist"]["CHANGE_HOST"] = KQFServiceConfig::serializedChangeHost("M008#https=" + gateway->domain());
  // The date, the validity of 24 and the matching SDK version together make the stored
  // configuration count as current. The version is the one the golden request sends.
  stored["updateDate"] = platform::date::now();
  stored["client_valid"] = 24;
  stored["sdkVersion"] = "zintra_iOS_5.9.8";
  ASSERT_TRUE(KQFServiceConfig::writeObject(stored, KQFServiceConfig::cachePathFromName("SDKCONFIG"), 3));
  // The configuration service has to come first in the chain, since the number fetch takes its
  // host from what that service loads.
  auto answer = run({kKQFServiceConfigName, kKQFServiceNotifyGetPhoneName}, fixedData());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success) << answer->result;
  EXPECT_EQ(gateway->seenCount(), 1u);
  EXPECT_EQ(config->server().requestCount(), 0u);  // a valid configuration is not fetched
}

}  // namespace
}  // namespace korvanet::testing
