// The RSA encryption of bundles and statistics records: block sizes, the backend's view of a bundle,
// the keychain import, and key failures.
#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using platform::Value;
using tessel::ToolMethod;

// The client encrypts with the public key from the settings and the peer decrypts with its private
// key, so the tests can compare plain text on both sides.
class EncryptionTest : public tessel_test::TesselTest {};

// A one-member dictionary whose pretty JSON is exactly `bytes` long.
Value dictionaryOfJsonLength(std::size_t bytes) {
  // The overhead is the length of the same JSON with an empty value, and each 'x' adds one byte
  // because it needs no escape. With the pretty layout this is 14 bytes, so 117 takes 103 letters.
  // The requested length must not be below the overhead, or the unsigned subtraction wraps round.
  const std::size_t overhead = platform::json::writePretty(Value{{"k", ""}}).size();
  return Value{{"k", std::string(bytes - overhead, 'x')}};
}

TEST_F(EncryptionTest, ChunksOf117BytesGiveOneBlockEach) {
  // A 128-byte RSA block with PKCS#1 v1.5 padding has room for 128 - 11 = 117 bytes. The lengths
  // sit on both sides of each boundary: 234 bytes fill two blocks exactly, and 235 need a third,
  // giving 384 bytes of ciphertext.
  for (auto [jsonBytes, blocks] : {std::pair<std::size_t, std::size_t>{117, 1}, {118, 2}, {234, 2}, {235, 3}}) {
    const Value dict = dictionaryOfJsonLength(jsonBytes);
    ASSERT_EQ(platform::json::writePretty(dict).size(), jsonBytes);
    const auto encrypted = ToolMethod::encryptionParameter(dict);
    ASSERT_TRUE(encrypted.has_value());
    const auto cipher = platform::crypto::base64Decode(*encrypted);
    ASSERT_TRUE(cipher.has_value()) << "standard Base64 without line breaks";
    EXPECT_EQ(cipher->size(), 128 * blocks) << jsonBytes << " bytes of JSON";
    // Decrypting to the same text shows that the blocks are joined in order and that nothing is
    // lost at the cuts.
    EXPECT_EQ(peers::BackendPeer::decrypt(*encrypted), platform::json::writePretty(dict));
  }
}

TEST_F(EncryptionTest, LoginBundleDecryptsAtTheBackendWithEightMembersInOrder) {
  // Only these four values come from the caller; the application version and the device members
  // are filled in from the current profile.
  const auto encrypted = ToolMethod::getloginTokenEncryptType("RZ", "V1.2.7", "token-abc", "gw-auth");
  ASSERT_TRUE(encrypted.has_value());
  const auto plain = peers::BackendPeer::decrypt(*encrypted);
  ASSERT_TRUE(plain.has_value());
  EXPECT_GT(plain->size(), 117u) << "a bundle always takes more than one block";
  const auto bundle = platform::json::read(*plain);
  ASSERT_TRUE(bundle.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : bundle->items()) keys.push_back(k);
  // Compared as a list, so the members' order is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"sdkVersion", "appVersion", "deviceModel", "deviceSystem",
                                            "deviceSystemVersion", "operatorType", "token", "authCode"}));
  EXPECT_EQ((*bundle)["sdkVersion"], "V1.2.7");
  EXPECT_EQ((*bundle)["appVersion"], "1.0.0");
  EXPECT_EQ((*bundle)["deviceModel"], "iPhone 13 Pro");
  EXPECT_EQ((*bundle)["deviceSystem"], "iOS");
  EXPECT_EQ((*bundle)["deviceSystemVersion"], "15.0");
  EXPECT_EQ((*bundle)["operatorType"], "RZ");
  EXPECT_EQ((*bundle)["token"], "token-abc");
  EXPECT_EQ((*bundle)["authCode"], "gw-auth");
  // Parsing discards the layout, so the pretty form has to be checked on the raw text.
  EXPECT_NE(plain->find("\n  \"token\" : "), std::string::npos) << "pretty JSON";
}

TEST_F(EncryptionTest, VerificationBundleAndMissingValues) {
  // GetDeviceMsg reports an empty short version as no value. The bundle must still keep the
  // member, as an empty text, and not drop it or fail.
  platform::device::update([](platform::device::Profile& p) { p.appShortVersion = ""; });
  const auto encrypted = ToolMethod::getVerificationPhoneEncryptType("PJ", "V1.2.7", "access-1", "13800000000");
  ASSERT_TRUE(encrypted.has_value());
  // A failed decryption becomes an empty text, which is not valid JSON, so the test stops at the
  // assertion below instead of dereferencing a missing value.
  const auto bundle = platform::json::read(peers::BackendPeer::decrypt(*encrypted).value_or(""));
  ASSERT_TRUE(bundle.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : bundle->items()) keys.push_back(k);
  // The first six members are those of the login bundle; the last two carry the access code and
  // the phone number in place of token and authCode.
  EXPECT_EQ(keys, (std::vector<std::string>{"sdkVersion", "appVersion", "deviceModel", "deviceSystem",
                                            "deviceSystemVersion", "operatorType", "accessCode", "phone"}));
  EXPECT_EQ((*bundle)["appVersion"], "") << "a host without a short version still gets its bundle";
  EXPECT_EQ((*bundle)["accessCode"], "access-1");
  EXPECT_EQ((*bundle)["phone"], "13800000000");
}

TEST_F(EncryptionTest, KeyIsImportedThroughTheKeychainEachTime) {
  const std::string tag = tessel::kBackendKeyTag;
  const platform::Bytes tagBytes(tag.begin(), tag.end());
  // Three bytes cannot form an RSA key, so encryption would not work if an item already present
  // under the tag were reused.
  platform::security::Keychain::shared().addKey(tagBytes, platform::Bytes{1, 2, 3});  // a stale item
  ASSERT_TRUE(ToolMethod::encryptionParameter(Value{{"a", "b"}}).has_value());
  const auto stored = platform::security::Keychain::shared().key(tagBytes);
  ASSERT_TRUE(stored.has_value());
  const auto key = platform::security::RsaPublicKey::fromPem(platform::settings::string(tessel::kBackendPublicKeySetting));
  ASSERT_TRUE(key.has_value());
  // The keychain item holds the bare PKCS#1 key, not the text of the setting, so the expected
  // bytes are derived by parsing that setting.
  EXPECT_EQ(*stored, key->pkcs1Der()) << "the stale item was replaced by the backend key";
}

TEST_F(EncryptionTest, AChangedBackendKeyIsUsedFromTheNextBundleOn) {
  const std::string base = platform::settings::string(tessel::kBackendPublicKeySetting);
  const auto other = platform::security::RsaPrivateKey::generate(1024);
  ASSERT_TRUE(other.has_value());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ToolMethod::encryptionParameter(Value{{"n", round}}).has_value());
    platform::settings::set(tessel::kBackendPublicKeySetting, other->publicKey().spkiBase64());
    const auto mine = ToolMethod::encryptionParameter(Value{{"n", round}});
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(ToolMethod::decryptionMobileNumber(*mine, other->pkcs8Pem()),
              platform::json::writePretty(Value{{"n", round}}));
    platform::settings::set(tessel::kBackendPublicKeySetting, base);
    const auto theirs = ToolMethod::encryptionParameter(Value{{"n", round}});
    ASSERT_TRUE(theirs.has_value());
    EXPECT_TRUE(peers::BackendPeer::decrypt(*theirs).has_value());
    EXPECT_FALSE(ToolMethod::decryptionMobileNumber(*theirs, other->pkcs8Pem()).has_value());
  }
}

TEST_F(EncryptionTest, BadKeyGivesNothingAndLogsTheStatus) {
  const std::string base = platform::settings::string(tessel::kBackendPublicKeySetting);
  // PEM markers and white space are accepted around the same key.
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // Each line break is followed by a tab and a blank, so several kinds of white space have to be
  // skipped inside the key. The last piece may be shorter than 64 characters.
  for (std::size_t i = 0; i < base.size(); i += 64) pem += base.substr(i, 64) + "\n\t ";
  pem += "-----END PUBLIC KEY-----\n";
  platform::settings::set(tessel::kBackendPublicKeySetting, pem);
  EXPECT_TRUE(ToolMethod::encryptionParameter(Value{{"a", "b"}}).has_value());

  // The setting is read on each call, so the unusable key takes effect at once. The failure passes
  // through the bundle function as no value, and the plain text is not returned in its place.
  platform::settings::set(tessel::kBackendPublicKeySetting, "not a key");
  EXPECT_FALSE(ToolMethod::encryptionParameter(Value{{"a", "b"}}).has_value());
  EXPECT_FALSE(ToolMethod::getloginTokenEncryptType("KV", "V1.2.7", "t", "").has_value());
  EXPECT_TRUE(console_.contains("SecKeyEncrypt fail. Error Code: "));
}

TEST_F(EncryptionTest, DecryptionWithACallersPrivateKey) {
  const auto encrypted = ToolMethod::encryptionParameter(Value{{"number", "138****0000"}});
  ASSERT_TRUE(encrypted.has_value());
  const auto plain = ToolMethod::decryptionMobileNumber(*encrypted, peers::BackendPeer::privateKeyPem());
  EXPECT_EQ(plain, platform::json::writePretty(Value{{"number", "138****0000"}}));
  // The second key has the same size, so the block length still fits and the refusal comes from
  // the key not matching. Empty input likewise gives no value, not an empty text.
  const auto other = platform::security::RsaPrivateKey::generate(1024);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(ToolMethod::decryptionMobileNumber(*encrypted, other->pkcs8Pem()).has_value());
  EXPECT_FALSE(ToolMethod::decryptionMobileNumber("", peers::BackendPeer::privateKeyPem()).has_value());
}

}  // namespace
