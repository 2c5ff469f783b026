// Client state: registration values, answer headers, endpoint overrides and the server-time offset.
#include <gtest/gtest.h>

#include "fake_transports.h"
#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorRZEUtil.h"
#include "razotel_client/VexorTimeStamp.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using platform::Value;
namespace gw = peers::razotel;

// Fixture with a stopped clock and a fake transport. Requests the client makes pile up in
// transport->sent, and nothing answers them until a test calls the stored block itself, so a test
// decides when and with what the server replies.
class ClientState : public testing::RazotelTest {
 protected:
  void SetUp() override {
    RazotelTest::SetUp();
    // The clock is set in seconds while the client's time stamps are text in milliseconds, so this
    // instant reads as "1700000000000".
    platform::date::setNow(1700000000.000);
    transport = std::make_shared<testing::FakeAPITransport>();
    VexorAPIRequestTransport::setShared(transport);
  }
  void TearDown() override {
    // The transport and the clock are shared by the whole process, so both are put back here. A
    // test that ran later would otherwise see a stopped clock or this fixture's fake.
    VexorAPIRequestTransport::setShared(nullptr);
    platform::date::setNow(std::nullopt);
    RazotelTest::TearDown();
  }
  // Answers the one pending request without an error, passing back the tag it was sent with. The
  // count must be exactly one, so a test that sends again has to clear the list first. A failed
  // ASSERT leaves only this helper, not the calling test.
  void answerTimeStamp(const Value& answer) {
    ASSERT_EQ(transport->sent.size(), 1u);
    transport->sent[0].block(answer, {}, nullptr, std::nullopt, transport->sent[0].tag);
  }
  std::shared_ptr<testing::FakeAPITransport> transport;
};

TEST_F(ClientState, HeldBackRecordsAndSwitches) {
  EXPECT_EQ(VexorAPIDC::geDebugE(), "0");
  EXPECT_EQ(VexorAPIDC::getVexorOperatorType(), "0");
  auto e = VexorLogEntity::make();
  // Neither an empty id nor a null record may leave an entry behind; the lookups below check both.
  VexorAPIDC::setLgEty(e, "");
  VexorAPIDC::setLgEty(nullptr, "r1");
  EXPECT_EQ(VexorAPIDC::getLgEtyfk("r1"), nullptr);
  VexorAPIDC::setLgEty(e, "r1");
  EXPECT_EQ(VexorAPIDC::getLgEtyfk("r1"), e);
  EXPECT_EQ(VexorAPIDC::getLgEtyfk(""), nullptr);
  VexorAPIDC::removeLgEtyfk("r1");
  EXPECT_EQ(VexorAPIDC::getLgEtyfk("r1"), nullptr);
  EXPECT_EQ(VexorAPIDC::getSDKVersion(), "SDK-API-v3.8.13");
  // The version text depends on the stored SDK type: the middle part changes from API to QW as
  // soon as the setting is there, with no restart or reset in between.
  platform::UserDefaults::standard().set(kSDKTypeKey, "VEXOR_SDK_TYPE_QW");
  EXPECT_EQ(VexorAPIDC::getSDKVersion(), "SDK-QW-v3.8.13");
}

TEST_F(ClientState, AnswerHeaders) {
  struct Case {
    Value header;
    const char* level;
  } cases[] = {{"ERROR", "ERROR"}, {"all", "ERROR"}, {"OFF", "OFF"}, {nullptr, "OFF"}, {"", "OFF"}, {"ALL", "ALL"}};
  // Levels are matched with their case: "ALL" is kept, but "all" is an unknown level and falls
  // back to ERROR. A null or empty header gives OFF instead, so a missing level and an unknown one
  // end differently.
  for (const auto& c : cases) {
    VexorAPIParasUtil::saveLogLevel(c.header);
    EXPECT_EQ(VexorAPIParasUtil::logLevel(), c.level) << platform::description(c.header);
  }
  VexorAPIParasUtil::savePReset("r-1");
  // An empty header leaves the stored "r-1" alone. The operator type below behaves differently,
  // since null puts it back to "0".
  VexorAPIParasUtil::savePReset("");
  EXPECT_EQ(platform::UserDefaults::standard().string(kPResetKey), "r-1");
  VexorAPIParasUtil::savePikgx("1");
  EXPECT_EQ(VexorAPIDC::getVexorOperatorType(), "1");
  VexorAPIParasUtil::savePikgx(nullptr);
  EXPECT_EQ(VexorAPIDC::getVexorOperatorType(), "0");
}

TEST_F(ClientState, EndpointOverrides) {
  // Taken before the overrides, so the later checks compare with the endpoints as they were.
  const std::string ts = VexorRZEUtil::getVexorTSURL(), pre = VexorRZEUtil::getVexorPREURL();
  EXPECT_EQ(VexorRZEUtil::getVexorTSdo(), VexorParasWrapperBridge::tsddd());
  VexorRZEConfig config = VexorRZEConfig::initWithDefaultConfig();
  config.timestampDomain = "127.0.0.1:9443";
  // Blank text counts as no domain, so the pre-login endpoint must stay as it was while the other
  // two change.
  config.preLoginDomain = " \t";
  config.uploadLogDomain = "127.0.0.1:9444";
  VexorRZEUtil::setDomainName(config);
  EXPECT_EQ(VexorRZEUtil::getVexorPREURL(), pre) << "an empty domain leaves its endpoint";
  EXPECT_EQ(VexorRZEUtil::getVexorTSdo(), "127.0.0.1:9443");
  // rfind with position 0 tests for a prefix. The override replaces host and port together, and
  // the address keeps https.
  EXPECT_EQ(VexorRZEUtil::getVexorTSURL().rfind("https://127.0.0.1:9443/", 0), 0u) << VexorRZEUtil::getVexorTSURL();
  EXPECT_NE(VexorRZEUtil::getVexorTSURL(), ts);
  EXPECT_EQ(VexorRZEUtil::getVexorLUURL().rfind("https://127.0.0.1:9444/", 0), 0u);
  // An empty setter call must not wipe the override made through the configuration.
  VexorRZEUtil::setVexorTSdo("");
  EXPECT_EQ(VexorRZEUtil::getVexorTSdo(), "127.0.0.1:9443");
}

TEST_F(ClientState, OffsetFromTheErrorsTimeStamp) {
  EXPECT_EQ(VexorTimeStamp::getTimeStamp(), "1700000000000");
  // The error carries a server time 5000 ms ahead of the stopped clock, and that difference
  // becomes the offset. The device time stamp must stay uncorrected.
  VexorTimeStamp::processTimeStamp(platform::Error("VexorNetworkErrorDomain", -30001, "", Value{{"timeStamp", "1700000005000"}}),
                                   "app-1", "secret-1");
  EXPECT_EQ(VexorTimeStamp::getTimeStamp(), "1700000005000");
  EXPECT_EQ(VexorTimeStamp::getDeviceTimeStamp(), "1700000000000");
  // One second on the device clock moves the corrected time from ...5000 to ...6000. This shows
  // that the offset is added to a running clock, not that the server's time is stored as it came.
  platform::date::advance(1);
  EXPECT_EQ(VexorTimeStamp::getTimeStamp(), "1700000006000");
  // Not numeric, out of range, or another code: the offset stays and nothing is sent.
  for (const Value& bad : {Value("17x"), Value("99999999999999999999"), Value(-5), Value(1.5)}) {
    VexorTimeStamp::processTimeStamp(platform::Error("VexorNetworkErrorDomain", -10009, "", Value{{"timeStamp", bad}}),
                                     "app-1", "secret-1");
  }
  VexorTimeStamp::processTimeStamp(platform::Error("VexorNetworkErrorDomain", 80000, "", Value::object()), "a", "s");
  VexorTimeStamp::processTimeStamp(std::nullopt, "a", "s");
  EXPECT_EQ(VexorTimeStamp::getTimeStamp(), "1700000006000");
  EXPECT_TRUE(transport->sent.empty());
}

TEST_F(ClientState, ServerTimeRequestCorrectsEveryLaterTime) {
  // The same code as in the loop of the test above, but with no timeStamp in the info at all. Only
  // then does the client ask the server; an unusable value there sends nothing.
  VexorTimeStamp::processTimeStamp(platform::Error("VexorNetworkErrorDomain", -10009, "", Value{{"msg", "x"}}),
                                   "app-1", "secret-1");
  ASSERT_EQ(transport->sent.size(), 1u);
  const auto& sent = transport->sent[0];
  EXPECT_EQ(sent.request.method, "GET");
  EXPECT_EQ(sent.tag, "requestWithBaseURL");
  EXPECT_EQ(sent.record->api(), "reqTimestamp");
  const std::string base = VexorRZEUtil::getVexorTSURL();
  ASSERT_EQ(sent.request.url.rfind(base + "?", 0), 0u) << sent.request.url;
  const std::string query = sent.request.url.substr(base.size() + 1);
  EXPECT_EQ(sent.record->errorParams(), query);
  auto pairs = gw::verifySignedQuery(query, "secret-1");
  ASSERT_TRUE(pairs) << query;
  std::vector<std::string> names;
  for (const auto& [k, v] : *pairs) names.push_back(k);
  // The comparison covers order as well as names, with sign straight after appId.
  EXPECT_EQ(names, (std::vector<std::string>{"appId", "sign", "clientType", "format", "version"}));

  // 1700000042000 minus the stopped clock's 1700000000000 gives the offset of 42000 ms.
  answerTimeStamp(Value{{"result", 0}, {"msg", "1700000042000"}});
  EXPECT_EQ(VexorTimeStamp::offset(), 42000);
  EXPECT_EQ(VexorTimeStamp::getTimeStamp(), "1700000042000");
  // Request ids must follow the corrected clock too: 00042000 is the tail of 1700000042000, while
  // the device clock ends in 00000000.
  EXPECT_EQ(VexorParasWrapperBridge::reqID().substr(0, 8), "00042000");
  EXPECT_EQ(VexorParasWrapperBridge::getAtksDI().substr(6), "1700000042000");
  auto text = gw::parsePreLoginText(
      VexorParasWrapperBridge::pspams("app-1", "secret-1", "wzb", "", "2", "0", [](const std::string&, const std::string&) {}));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->timeStamp, "1700000042000") << "the pre-login T reads the corrected clock too";
}

TEST_F(ClientState, ServerTimeAnswersThatChangeNothing) {
  // Each answer breaks one condition: a result other than 0, text that isn't a number, empty text,
  // a number where text is expected, a value beyond 64 bits, and a result that isn't a number.
  const Value answers[] = {Value{{"result", 1}, {"msg", "1700000042000"}},
                           Value{{"result", 0}, {"msg", "17000x"}},
                           Value{{"result", 0}, {"msg", ""}},
                           Value{{"result", 0}, {"msg", 1700000042000}},
                           Value{{"result", 0}, {"msg", "99999999999999999999999"}},
                           Value{{"result", "zero"}, {"msg", "1700000042000"}}};
  for (const auto& answer : answers) {
    transport->sent.clear();
    VexorTimeStamp::getServerTimeStampValue("app-1", "secret-1");
    answerTimeStamp(answer);
    EXPECT_EQ(VexorTimeStamp::offset(), 0) << answer.dump();
  }
  transport->sent.clear();
  VexorTimeStamp::getServerTimeStampValue("app-1", "secret-1");
  // Called directly because the helper has no way to pass an error.
  transport->sent[0].block(nullptr, {}, nullptr, platform::Error("VexorNetworkErrorDomain", 80001, "x"), "");
  EXPECT_EQ(VexorTimeStamp::offset(), 0);
}

TEST_F(ClientState, WithoutATransportTheBlockStillAnswersOnce) {
  VexorAPIRequestTransport::setShared(nullptr);
  int calls = 0;
  std::optional<platform::Error> seen;
  // With no transport set, the caller must still get its answer: error 80001 with a request id of
  // 32 characters in its info.
  VexorTimeStamp::requestWithBaseURL("https://h/p", nullptr, "GET", true, "t", "a", "s",
                                     [&](const Value&, const platform::Bytes&, platform::net::ResponsePtr,
                                         const std::optional<platform::Error>& e, const std::string&) {
                                       ++calls;
                                       seen = e;
                                     });
  // The block may come from a later task, so the queue is run until it has. The five seconds only
  // bound the wait when no answer comes.
  platform::dispatch::runUntil([&] { return calls > 0; }, platform::dispatch::seconds(5));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 80001);
  EXPECT_EQ(platform::get(seen->info, "reqId").get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace razotel
