// Remote configuration: the cached file under Caches/QNTASDK, its validity, the server's texts (host table,
// certificate, switch lists) and the background refresh against the loopback configuration endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "korvanet_client/service/KQFServiceConfig.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/date.h"
#include "platform/foundation/files.h"
#include "tests/korvanet/service_fixture.h"

namespace korvanet::testing {
namespace {

using namespace std::chrono_literals;
using peers::korvanet::KorvanetConfigPeer;

// Entries are separated by "&", the operator key ends at "#", and its pairs are separated by
// commas. Only the scheme is lower-cased: HTTPS becomes https while M008 stays. "https=" has no
// value and leaves M007 empty, and "junk" has no "#" and disappears.
TEST(RemoteConfigTexts, HostTableKeysAreLowerCasedAndPairsWithoutValueDropped) {
  Value table = KQFServiceConfig::serializedChangeHost("M008#HTTPS=127.0.0.1:8443,http=x&M007#https=&junk&M009#");
  EXPECT_EQ(table, Value::parse(R"({"M008": {"https": "127.0.0.1:8443", "http": "x"}, "M007": {}, "M009": {}})"));
  // A value that is not text gives an empty table, so callers can merge the result without
  // checking it.
  EXPECT_EQ(KQFServiceConfig::serializedChangeHost(Value(5)), Value::object());
}

// The entry must have one "#" followed by exactly two fields, cert and hosts, each with a single
// colon. An extra field, a missing hosts field or a colon inside the certificate makes the whole
// result empty. Later entries are not looked at once the first is good. The text is returned still
// in base64.
TEST(RemoteConfigTexts, OnlyAWellFormedFirstCertificateEntryCounts) {
  struct Case {
    const char* text;
    std::optional<std::string> cert;
  } cases[] = {
      {"c1#cert:QUJD,hosts:a.test;b.test", "QUJD"},
      {"c1#cert:QUJD,hosts:a.test&c2#cert:REVG,hosts:b", "QUJD"},
      {"c1#cert:QUJD", std::nullopt},
      {"c1#cert:QUJD,hosts:a,extra:b", std::nullopt},
      {"c1#cert:QU:JD,hosts:a", std::nullopt},
      {"c1#x#cert:QUJD,hosts:a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KQFServiceConfig::serializedCert(c.text), c.cert) << c.text;
}

// Three outcomes per key: a usable server value wins, a malformed switch leaves the local value,
// and a key the server leaves out returns to its default.
TEST(RemoteConfigTexts, TheServerListIsMergedOverTheNineKnownKeys) {
  Value local = {{"CLOSE_IPV4_LIST", "1"}, {"CLOSE_IPV6_LIST", "1"}, {"CLOSE_LOGS_VERSION", "1"},
                       {"CHANGE_HOST", {{"M008", {{"https", "old:1"}}}, {"M007", {{"https", "keep:2"}}}}}};
  Value server = {{"CLOSE_IPV4_LIST", "0"},          // taken
                        {"CLOSE_LOGS_VERSION", "2"},       // not 0/1: the local value stays
                        {"CLOSE_FRIEND_WAPKS", "PJ&RZ"},   // names operators: taken
                        {"CHANGE_HOST", "M008#https=new:3"},
                        {"HOST_CERT_INFO", 7},              // not text: empty
                        {"UNKNOWN", "1"}};                  // not one of the nine: ignored
  Value merged = KQFServiceConfig::mergedConfigList(local, server);
  EXPECT_EQ(merged["CLOSE_IPV4_LIST"], "0");
  EXPECT_EQ(merged["CLOSE_IPV6_LIST"], "0");  // missing on the server: back to its default
  EXPECT_EQ(merged["CLOSE_LOGS_VERSION"], "1");
  EXPECT_EQ(merged["CLOSE_FRIEND_WAPKS"], "PJ&RZ");
  // Host tables are merged by operator, not replaced: M008 takes the server's address, and M007,
  // which the server does not mention, keeps its own.
  EXPECT_EQ(merged["CHANGE_HOST"], Value::parse(R"({"M008": {"https": "new:3"}, "M007": {"https": "keep:2"}})"));
  EXPECT_EQ(merged["HOST_CERT_INFO"], "");
  EXPECT_EQ(merged["CLOSE_CERT_VERIFY"], "1");
  EXPECT_FALSE(merged.contains("UNKNOWN"));
  // The local list has only four keys, so the remaining ones were filled in with defaults.
  EXPECT_EQ(merged.size(), 9u);
  // XX is not an accepted operator name, so the value comes out empty.
  EXPECT_EQ(KQFServiceConfig::mergedConfigList(local, {{"CLOSE_FRIEND_WAPKS", "XX"}})["CLOSE_FRIEND_WAPKS"], "");
  // An answer that is not an object leaves the local list exactly as it was, without filling in
  // defaults.
  EXPECT_EQ(KQFServiceConfig::mergedConfigList(local, Value("junk")), local);
}

TEST(RemoteConfigTexts, HostsFromTheNetworkMustBeHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"gw.kvg.test", true},       {"gw.kvg.test:443", true},  {"127.0.0.1:8443", true}, {"[::1]:9443", true},
      {"[2409:8000::1]", true},    {"gw.kvg.test:0", false},   {"gw:65536", false},      {"gw:", false},
      {"gw.test/evil", false},     {"user@gw.test", false},    {"gw.test:443/x", false}, {"gw test", false},
      {"[::1", false},             {"[zz::1]:1", false},       {"", false},              {"gw.test:44a", false},
      {"evil.test?x=", false},     {"gw.test\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KQFService::isValidHostAndPort(c.text), c.ok) << c.text;
  // A malformed host is reported as an empty string, the signal for the caller to use its own
  // address.
  EXPECT_EQ(KQFService::hostFromDomainConfig(Value::parse(R"({"M008": {"https": "a.test/b"}})"), "M008"), "");
}

// Runs the service against a loopback peer that belongs to the single test, so request counts
// start at zero each time.
class RemoteConfigTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(peer.ok());
    // Must come after the base set-up and before any chain runs, or the fetch would go to a
    // different host.
    platform::settings::set("korvanet_config_host", peer.domain());
  }

  static std::string configPath() { return KQFServiceConfig::cachePathFromName("SDKCONFIG"); }
  // Writes a complete cache file: the defaults, overlaid with `list`, plus the fields that decide
  // validity. Pass a different version to make the file foreign. A failed write ends only this
  // helper, not the calling test, because ASSERT returns from the function it stands in.
  static void storeConfig(Value list, double updateDate, Value clientValid, std::string version = "zintra_iOS_5.9.8") {
    Value config = KQFServiceConfig::sdkDefaultConfig();
    for (auto it = list.begin(); it != list.end(); ++it) config["Configlist"][it.key()] = it.value();
    config["updateDate"] = updateDate;
    config["client_valid"] = clientValid;
    config["configState"] = 1;
    config["sdkVersion"] = version;
    ASSERT_TRUE(KQFServiceConfig::writeObject(config, configPath(), 3));
  }
  // A service that has loaded the cached file for the chain data `data`.
  static std::shared_ptr<KQFServiceConfig> loaded(const Value& data = {{"sdkVersion", "zintra_iOS_5.9.8"}}) {
    auto service = std::make_shared<KQFServiceConfig>();
    // The chain data goes in before the file is loaded, since the sdkVersion and a possible
    // resultCode have a say in the resulting state.
    service->mergeResult(data);
    service->loadConfig();
    return service;
  }
  // Entries of `over` replace the standard ones or are added to them, so a test names only what
  // differs.
  static Value chainData(const Value& over = Value::object()) {
    Value d = {{"appid", "kv-app-0001"}, {"sdkVersion", "zintra_iOS_5.9.8"}, {"traceId", "t-1"},
               {"AID", "aid-1"},         {"operatortype", "1"}};
    for (auto it = over.begin(); it != over.end(); ++it) d[it.key()] = it.value();
    return d;
  }
  // Runs a chain of this one service and returns what it passes on under SDK_CONFIG. A failure is
  // recorded without stopping the test, and the result is then a null value.
  Value sdkConfigOfChain(const Value& data = chainData()) {
    auto answer = run({"KQFServiceConfig"}, data);
    EXPECT_TRUE(answer && answer->success);
    return answer ? platform::get(answer->data, "SDK_CONFIG") : Value();
  }

  KorvanetConfigPeer peer;
};

// Two conditions must both hold: the age in whole or part hours is below client_valid, and the
// file was stored on the current day. At a limit of 2, an age of 1.5 passes and an age of exactly
// 2 does not. 24 hours fail despite a limit of 48 because the day has changed.
TEST_F(RemoteConfigTest, ValidityNeedsHoursLeftAndTheSameCalendarDay) {
  // Noon, local time, so that "an hour ago" is still today.
  const double noon = 1766145600;  // 2025-12-19 12:00 UTC
  // Offset and clock are both fixed; otherwise the day boundary would depend on the machine that
  // runs the test.
  platform::date::setTimeZoneOffset(0);
  platform::date::setNow(noon);
  struct Case {
    double ageHours;
    // The limit may arrive as a number or as text. Zero or a null value leaves no hours, so the
    // file is never valid.
    Value clientValid;
    int state;
  } cases[] = {
      {1, 2, KQFServiceConfig::kValid},
      {1.5, "2", KQFServiceConfig::kValid},
      {2, 2, KQFServiceConfig::kConfigurationNeeded},
      {24, 48, KQFServiceConfig::kConfigurationNeeded},  // stored yesterday: refetched today
      {1, 0, KQFServiceConfig::kConfigurationNeeded},
      {1, Value(), KQFServiceConfig::kConfigurationNeeded},
      {-5, 1, KQFServiceConfig::kValid},  // a date in the future counts as 0 hours
  };
  for (const auto& c : cases) {
    storeConfig(Value::object(), noon - c.ageHours * 3600, c.clientValid);
    EXPECT_EQ(loaded()->configState(), c.state) << c.ageHours << "h " << c.clientValid;
  }
  // One hour old with a limit of 5 would be valid, so the state below comes from the result code
  // alone: it takes precedence and asks for a certificate.
  storeConfig(Value::object(), noon - 3600, 5);
  EXPECT_EQ(loaded({{"sdkVersion", "zintra_iOS_5.9.8"}, {"resultCode", "200072"}})->configState(),
            KQFServiceConfig::kCertificateNeeded);
  platform::date::setTimeZoneOffset(std::nullopt);
}

// Every chain's configuration service reads the stored file, but decodes it only when its bytes changed: a
// rewritten file (a refresh, another process) is seen by the next chain, and a removed one gives the defaults.
TEST_F(RemoteConfigTest, TheStoredFileIsDecodedOnlyWhenItChanged) {
  const double now = platform::date::now();
  storeConfig({{"CLOSE_IPV4_LIST", "1"}}, now, 24);
  const std::string folder = platform::files::join(platform::files::cachesDirectory(), "QNTASDK");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* ipv4;  // CLOSE_IPV4_LIST the next chain sees
    int decodes;       // decodes the step adds
  } steps[] = {
      {"first chain", [] {}, "1", 1},
      {"second chain, same file", [] {}, "1", 0},
      {"third chain, same file", [] {}, "1", 0},
      {"file rewritten", [&] { storeConfig({{"CLOSE_IPV4_LIST", "0"}}, now, 24); }, "0", 1},
      {"again", [] {}, "0", 0},
      {"file removed", [] { platform::files::removeItem(configPath()); }, "0", 0},
      {"written back", [&] { storeConfig({{"CLOSE_IPV4_LIST", "1"}}, now, 24); }, "1", 1},
      // The folder goes while the process runs: reads find nothing, the next write makes it again.
      {"folder removed", [&] { platform::files::removeItem(folder); }, "0", 0},
      {"written into a new folder", [&] { storeConfig({{"CLOSE_IPV4_LIST", "1"}}, now, 23); }, "1", 1},
      {"a file in the folder's place",
       [&] {
         platform::files::removeItem(folder);
         platform::files::writeFileAtomically(folder, std::string_view("x"));
       },
       "0", 0},
      {"written where the file was", [&] { storeConfig({{"CLOSE_IPV4_LIST", "1"}}, now, 22); }, "1", 1},
  };
  for (const auto& step : steps) {
    step.change();
    const int before = KQFServiceConfig::configurationDecodes();
    auto service = loaded();
    EXPECT_EQ(service->closeInfo()["CLOSE_IPV4_LIST"], step.ipv4) << step.what;
    EXPECT_EQ(KQFServiceConfig::configurationDecodes() - before, step.decodes) << step.what;
  }
}

TEST_F(RemoteConfigTest, AFileLeftAloneForAWhileIsStillSeenWhenItChanges) {
  // Files older than the settle time are known by their stamps: a change is seen all the same, also once the
  // new file has settled in turn.
  const auto settle = std::chrono::nanoseconds(platform::files::kFileStampSettleNs) + 100ms;
  const double now = platform::date::now();
  storeConfig({{"CLOSE_IPV4_LIST", "1"}}, now, 24);
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(loaded()->closeInfo()["CLOSE_IPV4_LIST"], "1");
  EXPECT_EQ(loaded()->closeInfo()["CLOSE_IPV4_LIST"], "1");  // by its stamp
  storeConfig({{"CLOSE_IPV4_LIST", "0"}}, now, 24);
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(loaded()->closeInfo()["CLOSE_IPV4_LIST"], "0");
  platform::files::removeItem(configPath());
  EXPECT_EQ(loaded()->configState(), KQFServiceConfig::kFirstUse);
}

// Neither file may leak into the result: both lead to kFirstUse with default switches.
TEST_F(RemoteConfigTest, AForeignVersionOrACorruptFileGivesTheDefaults) {
  // Fresh and good for 24 hours, so the version is the only reason to reject it.
  storeConfig({{"CLOSE_IPV4_LIST", "1"}}, platform::date::now(), 24, "zintra_iOS_5.9.7");
  auto other = loaded();
  EXPECT_EQ(other->configState(), KQFServiceConfig::kFirstUse);
  EXPECT_EQ(other->closeInfo()["CLOSE_IPV4_LIST"], "0");
  // The foreign file is deleted, not merely ignored.
  EXPECT_FALSE(platform::files::exists(configPath()));

  ASSERT_TRUE(platform::files::writeFileAtomically(configPath(), std::string_view("\x01garbage")));
  auto corrupt = loaded();
  EXPECT_EQ(corrupt->configState(), KQFServiceConfig::kFirstUse);
  EXPECT_EQ(corrupt->closeInfo(), Value({{"CLOSE_IPV4_LIST", "0"},
                                         {"CLOSE_IPV6_LIST", "0"},
                                         {"CLOSE_CERT_VERIFY", "1"},
                                         {"CLOSE_LOGS_VERSION", "0"},
                                         {"CLOSE_SDK", "0"}}));

  // A file where the folder belongs is replaced by the folder.
  const std::string folder = platform::files::join(platform::files::cachesDirectory(), "QNTASDK");
  // The folder has to go first, because a plain file is about to take its path.
  ASSERT_TRUE(platform::files::removeItem(folder));
  ASSERT_TRUE(platform::files::writeFileAtomically(folder, std::string_view("x")));
  // Asking for the path has a side effect: it makes sure that the folder exists, even if a file
  // has to give way to it.
  EXPECT_EQ(KQFServiceConfig::cachePathFromName("SDKCONFIG"), platform::files::join(folder, "SDKCONFIG"));
  EXPECT_TRUE(platform::files::isDirectory(folder));
}

// The stored list is translated on its way to the chain. CLOSE_M008_SDKVERSION_LIST arrives as
// CLOSE_SDK, CHANGE_HOST as DOMAIN_INFOS, and the operator names become a single 0 or 1.
TEST_F(RemoteConfigTest, TheSwitchesReachTheChainAndCertificateChecksStayOn) {
  storeConfig({{"CLOSE_IPV6_LIST", "1"},
               {"CLOSE_CERT_VERIFY", "0"},
               {"CLOSE_M008_SDKVERSION_LIST", "1"},
               {"CLOSE_FRIEND_WAPKS", "PJ&RZ"},
               {"CHANGE_HOST", {{"M008", {{"https", "gw.kvg.test:8443"}}}}}},
              platform::date::now(), 24);
  // With the stored "PJ&RZ", operator types 2 and 3 find themselves in the list and get "1". Type
  // 1 and the values 0 and -1 get "0".
  struct Case {
    const char* operatorType;
    const char* closedWaps;
  } cases[] = {{"1", "0"}, {"2", "1"}, {"3", "1"}, {"0", "0"}, {"-1", "0"}};
  for (const auto& c : cases) {
    Value sdk = sdkConfigOfChain(chainData({{"operatortype", c.operatorType}}));
    EXPECT_EQ(sdk["CLOSE_FRIEND_WAPKS"], c.closedWaps) << c.operatorType;
    EXPECT_EQ(sdk["CLOSE_IPV6_LIST"], "1");
    // The file says "0", but the chain still receives "1": a stored configuration cannot switch
    // the certificate check off.
    EXPECT_EQ(sdk["CLOSE_CERT_VERIFY"], "1");
    EXPECT_EQ(sdk["CLOSE_SDK"], "1");
    EXPECT_EQ(sdk["DOMAIN_INFOS"], Value::parse(R"({"M008": {"https": "gw.kvg.test:8443"}})"));
  }
  EXPECT_EQ(peer.server().requestCount(), 0u);  // a valid configuration is not fetched again
}

// The fetch runs in the background and the chain does not wait for it. The first chain therefore
// sees the defaults, and only a chain started after the answer was stored sees the new values.
TEST_F(RemoteConfigTest, AnInvalidConfigurationIsFetchedAndStoredForTheNextChain) {
  // The certificate is encoded once more because base64 contains none of the separators "#", ":",
  // "," and "&" of the surrounding text.
  const std::string pem = peers::testCerts().leaf.certPem;
  peer.setAnswer({{"resultcode", "103000"},
                  {"client_valid", 24},
                  {"Configlist",
                   {{"CLOSE_IPV4_LIST", "1"},
                    {"CHANGE_HOST", "M007#https=log.kvg.test:9443"},
                    {"HOST_CERT_INFO", "c1#cert:" + platform::crypto::base64Encode(pem) + ",hosts:gw.kvg.test"}}}});
  Value first = sdkConfigOfChain();
  EXPECT_EQ(first["CLOSE_IPV4_LIST"], "0");  // this chain runs with the defaults
  // The chain has already answered, so the request may still be on its way; reading requests()
  // without this wait could find the list empty.
  ASSERT_TRUE(peer.waitForRequests(1));
  const auto request = peer.requests().front();
  EXPECT_EQ(request.header("interfaceVersion"), "1.0");
  EXPECT_EQ(request.header("appid"), "kv-app-0001");
  EXPECT_EQ(request.header("traceId"), "t-1");
  Value body = Value::parse(request.body);
  // The device identifier is taken from the AID of the chain data.
  EXPECT_EQ(body["phone_ID"], "aid-1");
  EXPECT_EQ(body["certflag"], "0");
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return peer.validRequests() == 1; }, 5s));  // the sign was right
  // Each round loads the file through a new service, so this waits for what is really on disk.
  // Both the configuration and the certificate must be there before the next chain runs.
  ASSERT_TRUE(platform::dispatch::runUntil(
      [] { return loaded()->configState() == KQFServiceConfig::kValid && loaded()->loadCert().has_value(); }, 5s));

  Value next = sdkConfigOfChain();
  EXPECT_EQ(next["CLOSE_IPV4_LIST"], "1");
  EXPECT_EQ(next["DOMAIN_INFOS"], Value::parse(R"({"M007": {"https": "log.kvg.test:9443"}})"));
  // The certificate is handed on as binary data, not as the base64 text of the answer.
  ASSERT_TRUE(platform::isData(next["CERT_INFOS"]));
  EXPECT_EQ(platform::bytesOf(next["CERT_INFOS"]).size() > 100, true);
  // Still one request after two chains, because the stored configuration was valid for the second.
  EXPECT_EQ(peer.server().requestCount(), 1u);
}

// Three kinds of failure: an HTTP error, a well-formed answer with a result code other than
// 103000, and a connection closed without an answer. The chain reports success in each case.
TEST_F(RemoteConfigTest, AFailingEndpointStillPassesTheChainAndChangesNothing) {
  for (auto response : {peers::Response::text(500, "no"), peers::Response::json(R"({"resultcode":"200"})"),
                        peers::Response::withFault(peers::Response::Fault::CloseBeforeAnswer)}) {
    peer.server().scriptNext(response);
    // The peer's count runs on through the loop, so each round waits for one more than it found.
    const auto before = peer.server().requestCount();
    auto answer = run({"KQFServiceConfig"}, chainData());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result["resultCode"], "103000");
    ASSERT_TRUE(peer.waitForRequests(before + 1));
  }
  // A failed fetch gives no signal when it is done, so the loop runs a little longer; a file
  // written by mistake would have time to appear before the check.
  platform::dispatch::runFor(200ms);
  EXPECT_FALSE(platform::files::exists(configPath()));
}

// The M009 entry of the host table overrides the configured host for this fetch. With "/x?"
// appended it fails the host check and the configured host is used whole, so no part of the bad
// text reaches the URL.
TEST_F(RemoteConfigTest, TheHostTableRedirectsTheFetchOnlyToAWellFormedHost) {
  platform::settings::set("korvanet_config_host", "config.kvg.test:443");
  for (const auto& [host, reached] : {std::pair{peer.domain(), true}, std::pair{peer.domain() + "/x?", false}}) {
    auto service = std::make_shared<KQFServiceConfig>();
    service->mergeResult(chainData({{"SDK_CONFIG", {{"DOMAIN_INFOS", {{"M009", {{"https", host}}}}}}}}));
    // Only the request is built here; nothing is sent, so neither host has to answer.
    auto request = service->serviceRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, reached ? "https://" + peer.domain() + "/client/qntaConfig"
                                    : std::string("https://config.kvg.test:443/client/qntaConfig"))
        << host;
  }
}

}  // namespace
}  // namespace korvanet::testing
