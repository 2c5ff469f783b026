// The request orchestration around one exchange: the rate limit's window boundaries, the result cache
// (hit with no request and no count, the 5000/5001 ms expiry boundary, the cellular address, the two
// kinds, a payload that no longer decrypts, the switch) and the facade's argument forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "pelunet_client/MIBECache.h"
#include "pelunet_fixture.h"
#include "platform/foundation/json.h"

namespace pelunet::testing {
namespace {

using peers::pelunet::GatewayAnswer;
using platform::Value;

class RateLimit : public PelunetTest {};

TEST_F(RateLimit, FiftyPerFixedTenMinuteWindow) {
  const double t0 = 1.7e9;
  platform::date::setNow(t0);
  for (int i = 1; i <= 50; ++i) EXPECT_TRUE(MIBEHandler::CF()) << i;
  EXPECT_FALSE(MIBEHandler::CF());  // the 51st
  EXPECT_FALSE(MIBEHandler::CF());  // refused requests do not count
  EXPECT_EQ(platform::UserDefaults::standard().integer(kFreqNumKey), 50);
  platform::UserDefaults::reloadFromDisk();  // the count is kept across a restart
  EXPECT_FALSE(MIBEHandler::CF());
  platform::date::setNow(t0 + 600.0);  // exactly 600000 ms later: still the old window
  EXPECT_FALSE(MIBEHandler::CF());
  platform::date::setNow(t0 + 600.001);
  EXPECT_TRUE(MIBEHandler::CF());
  EXPECT_EQ(platform::UserDefaults::standard().integer(kFreqNumKey), 1);
  EXPECT_EQ(platform::UserDefaults::standard().number(kFreqTimeKey), (t0 + 600.001) * 1000);

  // A clock set back before the window's start opens a new window instead of refusing for hours.
  for (int i = 0; i < 60; ++i) MIBEHandler::CF();
  platform::date::setNow(t0 - 3600);
  EXPECT_TRUE(MIBEHandler::CF());
  EXPECT_EQ(platform::UserDefaults::standard().integer(kFreqNumKey), 1);
}

TEST_F(RateLimit, ARefusedRequestSendsNothing) {
  platform::UserDefaults::standard().set(kFreqTimeKey, static_cast<double>(platform::date::nowMilliseconds()));
  platform::UserDefaults::standard().set(kFreqNumKey, 50);
  auto got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Value{{"resultCode", kTooFrequent}, {"resultMsg", kMsgTooFrequent}}));
  EXPECT_EQ(peer->requestCount(), 0u);
}

TEST_F(RateLimit, ModulesFormAndUserAgent) {
  auto answers = std::make_shared<Answers>();
  MIBOAuthManager::getInstance().oauthByModules(Value::array({5, kApiKey, peer->publicKeyBase64()}), answers->listener());
  auto got = answers->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100);
  ASSERT_EQ(peer->requestCount(), 1u);
  auto seen = peer->requests()[0];
  EXPECT_EQ(seen.fields["serviceType"], "0");

  auto bad = std::make_shared<Answers>();
  MIBOAuthManager::getInstance().oauthByModules(Value::array({"5", kApiKey}), bad->listener());
  auto refused = bad->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["resultCode"], kKeyMissing);

  // A User-Agent with a line break is refused: it would add header lines to the request.
  MIBOAuthManager::setUAString("Good/1");
  MIBOAuthManager::setUAString("Bad/1\r\nX-Injected: 1");
  EXPECT_EQ(platform::UserDefaults::standard().string(kUAFieldKey), "Good/1");
  MIBOAuthManager::removeUAString();
  EXPECT_FALSE(platform::UserDefaults::standard().has(kUAFieldKey));
  EXPECT_EQ(MIBOAuthManager::getVersionInfo(), "5.1.0");
}

class ResultCache : public PelunetTest {
 protected:
  void SetUp() override {
    PelunetTest::SetUp();
    platform::date::setNow(platform::date::now());
  }
  // A success whose payload expires `msAhead` after the pinned clock.
  void pushSuccess(std::int64_t msAhead, const std::string& accessCode) {
    peer->push(GatewayAnswer::success(Value{{"exp", platform::date::nowMilliseconds() + msAhead},
                                            {"fakeMobile", "153****0001"},
                                            {"accessCode", accessCode}}));
  }
  static std::string accessCodeOf(const std::optional<Value>& answer) {
    if (!answer) return "(no answer)";
    auto data = platform::json::read(platform::stringOf(platform::get(*answer, "resultData")));
    return data ? platform::stringOf(platform::get(*data, "accessCode")) : std::string();
  }
};

TEST_F(ResultCache, HitNeedsNoRequestAndNoCountUntilFiveSecondsBeforeExpiry) {
  pushSuccess(5001, "code-5001");
  auto first = login();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["resultCode"], 100);
  EXPECT_EQ(peer->requestCount(), 1u);
  auto second = login();
  ASSERT_TRUE(second);
  EXPECT_EQ(peer->requestCount(), 1u);
  EXPECT_EQ(accessCodeOf(second), "code-5001");
  EXPECT_EQ((*second)["resultCode"], 100);
  EXPECT_EQ((*second)["resultSeq"], (*first)["resultSeq"]);
  EXPECT_EQ(platform::UserDefaults::standard().integer(kFreqNumKey), 1);
  // The answer is kept in the keychain store, never in the user defaults.
  EXPECT_FALSE(platform::UserDefaults::standard().has(MIBECache::kLoginCacheKey));
  EXPECT_TRUE(platform::security::Keychain::shared().password(MIBECache::kLoginCacheKey, MIBECache::kLoginCacheKey));

  // Exactly 5000 ms ahead is expired: a new request, and the kind's entry is gone.
  MIBOAuthManager::clearPJLoginCache();
  pushSuccess(5000, "code-5000");
  ASSERT_TRUE(login());
  EXPECT_EQ(peer->requestCount(), 2u);
  auto third = login();
  EXPECT_EQ(peer->requestCount(), 3u);
  EXPECT_NE(accessCodeOf(third), "code-5000");
}

TEST_F(ResultCache, AddressKindsAndPayloadKeys) {
  pushSuccess(600000, "login-code");
  ASSERT_TRUE(login());
  ASSERT_EQ(peer->requestCount(), 1u);

  // A verification never gets the login answer (and is cached apart).
  auto verification = login(5, true);
  EXPECT_EQ(peer->requestCount(), 2u);
  EXPECT_NE(accessCodeOf(verification), "login-code");
  EXPECT_EQ(accessCodeOf(login()), "login-code");
  EXPECT_EQ(peer->requestCount(), 2u);

  // Another cellular address: not served; back on the old one while it is still the latest entry: served.
  interfaces->addAddress("pdp_ip0", "10.64.0.9");
  ASSERT_TRUE(login());
  EXPECT_EQ(peer->requestCount(), 3u);
  interfaces->remove("pdp_ip0");
  interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
  interfaces->addAddress("pdp_ip0", "127.0.0.1");
  MIBOAuthManager::clearPJLoginCache();
  pushSuccess(600000, "login-code-2");
  EXPECT_EQ(accessCodeOf(login()), "login-code-2");
  interfaces->addAddress("pdp_ip0", "10.64.0.9");
  pushSuccess(600000, "elsewhere");
  EXPECT_EQ(accessCodeOf(login()), "elsewhere");  // replaces the kind's entry
  interfaces->remove("pdp_ip0");
  interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
  interfaces->addAddress("pdp_ip0", "127.0.0.1");
  const auto before = peer->requestCount();
  EXPECT_NE(accessCodeOf(login()), "login-code-2");
  EXPECT_EQ(peer->requestCount(), before + 1);
  interfaces->addAddress("pdp_ip0", "10.64.0.9");
  MIBOAuthManager::clearPJLoginCache();
  pushSuccess(600000, "kept");
  EXPECT_EQ(accessCodeOf(login()), "kept");

  // A payload that no longer decrypts (another public key) is not served, and the entry stays.
  const std::string ours = testGatewayKey().publicKey().spkiBase64();
  auto otherKey = platform::security::RsaPrivateKey::generate(1024);
  Value found;
  MIBECache::CG("10.64.0.9", otherKey->publicKey().spkiBase64(), true, [&](bool ok, const Value& v) {
    EXPECT_FALSE(ok);
    found = v;
  });
  EXPECT_EQ(found, (Value{{"error", "10106"}}));
  MIBECache::CG("10.64.0.9", ours, true, [&](bool ok, const Value& v) {
    EXPECT_TRUE(ok);
    found = v;
  });
  EXPECT_EQ(accessCodeOf(found), "kept");
  MIBECache::CG("", ours, true, [&](bool ok, const Value& v) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, (Value{{"error", "NODATA"}}));
  });

  // With the login cache switched off, it is neither read nor written.
  MIBOAuthManager::closeCacheInLogin(true);
  pushSuccess(600000, "uncached");
  const auto count = peer->requestCount();
  EXPECT_EQ(accessCodeOf(login()), "uncached");
  EXPECT_EQ(peer->requestCount(), count + 1);
  MIBOAuthManager::closeCacheInLogin(false);
  EXPECT_EQ(accessCodeOf(login()), "kept");
  EXPECT_EQ(peer->requestCount(), count + 1);
  EXPECT_TRUE(MIBOAuthManager::clearPJLoginCache());
  EXPECT_TRUE(MIBOAuthManager::clearPJLoginCache());
  EXPECT_TRUE(MIBOAuthManager::clearPJOauthCache());
  EXPECT_TRUE(MIBOAuthManager::clearPJOauthCache());
}

// An answer read expired removes its kind's entry (only that kind's), whatever its "exp".
TEST_F(ResultCache, AnExpiredAnswerRemovesItsKindsEntry) {
  auto& keychain = platform::security::Keychain::shared();
  const auto stored = [&](const char* kind) { return keychain.password(kind, kind).has_value(); };
  for (const Value& exp : {Value(std::numeric_limits<std::int64_t>::min()), Value(platform::date::nowMilliseconds())}) {
    SCOPED_TRACE(exp.dump());
    peer->push(GatewayAnswer::success(Value{{"exp", exp}, {"fakeMobile", "153****0001"}, {"accessCode", "old"}}));
    ASSERT_TRUE(login());
    ASSERT_TRUE(login(5, true));  // a verification entry beside it
    ASSERT_TRUE(stored(MIBECache::kLoginCacheKey));
    ASSERT_TRUE(stored(MIBECache::kOauthCacheKey));
    const auto before = peer->requestCount();
    auto fresh = login();  // not served: a request, and the expired entry is gone before the answer
    EXPECT_EQ(peer->requestCount(), before + 1);
    EXPECT_NE(accessCodeOf(fresh), "old");
    MIBOAuthManager::clearPJLoginCache();
    peer->push(GatewayAnswer::success(Value{{"exp", exp}, {"fakeMobile", "153****0001"}, {"accessCode", "old"}}));
    ASSERT_TRUE(login());
    ASSERT_TRUE(stored(MIBECache::kLoginCacheKey));
    MIBECache::CG("127.0.0.1", peer->publicKeyBase64(), true, [](bool ok, const Value& v) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(v, (Value{{"error", "OUTTIME"}}));
    });
    EXPECT_FALSE(stored(MIBECache::kLoginCacheKey));
    EXPECT_TRUE(stored(MIBECache::kOauthCacheKey));
    MIBOAuthManager::clearPJOauthCache();
  }
}

// The verification cache's switch: with it on, a verification is neither read from nor written to it.
TEST_F(ResultCache, TheVerificationSwitchOnReadAndWrite) {
  auto& keychain = platform::security::Keychain::shared();
  const auto oauthStored = [&] { return keychain.password(MIBECache::kOauthCacheKey, MIBECache::kOauthCacheKey).has_value(); };
  MIBOAuthManager::closePJOauthCachingStrategy(true);
  pushSuccess(600000, "not-written");
  EXPECT_EQ(accessCodeOf(login(5, true)), "not-written");
  EXPECT_FALSE(oauthStored());
  MIBOAuthManager::closePJOauthCachingStrategy(false);
  pushSuccess(600000, "written");
  EXPECT_EQ(accessCodeOf(login(5, true)), "written");
  EXPECT_TRUE(oauthStored());
  EXPECT_EQ(accessCodeOf(login(5, true)), "written");
  EXPECT_EQ(peer->requestCount(), 2u);
  MIBOAuthManager::closePJOauthCachingStrategy(true);
  pushSuccess(600000, "not-read");
  EXPECT_EQ(accessCodeOf(login(5, true)), "not-read");
  EXPECT_EQ(peer->requestCount(), 3u);
  // The login cache does not follow the verification switch.
  pushSuccess(600000, "login");
  ASSERT_TRUE(login());
  EXPECT_EQ(accessCodeOf(login()), "login");
  EXPECT_EQ(peer->requestCount(), 4u);
}

// Each clear removes its own kind's entry only: the other kind is still served without a request.
TEST_F(ResultCache, EachClearLeavesTheOtherKind) {
  for (bool clearVerification : {true, false}) {
    SCOPED_TRACE(clearVerification ? "verification cleared" : "login cleared");
    pushSuccess(600000, "login");
    pushSuccess(600000, "verification");
    ASSERT_EQ(accessCodeOf(login()), "login");
    ASSERT_EQ(accessCodeOf(login(5, true)), "verification");
    EXPECT_TRUE(clearVerification ? MIBOAuthManager::clearPJOauthCache() : MIBOAuthManager::clearPJLoginCache());
    const auto before = peer->requestCount();
    EXPECT_EQ(accessCodeOf(login(5, !clearVerification)), clearVerification ? "login" : "verification");
    EXPECT_EQ(peer->requestCount(), before);
    EXPECT_NE(accessCodeOf(login(5, clearVerification)), clearVerification ? "verification" : "login");
    EXPECT_EQ(peer->requestCount(), before + 1);
    MIBOAuthManager::clearPJLoginCache();
    MIBOAuthManager::clearPJOauthCache();
  }
}

// Nothing is stored without an address or without an answer; a stored entry is keyed by the address.
TEST_F(ResultCache, EntriesNeedAnAddressAndAnAnswer) {
  auto& keychain = platform::security::Keychain::shared();
  const Value answer{{"status", 100}, {"obj", "x"}};
  MIBECache::CS("", answer, true);
  MIBECache::CS("10.0.0.1", Value::object(), true);
  EXPECT_FALSE(keychain.password(MIBECache::kLoginCacheKey, MIBECache::kLoginCacheKey));
  MIBECache::CS("10.0.0.1", answer, false);
  auto stored = keychain.password(MIBECache::kOauthCacheKey, MIBECache::kOauthCacheKey);
  ASSERT_TRUE(stored);
  auto entries = platform::json::read(std::string(stored->begin(), stored->end()));
  ASSERT_TRUE(entries);
  EXPECT_TRUE(platform::has(*entries, MIBECache::generateOneCacheKey("10.0.0.1")));
  EXPECT_EQ(MIBECache::generateOneCacheKey("10.0.0.1"), "MTAuMC4wLjEuTFQ=");  // Base64 of "10.0.0.1.LT"
  EXPECT_EQ(MIBECache::generateOneCacheKey(""), "");

  // An answer that JSON cannot hold (bytes in it) is not stored: the kind's earlier entry stays as it was.
  MIBECache::CS("10.0.0.2", Value{{"status", 100}, {"obj", Value::binary({1, 2})}}, false);
  EXPECT_EQ(keychain.password(MIBECache::kOauthCacheKey, MIBECache::kOauthCacheKey), stored);
}

TEST_F(ResultCache, ExpiryRule) {
  const auto now = platform::date::nowMilliseconds();
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"not json", true},
      {R"({"fakeMobile":"1"})", true},
      {R"({"exp":"99999999999999"})", true},  // text, not an integer
      {R"({"exp":)" + std::to_string(now + 5000) + "}", true},
      {R"({"exp":)" + std::to_string(now + 5001) + "}", false},
      {R"({"exp":1e300})", true},  // not an integer
      // Near the ends of the 64-bit ranges nothing overflows.
      {R"({"exp":-9223372036854775808})", true},
      {R"({"exp":9223372036854775807})", false},
      {R"({"exp":18446744073709551615})", false},
  };
  for (const auto& [payload, expired] : cases) EXPECT_EQ(MIBECache::CEC(payload), expired) << payload;

  // A clock before 1970 or at the top of the range: the same rule, and still nothing overflows.
  platform::date::setNow(-10.0);
  EXPECT_TRUE(MIBECache::CEC(R"({"exp":-5000})"));
  EXPECT_FALSE(MIBECache::CEC(R"({"exp":-4999})"));
  EXPECT_FALSE(MIBECache::CEC(R"({"exp":18446744073709551615})"));
  platform::date::setNow(9.2e15);  // 9.2e18 ms, near the largest signed 64-bit count
  EXPECT_TRUE(MIBECache::CEC(R"({"exp":9200000000000005000})"));
  EXPECT_FALSE(MIBECache::CEC(R"({"exp":9200000000000005001})"));
  EXPECT_FALSE(MIBECache::CEC(R"({"exp":18446744073709551615})"));
}

}  // namespace
}  // namespace pelunet::testing
