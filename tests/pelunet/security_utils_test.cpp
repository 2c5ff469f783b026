// The client's cipher and signing routines: the signature's order and skip rules, the response-key unwrap
// that requires the type-1 structure, AES key sizes, the request key and both public-key forms.
#include <gtest/gtest.h>

#include <set>

#include "pelunet_client/MIBEHandler.h"
#include "pelunet_client/MIBESecurityUtils.h"
#include "pelunet_fixture.h"
#include "platform/crypto/crypto.h"

namespace pelunet::testing {
namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

TEST(Signature, SortedPairsWithSkipsAndDigitRuns) {
  const Params params = {{"sign", "old"},       {"paramsKey", "a%2Bb%2B"}, {"params", "p+/="}, {"_x", "1"},
                         {"file", "f"},         {"compatible", "1"},       {"empty", ""},      {"apiKey", "K"},
                         {"k10", "ten"},        {"k2", "two"}};
  const std::string text = "K/ios/netm/v1.0/qc?apiKey=K&compatible=1&k2=two&k10=ten&params=p+/=&paramsKey=a+b+";
  EXPECT_EQ(MIBESecurityUtils::signtobq("K/ios/netm/v1.0/qc", params, false), crypto::hexEncode(crypto::md5(text)));
  EXPECT_EQ(MIBESecurityUtils::signtobq("K/ios/netm/v1.0/qc", params, true), crypto::hexEncode(crypto::sha256(text)));
  EXPECT_EQ(MIBESecurityUtils::signtobq("", params, false), "");
  EXPECT_EQ(MIBESecurityUtils::signtobq("p", {}, false), "");
  EXPECT_EQ(MIBESecurityUtils::getOrderKeys111({{"b", ""}, {"a10", ""}, {"a9", ""}, {"B", ""}, {"a09x", ""}}),
            (std::vector<std::string>{"B", "a9", "a09x", "a10", "b"}));
  // Leading zeros count on either side of the comparison: 007 is 7, so before 8.
  EXPECT_EQ(MIBESecurityUtils::getOrderKeys111({{"a007", ""}, {"a8", ""}}), (std::vector<std::string>{"a007", "a8"}));
  EXPECT_EQ(MIBESecurityUtils::getOrderKeys111({{"a8", ""}, {"a007", ""}}), (std::vector<std::string>{"a007", "a8"}));
}

TEST(ResponseKey, UnwrapRequiresTheType1Structure) {
  const auto& key = testGatewayKey();
  const std::string pub = key.publicKey().spkiBase64();
  const std::size_t size = key.sizeInBytes();
  // 00 01 FF x n 00 message, under the private-key operation.
  auto seal = [&](std::size_t ffCount, std::uint8_t marker, const std::string& message) {
    Bytes block(size, 0x5A);
    block[0] = 0x00;
    block[1] = marker;
    std::fill(block.begin() + 2, block.begin() + 2 + static_cast<std::ptrdiff_t>(ffCount), 0xFF);
    block[2 + ffCount] = 0x00;
    std::copy(message.begin(), message.end(), block.begin() + 3 + static_cast<std::ptrdiff_t>(ffCount));
    block.resize(3 + ffCount + message.size());
    // With a 128-byte block and the 16-character message, the block is 27 bytes long after the
    // resize, so 101 more FF go in behind the marker and the run is 109 long. ffCount sets only
    // the starting run.
    block.insert(block.begin() + 2, size - block.size(), 0xFF);  // pad to the block size with more FF
    return crypto::base64Encode(*key.rawPrivate(block));
  };
  const std::string message = "abcdefgh12345678";
  EXPECT_EQ(MIBESecurityUtils::SDR(seal(8, 0x01, message), pub), message);
  EXPECT_EQ(MIBESecurityUtils::SDR(seal(8, 0x02, message), pub), "") << "type 2 is no signature block";
  // A message with a zero byte is taken up to it.
  EXPECT_EQ(MIBESecurityUtils::SDR(seal(8, 0x01, std::string("ab\0cd", 5)), pub), "ab");
  // Fewer than eight FF bytes: a block of any other shape is refused.
  Bytes shortPad(size, 0x41);
  // Four FF bytes at indexes 2 to 5, then the zero: marker and separator are right, so the refusal
  // comes from the short run. The leading zero keeps the number below the modulus, as the raw
  // private operation needs.
  shortPad[0] = 0x00;
  shortPad[1] = 0x01;
  for (int i = 2; i < 6; ++i) shortPad[i] = 0xFF;
  shortPad[6] = 0x00;
  EXPECT_EQ(MIBESecurityUtils::SDR(crypto::base64Encode(*key.rawPrivate(shortPad)), pub), "");
  Bytes noPad(size, 0x41);
  noPad[0] = 0x00;
  EXPECT_EQ(MIBESecurityUtils::SDR(crypto::base64Encode(*key.rawPrivate(noPad)), pub), "");
  EXPECT_EQ(MIBESecurityUtils::SDR("", pub), "");
  EXPECT_EQ(MIBESecurityUtils::SDR(seal(8, 0x01, message), ""), "");
}

TEST(Aes, EcbWithTextKeysOfTheThreeSizes) {
  for (const char* k : {"0123456789abcdef", "0123456789abcdef01234567", "0123456789abcdef0123456789abcdef"}) {
    const std::string sealed = MIBESecurityUtils::SEA("payload 支付", k);
    EXPECT_FALSE(sealed.empty()) << k;
    EXPECT_EQ(MIBESecurityUtils::SDA(sealed, k), "payload 支付") << k;
  }
  EXPECT_EQ(MIBESecurityUtils::SEA("payload", "short"), "");
  EXPECT_EQ(MIBESecurityUtils::SEA("", "0123456789abcdef"), "");  // nothing to seal: no padding block either
  EXPECT_EQ(MIBESecurityUtils::SDA("not base64!", "0123456789abcdef"), "");
  EXPECT_EQ(MIBESecurityUtils::SDA(MIBESecurityUtils::SEA("x", "0123456789abcdef"), "fedcba9876543210"), "");
  EXPECT_EQ(MIBESecurityUtils::SEM(""), "");
  EXPECT_EQ(MIBESecurityUtils::SEM("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(RequestKey, SixteenCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string k = MIBEHandler::GAK();
    ASSERT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    seen.insert(k);
  }
  // 62 characters in 16 places give about 4.8e28 keys, so a repeat within 200 uniform draws would
  // point to a broken random source.
  EXPECT_EQ(seen.size(), 200u);
}

class PublicKeyForms : public PelunetTest {};

TEST_F(PublicKeyForms, BarePkcs1AndSpkiOnBothSidesOfVersion10) {
  const auto& key = testGatewayKey();
  const std::string spki = key.publicKey().spkiBase64();
  const std::string pkcs1 = crypto::base64Encode(key.publicKey().pkcs1Der());
  for (const char* version : {"16.4", "9.3"}) {
    auto profile = platform::device::current();
    profile.systemVersion = version;
    platform::device::setCurrent(profile);
    SCOPED_TRACE(version);
    auto fromSpki = MIBESecurityUtils::SER("0123456789abcdef", spki);
    // A 128-byte RSA block becomes 172 base64 characters: 42 full groups of three bytes and a
    // padded one.
    ASSERT_EQ(fromSpki.size(), 172u);
    auto plain = key.decrypt(*crypto::base64Decode(fromSpki));
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "0123456789abcdef");
    // A bare PKCS#1 key is taken directly from version 10 on; before that only the wrapped form works.
    EXPECT_EQ(MIBESecurityUtils::SER("0123456789abcdef", pkcs1).empty(), std::string(version) == "9.3");
  }
  EXPECT_TRUE(platform::security::Keychain::shared().key(
      Bytes(std::string_view(MIBESecurityUtils::kKeyTag).begin(), std::string_view(MIBESecurityUtils::kKeyTag).end())));
}

// Registration prepares the stored pair in the background: the fallback key wrapped with the public key,
// under the first 13 characters of the key's MD5; nothing without a fallback key.
TEST_F(PublicKeyForms, RegistrationPreparesTheFallbackPair) {
  const std::string spki = peer->publicKeyBase64();
  const std::string entry = MIBEHandler::fallbackPairKey(spki);
  EXPECT_EQ(entry, MIBESecurityUtils::SEM(spki).substr(0, 13));
  EXPECT_FALSE(platform::UserDefaults::standard().has(entry)) << "no fallback key set: nothing prepared";
  platform::settings::set("pelunet_fallback_aes_key", "Fb0123456789abcd");
  MIBOAuthManager::getInstance().init(kApiKey, spki);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!platform::UserDefaults::standard().has(entry) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto wrapped = crypto::base64Decode(platform::UserDefaults::standard().string(entry));
  ASSERT_TRUE(wrapped);
  auto plain = testGatewayKey().decrypt(*wrapped);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "Fb0123456789abcd");
}

// A request key that cannot be wrapped (a bare PKCS#1 key before version 10) falls back to the stored pair
// once: the gateway gets the fallback key, and the entry is gone; the next such request sends nothing.
TEST_F(PublicKeyForms, TheStoredFallbackPairServesOnce) {
  const std::string fallback = "Fb0123456789abcd";
  platform::settings::set("pelunet_fallback_aes_key", fallback);
  const auto& key = testGatewayKey();
  const std::string pkcs1 = crypto::base64Encode(key.publicKey().pkcs1Der());
  auto profile = platform::device::current();
  profile.systemVersion = "9.3";
  platform::device::setCurrent(profile);
  MIBOAuthManager::getInstance().init(kApiKey, pkcs1);
  const std::string entry = MIBEHandler::fallbackPairKey(pkcs1);
  ASSERT_EQ(entry.size(), 13u);
  platform::UserDefaults::standard().set(entry, MIBESecurityUtils::SER(fallback, key.publicKey().spkiBase64()));

  auto got = login();
  ASSERT_TRUE(got);
  ASSERT_EQ(peer->requestCount(), 1u);
  const auto seen = peer->requests()[0];
  EXPECT_EQ(seen.requestKey, fallback);
  EXPECT_TRUE(seen.opened);
  EXPECT_FALSE(platform::UserDefaults::standard().has(entry)) << "the stored pair serves once";
  // The answer's key cannot be unwrapped with a key this system cannot read either.
  EXPECT_EQ((*got)["resultCode"], kDecryptionFailed) << got->dump();

  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kKeyMissing) << got->dump();
  EXPECT_EQ(peer->requestCount(), 1u);

  // A fallback key of no AES size: the payload cannot be sealed, and the gateway gets the marker instead.
  const std::string odd = "Fb01234567";
  platform::settings::set("pelunet_fallback_aes_key", odd);
  platform::UserDefaults::standard().set(entry, MIBESecurityUtils::SER(odd, key.publicKey().spkiBase64()));
  ASSERT_TRUE(login());
  ASSERT_EQ(peer->requestCount(), 2u);
  EXPECT_EQ(peer->requests()[1].requestKey, odd);
  EXPECT_NE(peer->requests()[1].request.query.find("&params=exception&"), std::string::npos)
      << peer->requests()[1].request.query;
}

}  // namespace
}  // namespace pelunet::testing
