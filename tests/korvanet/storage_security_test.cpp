// The Korvanet store (persistent, memory, the scrip record in the keychain), the scrip's expiry and cache
// rules, and the security routines.
#include <gtest/gtest.h>

#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFServiceBusiness.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "tests/korvanet/korvanet_fixture.h"

namespace korvanet {
namespace {

using platform::Bytes;
using platform::Value;

// Checks the client's store and the rules built on it, then the crypto helpers. The storage tests
// write through KQFSDKStorage and read back either through it or straight from the user defaults
// and keychain underneath, with reloads standing in for a restart. The expiry and cache tests pin
// the clock first, because the results depend on the milliseconds left. The crypto tests need no
// fixture: they compare with known values, round trips or the platform's own routines.
class StorageTest : public testing::KorvanetTest {};

// Builds a full record whose expiry is text in epoch milliseconds. Passing "1" gives an expiry
// long past, which is enough for tests that only store, read or delete the record.
Value scripRecord(const std::string& expiresAtMs, const std::string& operatorType = "1") {
  return Value{{"phonescrip", "SCRIP-1"},       {"phonescripED", expiresAtMs}, {"securityPhone", "138****0000"},
               {"operatortype", operatorType}, {"operatorName", "中国Korvanet"}, {"scripExpiresIn", "3600"}};
}

TEST_F(StorageTest, PersistentValuesSurviveARestartAndAreReadOnlyAsTheirClass) {
  KQFSDKStorage::setPersistentObject("device-id", kKQFUniqueIdKey);
  KQFSDKStorage::setPersistentObject(scripRecord("1"), kKQFScripKey);
  // The two values live in different places, the id in the user defaults and the scrip record in
  // the keychain, so both are reloaded before the reads.
  platform::UserDefaults::reloadFromDisk();
  platform::security::Keychain::shared().reload();
  EXPECT_EQ(KQFSDKStorage::persistentObjectWithKey(kKQFUniqueIdKey, kKQFClassString), "device-id");
  EXPECT_EQ(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary)["phonescrip"], "SCRIP-1");
  // Another class reads nothing, and deleting under another class leaves the value.
  EXPECT_TRUE(KQFSDKStorage::persistentObjectWithKey(kKQFUniqueIdKey, kKQFClassDictionary).is_null());
  // The refused deletion has to come before the accepted one: the read after it shows the value
  // intact, and only then does the matching class remove it.
  EXPECT_FALSE(KQFSDKStorage::deletePersistentObjectWithKey(kKQFUniqueIdKey, kKQFClassDictionary));
  EXPECT_EQ(KQFSDKStorage::persistentObjectWithKey(kKQFUniqueIdKey, kKQFClassString), "device-id");
  EXPECT_TRUE(KQFSDKStorage::deletePersistentObjectWithKey(kKQFUniqueIdKey, kKQFClassString));
  EXPECT_TRUE(KQFSDKStorage::persistentObjectWithKey(kKQFUniqueIdKey, kKQFClassString).is_null());
  // Nothing to archive stores nothing.
  KQFSDKStorage::setPersistentObject(nullptr, "com.korv.other");
  EXPECT_TRUE(KQFSDKStorage::persistentObjectWithKey("com.korv.other", kKQFClassString).is_null());
}

TEST_F(StorageTest, TheScripRecordIsAKeychainItemNotAUserDefaultsDomain) {
  KQFSDKStorage::setPersistentObject(scripRecord("1"), kKQFScripKey);
  EXPECT_TRUE(platform::UserDefaults::standard().persistentDomain(kKQFScripKey).is_null());
  // The key serves as both arguments of the keychain lookup, so the item is found without going
  // through KQFSDKStorage.
  EXPECT_TRUE(platform::security::Keychain::shared().password(kKQFScripKey, kKQFScripKey).has_value());
}

TEST_F(StorageTest, MemoryValuesKeepTheirValueUntilDeleted) {
  KQFSDKStorage::setMemoryObject("app-1", kKQFMemoryAppIdKey);
  KQFSDKStorage::setMemoryObject(nullptr, kKQFMemoryAppIdKey);  // nil leaves the earlier value
  EXPECT_EQ(KQFSDKStorage::memoryObjectWithKey(kKQFMemoryAppIdKey), "app-1");
  EXPECT_TRUE(KQFSDKStorage::deleteMemoryObjectWithKey(kKQFMemoryAppIdKey));
  // The result tells whether something was removed, so a second deletion of the same key answers
  // false.
  EXPECT_FALSE(KQFSDKStorage::deleteMemoryObjectWithKey(kKQFMemoryAppIdKey));
  KQFSDKStorage::setMemoryObject(8000, kKQFMemoryTimeOutKey);
  platform::UserDefaults::reloadFromDisk();  // a restart forgets the memory domain
  EXPECT_TRUE(KQFSDKStorage::memoryObjectWithKey(kKQFMemoryTimeOutKey).is_null());
}

TEST_F(StorageTest, ScripExpiryHasATwoMinuteMargin) {
  platform::date::setNow(1700000000.0);
  const double nowMs = 1700000000.0 * 1000;
  // A scrip needs at least 120000 ms left to count as valid: 119999 is already expired, 120000 is
  // not.
  EXPECT_TRUE(KQFBusiness::isPhonescripExpired(std::to_string(static_cast<long long>(nowMs + 119999))));
  EXPECT_FALSE(KQFBusiness::isPhonescripExpired(std::to_string(static_cast<long long>(nowMs + 120000))));
  // The expiry may be a number as well as text, and the same boundary holds for both.
  EXPECT_FALSE(KQFBusiness::isPhonescripExpired(Value(nowMs + 120000)));
  // A missing or unreadable expiry counts as expired, so a damaged record is not taken as usable.
  EXPECT_TRUE(KQFBusiness::isPhonescripExpired(nullptr));
  EXPECT_TRUE(KQFBusiness::isPhonescripExpired("not a number"));
  // The expiry is now in milliseconds plus the validity in seconds times 1000: 1700000000000 +
  // 3600 * 1000 = 1700003600000.
  EXPECT_EQ(KQFBusiness::phonescripEDWithScripExpiresIn("3600"), "1700003600000");
  EXPECT_EQ(KQFBusiness::phonescripEDWithScripExpiresIn(Value(60)), "1700000060000");
  // A validity that is neither text nor a number adds zero, which gives the present moment and so,
  // under the margin, an expired scrip.
  EXPECT_EQ(KQFBusiness::phonescripEDWithScripExpiresIn(Value::array()), "1700000000000");
}

TEST_F(StorageTest, CacheLookupAnswersOnlyAValidRecordOfTheSameOperator) {
  platform::date::setNow(1700000000.0);
  // 120 seconds puts the expiry at 1700000120000, exactly on the margin, so the first lookup still
  // hits and one more millisecond is enough to miss.
  KQFSDKStorage::setPersistentObject(scripRecord(KQFBusiness::phonescripEDWithScripExpiresIn("120")), kKQFScripKey);
  Value hit = KQFBusiness::phoneScripCacheWithOperatorType("1");
  // The hit is not the stored record: phonescripED and operatorName are left out, a result code
  // and description are added, and "notExpire" replaces the stored "3600". Comparing the whole
  // value also catches extra keys.
  EXPECT_EQ(hit, (Value{{"resultCode", "103000"},
                        {"desc", "success"},
                        {"phonescrip", "SCRIP-1"},
                        {"securityPhone", "138****0000"},
                        {"operatortype", "1"},
                        {"scripExpiresIn", "notExpire"}}));
  // A miss is an empty value, here because the cached record belongs to operator "1".
  EXPECT_TRUE(KQFBusiness::phoneScripCacheWithOperatorType("2").empty());
  platform::date::setNow(1700000000.001);  // now less than 120000 ms left
  EXPECT_TRUE(KQFBusiness::phoneScripCacheWithOperatorType("1").empty());
  // The lookup never deletes.
  EXPECT_FALSE(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary).is_null());
}

TEST_F(StorageTest, DeletingTheScripClearsBothDomains) {
  KQFSDKStorage::setPersistentObject(scripRecord("1"), kKQFScripKey);
  // Both copies are written first, so a deletion that reached only one of them would fail below.
  KQFSDKStorage::setMemoryObject(scripRecord("1"), kKQFScripKey);
  KQFBusiness::deleteScripFromAllDomains();
  EXPECT_TRUE(KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary).is_null());
  EXPECT_TRUE(KQFSDKStorage::memoryObjectWithKey(kKQFScripKey).is_null());
  // Asks the keychain itself, so the record must be gone there and not merely unreadable through
  // the store.
  EXPECT_FALSE(platform::security::Keychain::shared().password(kKQFScripKey, kKQFScripKey).has_value());
}

TEST(SecureTest, RandomIdsAreHexOfTheAskedLengthAndDiffer) {
  // Lengths 1 and 16 are honoured, while zero, a negative length and 40 all give 32 digits.
  for (auto [asked, expected] : {std::pair{0, 32}, {16, 16}, {40, 32}, {-3, 32}, {1, 1}}) {
    std::string id = KQFSDKSecure::randomIdWithLength(asked);
    EXPECT_EQ(id.size(), static_cast<std::size_t>(expected)) << asked;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(KQFSDKSecure::randomIdWithLength(0), KQFSDKSecure::randomIdWithLength(0));
}

TEST(SecureTest, HexBase64AndDigest) {
  EXPECT_EQ(KQFSDKSecure::hexStringFromData({0x0a, 0xff}, false), "0aff");
  EXPECT_EQ(KQFSDKSecure::hexStringFromData({0x0a, 0xff}, true), "0AFF");
  // Digits of either case decode. Empty text and a non-hex digit give no value at all, rather than
  // empty bytes.
  EXPECT_EQ(KQFSDKSecure::hexToData("0aFF"), (Bytes{0x0a, 0xff}));
  EXPECT_FALSE(KQFSDKSecure::hexToData("").has_value());
  EXPECT_FALSE(KQFSDKSecure::hexToData("0g").has_value());
  EXPECT_EQ(KQFSDKSecure::hexStringFromData(KQFSDKSecure::md5SignatureWithString("abc"), false),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(KQFSDKSecure::md5SignatureWithString(std::nullopt).empty());
  EXPECT_EQ(KQFSDKSecure::base64StringFromData({'h', 'i'}), "aGk=");
  // A line break inside the base64 text is skipped, so wrapped input decodes like "aGk=".
  EXPECT_EQ(KQFSDKSecure::base64DataFromString("aG\nk="), (Bytes{'h', 'i'}));
  EXPECT_FALSE(KQFSDKSecure::base64DataFromString("").has_value());
}

TEST(SecureTest, AesRoundTripsAndRefusesAnotherKeyOrNonBase64) {
  // Sixteen characters, used directly as the 16 key bytes that AES-128 takes.
  const std::string key = "0123456789abcdef";
  std::string cipher = KQFSDKSecure::AESCryptoWithString("{\"phone\":\"中文\"}", key, KQFSDKSecure::kEncrypt);
  ASSERT_FALSE(cipher.empty());
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString(cipher, key, KQFSDKSecure::kDecrypt), "{\"phone\":\"中文\"}");
  // Each failure below comes back as an empty string: another key, text that is not base64, no
  // input, or no key. Callers must test for empty text, since there is no separate error.
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString(cipher, "fedcba9876543210", KQFSDKSecure::kDecrypt), "");
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString("%%%%", key, KQFSDKSecure::kDecrypt), "");
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString(std::nullopt, key, KQFSDKSecure::kEncrypt), "");
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString("x", std::nullopt, KQFSDKSecure::kEncrypt), "");
  // The cipher is AES-128-CBC with PKCS#7 and the configured IV (all zero in development).
  auto expected = platform::crypto::aesEncrypt(Bytes(key.begin(), key.end()), Bytes(16, 0), Bytes{'a'});
  // One byte is padded to a full 16-byte block, and the helper's output must equal the base64 of
  // the platform's cipher bytes exactly.
  EXPECT_EQ(KQFSDKSecure::AESCryptoWithString("a", key, KQFSDKSecure::kEncrypt), platform::crypto::base64Encode(*expected));
}

TEST(SecureTest, RsaKeyFromTheConfiguredCertificateEncryptsForTheGateway) {
  auto key = KQFSDKSecure::rsaPublicKeyFromKeyString(platform::settings::string("korvanet_rsa_public_cert_hex"));
  ASSERT_TRUE(key.has_value());
  // 128 bytes is a 1024-bit modulus. An RSA ciphertext is as long as the modulus, hence the same
  // size for the 16-character input below.
  EXPECT_EQ(key->sizeInBytes(), 128u);
  auto cipher = KQFSDKSecure::rsaEncryptString("0123456789abcdef", key);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->size(), 128u);
  // The gateway's private half (a development key under peers/) reads it back.
  std::string pem = platform::files::readText(std::string(TESSEL_SOURCE_ROOT) + "/peers/korvanet/dev_gateway_private_key.pem")
                        .value_or("");
  auto gateway = platform::security::RsaPrivateKey::fromPem(pem);
  ASSERT_TRUE(gateway.has_value());
  // Decrypting is the real check here: it shows that the configured certificate and the gateway's
  // private key form a pair.
  auto plain = gateway->decrypt(*cipher);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "0123456789abcdef");
  EXPECT_FALSE(KQFSDKSecure::rsaEncryptString("x", std::nullopt).has_value());
  // PKCS#1 v1.5 padding takes at least 11 bytes, leaving 128 - 11 = 117 for the text, so 118 is
  // the first length that does not fit.
  EXPECT_FALSE(KQFSDKSecure::rsaEncryptString(std::string(118, 'x'), key).has_value());  // over one block
  // "00ff" is valid hex but no certificate, so the refusal comes after the hex decoding.
  EXPECT_FALSE(KQFSDKSecure::rsaPublicKeyFromKeyString("00ff").has_value());
}

// The certificate's key is parsed once per text: the same text gives the key already parsed, and a changed
// setting (another certificate) its own key, which the old one's private half can't open.
TEST(SecureTest, TheCertificateKeyIsParsedOncePerText) {
  const std::string configured = platform::settings::string("korvanet_rsa_public_cert_hex");
  const std::string other = peers::korvanet::testGatewayCertificate().certHex;
  ASSERT_NE(configured, other);
  auto first = KQFSDKSecure::rsaPublicKeyFromKeyString(configured);
  auto again = KQFSDKSecure::rsaPublicKeyFromKeyString(configured);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->native(), again->native()) << "the same certificate was parsed again";
  auto changed = KQFSDKSecure::rsaPublicKeyFromKeyString(other);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->native(), first->native());
  EXPECT_EQ(changed->spkiDer(), platform::security::RsaPublicKey::fromCertificate(*KQFSDKSecure::hexToData(other))->spkiDer());
  EXPECT_NE(changed->spkiDer(), first->spkiDer());
  auto back = KQFSDKSecure::rsaPublicKeyFromKeyString(configured);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->spkiDer(), first->spkiDer());
}

}  // namespace
}  // namespace korvanet
