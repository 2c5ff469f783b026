// The pre-login parameter text as the gateway reads it, identifiers, address lists and sealed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/crypto/crypto.h"
#include "platform/device/profile.h"
#include "platform/foundation/date.h"
#include "platform/foundation/settings.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIEncryptorXXTEA.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/CommLib.h"
#include "razotel_client/VexorCommLib/PramsUtils.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorTimeStamp.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using B = VexorParasWrapperBridge;
namespace gw = peers::razotel;

// Builds pre-login texts through the client's bridge and opens them with the gateway peer's codec,
// so that both sides must agree on signing, key wrapping and field layout. The fixture loads the
// gateway's private key and fixes the clock, which makes time stamps and the key digits taken from
// them predictable. The random key belongs to the process: `build` creates it if needed, and later
// builds and the decryption of answers use the same one. The remaining tests cover identifiers,
// nonces, address lists, sealed secrets and signed queries.
class PreLoginParams : public testing::RazotelTest {
 protected:
  void SetUp() override {
    RazotelTest::SetUp();
    key = gw::gatewayPrivateKey();
    ASSERT_TRUE(key);
    // Given in seconds; the client writes milliseconds, so this appears as 1700000123456 in the
    // texts below.
    platform::date::setNow(1700000123.456);
  }
  void TearDown() override {
    platform::date::setNow(std::nullopt);
    RazotelTest::TearDown();
  }
  // Builds a text with fixed app values and, on request, hands out the wrapped key and the script
  // text that the bridge passes to its callback.
  std::string build(const std::string& secret = "secret-1", const std::string& debug = "0", std::string* wrapped = nullptr,
                    std::string* script = nullptr) {
    int calls = 0;
    std::string text = B::pspams("app-1", secret, "wzb", "st-9", "2", debug,
                                 [&](const std::string& w, const std::string& s) {
                                   ++calls;
                                   if (wrapped) *wrapped = w;
                                   if (script) *script = s;
                                 });
    // The callback must have run exactly once by the time `pspams` returns. The lambda refers to
    // locals of this function, so a later call would find them gone.
    EXPECT_EQ(calls, 1);
    return text;
  }
  std::optional<platform::security::RsaPrivateKey> key;
};

TEST_F(PreLoginParams, GatewayOpensWhatTheClientBuilt) {
  std::string wrapped, script;
  const std::string text = build("secret-1", "0", &wrapped, &script);
  auto request = gw::openPreLogin(text, "secret-1", "com.tessel.demo", *key);
  ASSERT_TRUE(request) << text;
  EXPECT_EQ(request->text.appId, "app-1");
  EXPECT_EQ(request->text.clientType, "30300");
  EXPECT_EQ(request->text.timeStamp, "1700000123456");
  EXPECT_EQ(request->text.version, "3.0");
  EXPECT_EQ(request->text.wrappedKey, wrapped);
  // 256 hex digits are 128 bytes, the size of one RSA block under a 1024-bit key.
  EXPECT_EQ(wrapped.size(), 256u);
  EXPECT_FALSE(request->text.debug);
  EXPECT_EQ(request->randomKey.size(), 16u);
  EXPECT_EQ(request->randomKey.substr(0, 6), "123456") << "the last six digits of the time stamp";

  const gw::Fields expected = {{"q1", "iPhone 12"},   {"q2", "ios"},      {"q3", "SDK-API-v3.8.13"},
                               {"q4", "1"},           {"q5", "BOTH"},     {"q6", "14"},
                               {"q7", "1700000123456"}, {"q8", "wzb"},    {"q9", ""},
                               {"q10", "00000"},      {"q11", "10.64.1.2"}, {"q12", "46011"}};
  EXPECT_EQ(request->fields, expected);

  // The script text is a second list sealed with the same random key, so the key unwrapped from
  // the request opens it too.
  auto sb = gw::decryptList(script, request->randomKey);
  ASSERT_TRUE(sb);
  auto sbFields = gw::splitScriptList(*sb);
  ASSERT_TRUE(sbFields) << *sb;
  EXPECT_EQ(gw::field(*sbFields, "q11"), "") << "the address field is present and empty";
  EXPECT_EQ(gw::field(*sbFields, "q13"), "app-1");
  EXPECT_EQ(gw::field(*sbFields, "q14"), "2");
  EXPECT_EQ(gw::field(*sbFields, "q15"), "st-9");
  // `q9` must be missing altogether here, unlike `q11`, which is present with an empty value.
  EXPECT_FALSE(gw::field(*sbFields, "q9"));
}

TEST_F(PreLoginParams, OneRandomKeyPerProcess) {
  const std::string first = build();
  // Moves the clock so that a key made anew for the second build would show: its first six digits
  // come from the time stamp.
  platform::date::advance(5);
  const std::string second = build();
  auto a = gw::openPreLogin(first, "secret-1", "com.tessel.demo", *key);
  auto b = gw::openPreLogin(second, "secret-1", "com.tessel.demo", *key);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->randomKey, b->randomKey);
  EXPECT_NE(a->text.wrappedKey, b->text.wrappedKey) << "PKCS#1 v1.5 is randomised";
  EXPECT_NE(a->text.timeStamp, b->text.timeStamp);
}

TEST_F(PreLoginParams, SignatureBindsSecretAndBundleId) {
  const std::string text = build("secret-1");
  auto parsed = gw::parsePreLoginText(text);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(gw::verifySign(*parsed, "secret-1", "com.tessel.demo"));
  EXPECT_FALSE(gw::verifySign(*parsed, "secret-2", "com.tessel.demo"));
  EXPECT_FALSE(gw::verifySign(*parsed, "secret-1", "com.other.app"));
  // 40 characters is the length of a 20-byte digest in hex.
  EXPECT_EQ(parsed->sign.size(), 40u);
  auto tampered = *parsed;
  // Swaps the first character for one that is sure to differ; always writing 'A' would change
  // nothing if it was 'A' already.
  tampered.encrypted[0] = tampered.encrypted[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(gw::verifySign(tampered, "secret-1", "com.tessel.demo"));
  // The bundle identifier is read when the text is built, so the same secret now gives a signature
  // that verifies for the new app.
  platform::device::update([](platform::device::Profile& p) { p.bundleIdentifier = "com.other.app"; });
  auto other = gw::parsePreLoginText(build("secret-1"));
  EXPECT_TRUE(gw::verifySign(*other, "secret-1", "com.other.app"));
}

TEST_F(PreLoginParams, DebugFlagAppendsTheDebugText) {
  struct Case {
    const char* flag;
    // Only the exact text "1" turns debugging on; "true" and an empty flag count as off.
    bool debug;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"true", false}};
  const std::string debugText = platform::settings::string("razotel_debug_text");
  for (const auto& c : cases) {
    const std::string text = build("secret-1", c.flag);
    // The length is compared first because `substr` would throw if the text were shorter than the
    // debug suffix and the subtraction wrapped round.
    EXPECT_EQ(text.size() > debugText.size() && text.substr(text.size() - debugText.size()) == debugText, c.debug)
        << c.flag;
    auto request = gw::openPreLogin(text, "secret-1", "com.tessel.demo", *key);
    ASSERT_TRUE(request) << c.flag;
    EXPECT_EQ(request->text.debug, c.debug);
  }
}

TEST_F(PreLoginParams, AnswerDataDecryptsWithTheProcessKey) {
  // With no process key yet, the result is an empty text and not a missing value. Once a key
  // exists, undecryptable data gives no value, as the last check shows.
  EXPECT_EQ(B::PgmDe("0A0B"), "") << "before any build";
  auto request = gw::openPreLogin(build(), "secret-1", "com.tessel.demo", *key);
  ASSERT_TRUE(request);
  const std::string json = "{\"number\":\"138****0000\",\"accessCode\":\"ac-1\"}";
  EXPECT_EQ(B::PgmDe(gw::encryptAnswerData(json, request->randomKey)), json);
  std::string lower = gw::encryptAnswerData(json, request->randomKey);
  // The hex digits of an answer must be accepted in lower case as well as in the form the gateway
  // writes.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(B::PgmDe(lower), json);
  EXPECT_EQ(B::PgmDe(""), "");
  auto other = B::PgmDe(gw::encryptAnswerData(json, "another key 1234"));
  // Decrypting with the wrong key may fail outright or yield garbage, depending on the bytes, so
  // either result is accepted as long as the answer's content does not appear.
  EXPECT_TRUE(!other || other->find("accessCode") == std::string::npos);
  // Three bytes cannot be a ciphertext made of whole cipher blocks, so this fails before padding
  // matters.
  EXPECT_FALSE(B::PgmDe("0A0B0C")) << "not a whole block";
}

TEST_F(PreLoginParams, UnusableGatewayKeyTakesTheFallbackPairWhenConfigured) {
  platform::settings::set("razotel_gateway_public_key", "not a key");
  std::string wrapped;
  build("secret-1", "0", &wrapped);
  EXPECT_EQ(wrapped, "") << "no fallback by default";

  // The key pair is kept for the process, so it has to be cleared before the fallback settings can
  // take effect.
  CommLib::resetForTesting();
  const std::string fallbackKey = "FALLBACK-KEY-016";
  // The fallback key is wrapped with the gateway's real public key; otherwise `openPreLogin` could
  // not recover it from the text.
  auto fallbackWrapped = platform::crypto::hexEncode(*key->publicKey().encrypt(fallbackKey));
  platform::settings::set("razotel_fallback_random_key", fallbackKey);
  platform::settings::set("razotel_fallback_wrapped_key", fallbackWrapped);
  const std::string text = build("secret-1", "0", &wrapped);
  EXPECT_EQ(wrapped, fallbackWrapped);
  auto request = gw::openPreLogin(text, "secret-1", "com.tessel.demo", *key);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->randomKey, fallbackKey);
  EXPECT_EQ(CommLib::currentRandomKey(), fallbackKey);
  platform::settings::reset();
}

TEST_F(PreLoginParams, MissingNetworkFactsFallBack) {
  // Left at its defaults, as if no network facts had been gathered. The list must still have every
  // field the splitter expects, with `q5` as "null" and `q6` as 15.
  PramsUtils::PreAuthFields f;
  const std::string plain = PramsUtils::preAuthBusinessPlain(f);
  auto fields = gw::splitPreAuthList(plain);
  ASSERT_TRUE(fields);
  EXPECT_EQ(gw::field(*fields, "q5"), "null");
  EXPECT_EQ(gw::field(*fields, "q6"), "15");
  EXPECT_EQ(CommLib::getHEd(B::jhnevdtjc()).substr(0, 3), "000");
  EXPECT_EQ(CommLib::getHEd(platform::Value{{"a", "aa"}, {"c", "shwww"}, {"ff", "1"}, {"gg", "0"}}), "10101");
}

TEST_F(PreLoginParams, IdentifiersReadTheCorrectedClock) {
  // Milliseconds, about 100 billion ahead of the clock fixed in SetUp. Since that clock stands
  // still, the corrected time can be compared exactly.
  VexorTimeStamp::setTimeStamp(1800000000000);  // the server is ahead
  const std::string t = VexorTimeStamp::getTimeStamp();
  EXPECT_EQ(t, "1800000000000");
  const std::string id = B::reqID();
  ASSERT_EQ(id.size(), 32u);
  // A request id is eight zeros followed by 24 letters, 32 characters in all.
  EXPECT_EQ(id.substr(0, 8), "00000000");
  EXPECT_TRUE(std::all_of(id.begin() + 8, id.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      << id;
  const std::string task = B::getAtksDI();
  // Six random characters plus the 13 digits of the corrected time stamp make 19.
  EXPECT_EQ(task.size(), 19u);
  EXPECT_EQ(task.substr(6), t);
  for (char ch : task.substr(0, 6)) EXPECT_NE(PramsUtils::kRandomAlphabet.find(ch), std::string_view::npos);
  std::set<std::string> ids;
  // The clock does not move during this loop, so the ids can differ only through their random
  // letters.
  for (int i = 0; i < 50; ++i) ids.insert(B::reqID());
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(PreLoginParams, NonceFlag) {
  // Repeated because the nonces are random: with the flag, positions 2 and 13 must match each
  // time, and without it they must differ each time, even where chance would have made them equal.
  for (int i = 0; i < 200; ++i) {
    const std::string with = PramsUtils::genNonce(true), without = PramsUtils::genNonce(false);
    ASSERT_EQ(with.size(), 16u);
    EXPECT_EQ(with[13], with[2]);
    EXPECT_NE(without[13], without[2]);
  }
}

TEST_F(PreLoginParams, AddressListAndItsSealedForm) {
  // Removes the cellular interface the fixture set up, so the first two checks see no address at
  // all. An empty list gives an empty text, not an encrypted one.
  interfaces->remove("pdp_ip0");
  EXPECT_EQ(B::vFAd(), "");
  EXPECT_EQ(B::getCryptedPipl(), "");
  interfaces->addAddress("pdp_ip0", "10.64.1.2");
  interfaces->addAddress("pdp_ip0", "fe80::1c2d");
  interfaces->addAddress("pdp_ip0", "2408:8000::7");
  // The link-local fe80 address is left out; the IPv4 and the other IPv6 address stay in the order
  // they were added, joined by a comma.
  EXPECT_EQ(B::vFAd(), "10.64.1.2,2408:8000::7");
  const std::string sealed = B::getCryptedPipl();
  auto plain = AES::decrypt(*platform::crypto::hexDecode(sealed), platform::settings::string("razotel_pipl_key"));
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "10.64.1.2,2408:8000::7");
  // A failing interface query gives the same empty list as having no addresses.
  interfaces->setFailing(true);
  EXPECT_EQ(B::vFAd(), "");
}

TEST_F(PreLoginParams, SealedSecretsAndSlots) {
  const std::string key16 = platform::settings::string("razotel_safe_code_aes_key");
  auto open = [&](const std::string& hex) {
    auto p = AES::decrypt(*platform::crypto::hexDecode(hex), key16);
    return std::string(p->begin(), p->end());
  };
  // Each secret is exchanged for a 32-character handle, and `getAtucd` later takes the handle in
  // place of the secret. Two secrets are stored to show that one does not overwrite the other.
  const std::string h1 = B::rdkfSR("secret one"), h2 = B::rdkfSR("secret two");
  EXPECT_EQ(h1.size(), 32u);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(B::rdkfSR(""), "");
  const std::string s1 = open(B::getAtucd(h1));
  EXPECT_EQ(s1.substr(0, 11), "secret one,");
  // Ten characters of secret, a comma and a 16-character nonce make 27, so the nonce starts at
  // index 11.
  EXPECT_EQ(s1.size(), 27u);
  EXPECT_NE(s1[11 + 13], s1[11 + 2]) << "no flag yet";
  EXPECT_EQ(open(B::getAtucd(h2)).substr(0, 11), "secret two,");
  // An unknown handle still gives a sealed text, but with an empty secret, so the plain text
  // begins with the comma.
  EXPECT_EQ(open(B::getAtucd("never issued")).substr(0, 1), ",");
  B::settopviewvi();
  const std::string flagged = open(B::getAtucd(h1));
  // Once the flag is set, nonces made from then on carry it as equal characters at positions 2 and
  // 13, here indices 13 and 24 of the opened text. The same handle showed different characters
  // before.
  EXPECT_EQ(flagged[11 + 13], flagged[11 + 2]);
  EXPECT_EQ(B::vexorgn(), "");
  B::sCMap("n1", "e1", "a1");
  EXPECT_EQ(B::vexorgn() + B::vexorgxt() + B::vexorgac(), "n1e1a1");
  EXPECT_EQ(B::vxapk().size(), 216u);
}

TEST_F(PreLoginParams, SignedRequestSerialisation) {
  EXPECT_EQ(B::serializeURL("https://h/p", platform::Value{{"a", "1"}, {"b", 2}}, "GET"), "https://h/p?a=1&b=2");
  // The address already has a query, so the parameters are joined with `&` and not a second `?`.
  // They go into the address for POST as well.
  EXPECT_EQ(B::serializeURL("https://h/p?x=0", platform::Value{{"a", "1"}}, "POST"), "https://h/p?x=0&a=1");
  auto request = B::requestNetData("https://h/p", platform::Value{{"k", "v"}}, true, "GET", "app-1", "secret-1");
  EXPECT_EQ(request.method, "GET");
  EXPECT_DOUBLE_EQ(request.timeoutInterval, 6);
  // Cuts the address down to the part after `?`, which is what the signature check takes.
  auto pairs = gw::verifySignedQuery(request.url.substr(request.url.find('?') + 1), "secret-1");
  ASSERT_TRUE(pairs) << request.url;
  // The parameters travel as a single `paras` value: the text `k=v` encrypted with the app secret,
  // so the secret serves both for this and for the signature.
  EXPECT_EQ(gw::field(*pairs, "paras"), VexorAPIEncryptorXXTEA::XXTEAEncryptStr(std::string_view("k=v"), std::string_view("secret-1")));
  EXPECT_FALSE(gw::verifySignedQuery(request.url.substr(request.url.find('?') + 1), "secret-2"));
}

}  // namespace
}  // namespace razotel
