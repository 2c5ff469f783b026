// The log report service against the loopback collector, the counters of a login page and the console.
#include <atomic>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/service/KQFServiceConfig.h"
#include "korvanet_client/service/KQFServiceLogReport.h"
#include "korvanet_client/service/KQFStatistics.h"
#include "platform/foundation/date.h"
#include "tests/korvanet/service_fixture.h"

namespace korvanet::testing {
namespace {

using namespace std::chrono_literals;

// Checks logRecordWithData() alone, without a collector: how chain data turns into the flat record
// that is sent, which keys change their names and which are left out.
TEST(LogRecord, ElapsedTimeAndInterfaceLogsAreJoined) {
  Value data = {
      {"appid", "kv-app-0001"},
      {"sdkver", "zintra_iOS_5.9.8"},
      {"mobilemodel", "iPhone15,2"},
      {"networktype", "1"},
      {"operatortype", "1"},
      {"privateKey", "never-logged"},
      {"elapsedTime", Value::array({"100.0", "100.02", "100.0421"})},
      {"interfaceLogs", Value::array({{{"interfaceCode", {"302", "200", "103000"}},
                                       {"interfaceType", {"scripAndTokenForHttpsV2", "getPelunetMobile", "getPelunetNotifyV2"}},
                                       {"interfaceElasped", {"12", "7", "30"}}},
                                      {{"interfaceCode", {"103000"}},
                                       {"interfaceType", {"scripAndTokenForHttpsV2"}},
                                       {"interfaceElasped", {"9"}}}})}};
  Value log = KQFServiceLogReport::logRecordWithData(data);
  // The stamps are seconds and the record holds milliseconds: from 100.0 to 100.0421 is 0.0421 s,
  // or 42.1 ms.
  EXPECT_EQ(log["elapsedTime"], "43");  // 42.1 + 0.5 rounds to 43
  // The lists of both interfaceLogs entries are joined in order into one flat string, three codes
  // from the first entry and one from the second. The three joined strings stay parallel: position
  // 1 is code 302, type scripAndTokenForHttpsV2, 12 elapsed.
  EXPECT_EQ(log["interfaceCode"], "302;200;103000;103000");
  EXPECT_EQ(log["interfaceType"], "scripAndTokenForHttpsV2;getPelunetMobile;getPelunetNotifyV2;scripAndTokenForHttpsV2");
  EXPECT_EQ(log["interfaceElasped"], "12;7;30;9");
  EXPECT_EQ(log["sdkVersion"], "zintra_iOS_5.9.8");
  // The record uses its own key names: mobilemodel becomes reqDevice, sdkver becomes sdkVersion,
  // and networktype and operatortype gain a capital T.
  EXPECT_EQ(log["reqDevice"], "iPhone15,2");
  EXPECT_EQ(log["networkType"], "1");
  EXPECT_EQ(log["operatorType"], "1");
  EXPECT_FALSE(log.contains("privateKey"));
  // Without interfaceLogs the key is absent, not present with an empty string.
  EXPECT_FALSE(KQFServiceLogReport::logRecordWithData({{"appid", "a"}}).contains("interfaceCode"));
}

class LogReportTest : public ServiceTest {
 protected:
  // The peers are members, so they are already constructed when this runs. A failed ASSERT here
  // keeps the test body from running against a collector that did not start.
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(collector.ok() && config.ok());
    platform::settings::set("korvanet_log_host", collector.domain());
    platform::settings::set("korvanet_config_host", config.domain());
  }
  // The stamps 1.0 and 1.5 give exactly 500 ms, which puts the rounding on its half-way case. The
  // msgid, appid and responseTime also feed the signed header, so changing one of them changes the
  // golden sign.
  static Value logData() {
    return {{"appid", "kv-app-0001"},  {"sdkVersion", "zintra_iOS_5.9.8"}, {"sdkver", "zintra_iOS_5.9.8"},
            {"traceId", "trace-7"},     {"msgid", "msg-7"},                 {"responseTime", "20251219120000123"},
            {"resultCode", "103000"},  {"requestType", "preGetMobile_ios"}, {"operatortype", "1"},
            {"elapsedTime", Value::array({"1.0", "1.5"})}};
  }

  // GoogleTest builds a new fixture for each test, so the log, report and connection counts below
  // start from a fresh peer.
  peers::korvanet::KorvanetLogPeer collector;
  peers::korvanet::KorvanetConfigPeer config;
};

TEST_F(LogReportTest, OneSignedRecordReachesTheCollectorAndTheChainStaysSilent) {
  // The log chain answers on the thread where it ended, never hopping to the main thread.
  auto completed = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared and atomic because the completion may run on another thread, or after this
  // test body has returned.
  KQFServiceOperation::performLogServiceWithData(logData(), [completed](const Value&, bool) { *completed = true; });
  ASSERT_TRUE(collector.waitForLogs(1));  // the collector checked the upper-case sign with the shared key
  Value log = collector.logs().front();
  EXPECT_EQ(log["traceId"], "trace-7");
  EXPECT_EQ(log["responseTime"], "20251219120000123");
  EXPECT_EQ(log["elapsedTime"], "501");  // 500 + 0.5, rounded half away from zero
  EXPECT_EQ(log["requestType"], "preGetMobile_ios");
  const auto request = collector.server().lastRequest();
  EXPECT_EQ(request.header("interfaceVersion"), "2.0");
  Value header = Value::parse(request.body)["header"];
  // The received sign is copied into the expected value, so this comparison fixes the exact set of
  // header keys and the other four values; the sign itself is compared below.
  EXPECT_EQ(header, Value({{"sign", header["sign"]},
                           {"msgid", "msg-7"},
                           {"appid", "kv-app-0001"},
                           {"version", "2.0"},
                           {"systemtime", "20251219120000123"}}));
  // The golden sign: MD5 of "2.0" + appid + systemtime + msgid + "@" + the development log key, upper case.
  EXPECT_EQ(header["sign"], "503AB0D24F70CC9AE3790F6DABE39F5C");
  // The record can reach the collector before the chain ends, so a late completion gets 100 ms to
  // show itself before the flag is read.
  platform::dispatch::runFor(100ms);
  EXPECT_FALSE(*completed);
}

// Nobody reads a report's answer: reports one after the other go on one connection the session keeps.
TEST_F(LogReportTest, ReportsOneAfterTheOtherShareOneKeptConnection) {
  // waitForLogs(n) counts from the start of the test, so each report has arrived before the next
  // one starts. Reports that overlapped could need connections of their own.
  for (std::size_t n = 1; n <= 3; ++n) {
    KQFServiceOperation::performLogServiceWithData(logData(), nullptr);
    ASSERT_TRUE(collector.waitForLogs(n));
  }
  EXPECT_EQ(collector.server().connectionCount(), 1u);
}

TEST_F(LogReportTest, TheRemoteSwitchClosesReportsWithoutSending) {
  // The switch is read from the stored configuration, so it has to be written before the report
  // starts. The stored sdkVersion matches the one in logData().
  Value closed = KQFServiceConfig::sdkDefaultConfig();
  closed["Configlist"]["CLOSE_LOGS_VERSION"] = "1";
  closed["updateDate"] = platform::date::now();
  closed["client_valid"] = 24;
  closed["sdkVersion"] = "zintra_iOS_5.9.8";
  ASSERT_TRUE(KQFServiceConfig::writeObject(closed, KQFServiceConfig::cachePathFromName("SDKCONFIG"), 3));
  auto done = std::make_shared<std::promise<std::pair<Value, bool>>>();
  KQFServiceOperation::performLogServiceWithData(logData(), [done](const Value& r, bool ok) { done->set_value({r, ok}); });
  auto answered = done->get_future();
  // This wait blocks the thread without running its dispatch queue, so an answer queued to the
  // main thread would time out here. It also guards get(), which would otherwise block for good if
  // no answer came.
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  const auto answer = answered.get();
  EXPECT_EQ(answer.first, Value({{"resultCode", "200082"}, {"desc", "服务器繁忙"}}));
  EXPECT_FALSE(answer.second);
  // The completion alone doesn't prove that nothing was sent, so a stray report gets time to
  // arrive before the count is checked.
  platform::dispatch::runFor(100ms);
  EXPECT_EQ(collector.reports(), 0u);
}

// The host table's "M007" entry names the collector; the built-in host serves only without one.
TEST_F(LogReportTest, TheHostTablesM007EntryNamesTheCollector) {
  // Replaces the host from SetUp() with a closed port, so a record can reach the collector only
  // through the host table.
  platform::settings::set("korvanet_log_host", "127.0.0.1:" + std::to_string(peers::closedPort()));
  Value stored = KQFServiceConfig::sdkDefaultConfig();
  // The text form "id#key=host" becomes a nested table: id M007, key https, and the collector's
  // domain as its text.
  stored["Configlist"]["CHANGE_HOST"] = KQFServiceConfig::serializedChangeHost("M007#https=" + collector.domain());
  stored["updateDate"] = platform::date::now();
  stored["client_valid"] = 24;
  stored["sdkVersion"] = "zintra_iOS_5.9.8";
  ASSERT_TRUE(KQFServiceConfig::writeObject(stored, KQFServiceConfig::cachePathFromName("SDKCONFIG"), 3));
  KQFServiceOperation::performLogServiceWithData(logData(), nullptr);
  ASSERT_TRUE(collector.waitForLogs(1));
  EXPECT_EQ(collector.logs().front()["traceId"], "trace-7");
}

// Results list the counts as strings, while statisticsForKey() returns a number. Resetting sets a
// count to zero but keeps its key listed; only removal empties the result.
TEST(Statistics, CountersResetKeepTheirKeysAndRemoveEmpties) {
  KQFStatistics stats;
  for (int i = 0; i < 3; ++i) stats.increaseForKey("authBtnClick");
  stats.increaseForKey("authClickFailed");
  EXPECT_EQ(stats.statisticsResult(), Value({{"authBtnClick", "3"}, {"authClickFailed", "1"}}));
  stats.resetForKey("authClickFailed");
  EXPECT_EQ(stats.statisticsForKey("authClickFailed"), 0u);
  stats.resetAllStatistics();
  EXPECT_EQ(stats.statisticsResult(), Value({{"authBtnClick", "0"}, {"authClickFailed", "0"}}));
  stats.removeAllStatistics();
  EXPECT_EQ(stats.statisticsResult(), Value::object());
  // Reading a key that was never counted gives zero, the same as a counter that was reset.
  EXPECT_EQ(stats.statisticsForKey("never"), 0u);
}

TEST(Console, LongContentStartsOnItsOwnLineAndCredentialsAreMasked) {
  // Returns the single byte after the label, which is 15 characters long. A newline there means
  // the content was moved to its own line.
  const auto paramsOf = [](const std::string& block) {
    const auto at = block.find(" Debug params: ");
    return block.substr(at + 15, 1);
  };
  // The limit is inclusive: 160 characters stay on the label's line and 161 move below it.
  EXPECT_EQ(paramsOf(KQFConsoleLogger::consoleBlock("t", Value(std::string(160, 'a')))), "a");
  EXPECT_EQ(paramsOf(KQFConsoleLogger::consoleBlock("t", Value(std::string(161, 'a')))), "\n");
  // Characters, not bytes: 160 Chinese characters still fit on the line.
  std::string chinese;
  for (int i = 0; i < 160; ++i) chinese += "号";
  // Each of these characters takes three bytes in UTF-8, so the text is 480 bytes long, and 0xE5
  // is the first byte of the first one.
  EXPECT_EQ(paramsOf(KQFConsoleLogger::consoleBlock("t", Value(chinese))), "\xe5");

  const std::string block = KQFConsoleLogger::consoleBlock("", Value());
  EXPECT_NE(block.find(" Debug title: No title \n"), std::string::npos);
  EXPECT_NE(block.find(" Debug params: <params> is nil \n"), std::string::npos);
  // Position 0 means the block opens with a newline and then a rule of exactly 41 dashes.
  EXPECT_EQ(block.find("\n" + std::string(41, '-') + "\n"), 0u);

  // Credentials sit at the top level, in a nested object and in an object inside an array, so
  // masking has to descend into both. The phone key appears in two spellings, and numbers that
  // already hold asterisks must lose their last digits too.
  const std::string secret = KQFConsoleLogger::consoleBlock(
      "x", {{"token", "tok-123"}, {"resultCode", "103000"}, {"inner", {{"phonescrip", "scrip-9"}}},
            {"securityPhone", "138****0001"}, {"list", Value::array({{{"securityphone", "139****0002"}}})}});
  EXPECT_EQ(secret.find("tok-123"), std::string::npos);
  EXPECT_EQ(secret.find("scrip-9"), std::string::npos);
  EXPECT_EQ(secret.find("0001"), std::string::npos) << "the masked number";
  EXPECT_EQ(secret.find("0002"), std::string::npos);
  // Masking goes by key: an ordinary value such as the result code stays readable in the same
  // block.
  EXPECT_NE(secret.find("103000"), std::string::npos);
}

}  // namespace
}  // namespace korvanet::testing
