// Known answers for the client's own cipher framings: AES fill rules and limits, the lenient hex reader,
// XXTEA, the local-log AES, RSA wrapping and the SubjectPublicKeyInfo reader.
#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/foundation/settings.h"
#include "platform/security/rsa.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorAPIEncryptorRSA.h"
#include "razotel_client/VexorAPIEncryptorXXTEA.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/Mod5.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"
#include "razotel_client/VexorCommLib/Xor.h"
#include "razotel_client/VexorOCAESCrypt.h"
#include "razotel_fixture.h"

namespace razotel {
namespace {

using platform::Bytes;
constexpr const char* kKey = "0123456789abcdef";

Bytes rawDecrypt(const Bytes& c, const std::string& iv) {
  return *platform::crypto::aesDecrypt(AES::block16(kKey), AES::block16(iv), c, platform::crypto::AesMode::cbc,
                                       platform::crypto::AesPadding::none);
}

TEST(AESFill, LengthsAndRoundTrip) {
  struct Case {
    std::size_t in, out;
  } cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}};
  for (auto c : cases) {
    Bytes data(c.in, 'x');
    auto cipher = AES::encrypt(data, kKey);
    ASSERT_TRUE(cipher) << c.in;
    EXPECT_EQ(cipher->size(), c.out) << c.in;
    // PKCS#7: the plaintext ends in n bytes of value n.
    Bytes plain = rawDecrypt(*cipher, fixed::aesIV());
    EXPECT_EQ(plain.back(), c.out - c.in);
    EXPECT_EQ(AES::decrypt(*cipher, kKey), data) << c.in;
  }
}

TEST(AESFill, LogVariantFillsWithZerosUnderItsOwnIV) {
  Bytes data(16, 'y');
  auto cipher = AES::logEncrypt(data, kKey);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);
  Bytes plain = rawDecrypt(*cipher, fixed::aesIVLog());
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), data);
  EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), Bytes(16, 0));
  EXPECT_NE(AES::encrypt(data, kKey), AES::logEncrypt(data, kKey));
  auto fifteen = AES::logEncrypt(Bytes(15, 'y'), kKey);
  EXPECT_EQ(rawDecrypt(*fifteen, fixed::aesIVLog()).back(), 0);
}

TEST(AESFill, InputLimits) {
  EXPECT_FALSE(AES::encrypt({}, kKey));
  EXPECT_FALSE(AES::logEncrypt({}, kKey));
  EXPECT_FALSE(AES::decrypt({}, kKey));
  Bytes max(AES::kMaxInput, 'a');
  ASSERT_EQ(max.size(), 2097151u);
  auto cipher = AES::encrypt(max, kKey);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), 2097152u);
  EXPECT_FALSE(AES::encrypt(Bytes(2097152, 'a'), kKey));
  EXPECT_FALSE(AES::decrypt(*cipher, kKey)) << "2,097,152 bytes are above the decryption limit too";
}

TEST(AESFill, LenientUnfillAndPartialBlocks) {
  for (std::uint8_t last : {std::uint8_t{0}, std::uint8_t{17}, std::uint8_t{0xFF}}) {
    Bytes block(16, 'z');
    block.back() = last;
    auto cipher = platform::crypto::aesEncrypt(AES::block16(kKey), AES::block16(fixed::aesIV()), block,
                                               platform::crypto::AesMode::cbc, platform::crypto::AesPadding::none);
    EXPECT_EQ(AES::decrypt(*cipher, kKey), block) << int(last);
  }
  // A last byte of 3 drops three bytes without looking at the other two.
  Bytes block(16, 'z');
  block.back() = 3;
  auto cipher = platform::crypto::aesEncrypt(AES::block16(kKey), AES::block16(fixed::aesIV()), block,
                                             platform::crypto::AesMode::cbc, platform::crypto::AesPadding::none);
  EXPECT_EQ(AES::decrypt(*cipher, kKey)->size(), 13u);
  // Not a whole number of blocks: no result (not a buffer of zeros).
  EXPECT_FALSE(AES::decrypt(Bytes(15, 1), kKey));
  EXPECT_FALSE(AES::decrypt(Bytes(33, 1), kKey));
}

TEST(LenientHex, Table) {
  struct Case {
    const char* hex;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"0aFf", {0x0A, 0xFF}},
      {"0AfF", {0x0A, 0xFF}},
      {"7g", {0x70}},        // second character no hex digit: high four bits only
      {"g7", {0x07}},        // first character no hex digit counts as 0
      {"abc", {0xAB, 0xC0}}, // a lone last character gives its high four bits
      {"zz", {0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VexorOCAESCrypt::dataForHexString(std::string_view(c.hex)), c.bytes) << c.hex;
    EXPECT_EQ(VexorAPIEncryptorXXTEA::dataForHexString(std::string_view(c.hex)), c.bytes) << c.hex;
  }
  EXPECT_FALSE(VexorOCAESCrypt::dataForHexString(static_cast<const std::string*>(nullptr)));
}

TEST(XXTEA, PublishedVectorAndTextFraming) {
  // Corrected Block TEA, all-zero key and two zero words: ab043705 808c5d57 (bytes as published).
  XXTEAWords v = {0, 0};
  const std::uint32_t zero[4] = {0, 0, 0, 0};
  VexorEncryptorXXTEA_raw_encrypt(v, zero);
  EXPECT_EQ(VexorEncryptorXXTEA_hex2hexstr(*VexorEncryptorXXTEA_toByteArray(v, false)), "ab043705808c5d57");

  XXTEAWords w = {0x01020304, 0x05060708};
  const std::uint32_t k[4] = {0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff};
  VexorEncryptorXXTEA_raw_encrypt(w, k);
  EXPECT_EQ(w, (XXTEAWords{0x961d49fc, 0x61ff12d6}));

  struct Case {
    const char* text;
    const char* key;
    const char* hex;
  } cases[] = {
      {"abc", "key", "1299d05423328302"},                  // 3 bytes: one word and the length word
      {"abcd", "0123456789abcdefXYZ", "4f899b071e20367b"}, // bytes past the 16th key byte ignored
      {"hello", "secret", "a07a100051915061c0f408fb"},     // 5 bytes: 24 digits
      {"appId=a1&x=中", "secret", "6d5397f87781861bc508f45e948e6a99eb62f9b0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VexorAPIEncryptorXXTEA::XXTEAEncryptStr(std::string_view(c.text), std::string_view(c.key)), c.hex)
        << c.text;
  }
  EXPECT_EQ(VexorAPIEncryptorXXTEA::XXTEAEncryptStr(std::string_view(""), std::string_view("k")), "");
  EXPECT_EQ(VexorAPIEncryptorXXTEA::XXTEAEncryptStr(std::string_view("x"), std::string_view("")), "");
  EXPECT_EQ(VexorAPIEncryptorXXTEA::XXTEAEncryptStr(nullptr, nullptr), "");
}

TEST(OCAESCrypt, LocalLogCipher) {
  auto hex = VexorOCAESCrypt::encrypt("[{\"a\":\"中\"}]", "IspmIURsLn6c06PA");
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_EQ(*hex, platform::crypto::hexEncodeUpper(*platform::crypto::hexDecode(*hex)));
  EXPECT_EQ(VexorOCAESCrypt::decrypt(*hex, "IspmIURsLn6c06PA"), "[{\"a\":\"中\"}]");
  EXPECT_EQ(VexorOCAESCrypt::decrypt(platform::crypto::hexEncode(*platform::crypto::hexDecode(*hex)),
                                     "IspmIURsLn6c06PA"),
            "[{\"a\":\"中\"}]")
      << "lower-case hex reads the same";
  EXPECT_FALSE(VexorOCAESCrypt::decrypt(*hex, "another key 1234"));
  // Plaintext that is not UTF-8 gives nothing.
  auto bad = VexorOCAESCrypt::AES128EncryptWithKey("k", VexorOCAESCrypt::Ivv(), Bytes{0xC3, 0x28});
  EXPECT_FALSE(VexorOCAESCrypt::decrypt(platform::crypto::hexEncodeUpper(*bad), "k"));
  EXPECT_FALSE(VexorOCAESCrypt::hex({}, true));
  EXPECT_EQ(VexorOCAESCrypt::hex({0xAB, 0x01}, true), "ab01");
  EXPECT_EQ(VexorOCAESCrypt::hex({0xAB, 0x01}, false), "AB01");
  EXPECT_LE(VexorOCAESCrypt::Ivv().size(), 7u);
}

TEST(Digests, MD5HmacAndScramble) {
  EXPECT_FALSE(Mod5::generateMod5(nullptr));
  EXPECT_EQ(platform::crypto::hexEncode(Mod5::generateMod5(Bytes{'a', 'b', 'c'})), "900150983cd24fb0d6963f7d28e17f72");
  const std::string key = "key", text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(VexorAPIParasUtil::hmacSha1WithKey(&key, &text), "DE7C9B85B8B78AA6BC8A7A36F70A90701C9DB4D9");
  EXPECT_EQ(VexorAPIParasUtil::hmacSha1WithKey(nullptr, &text), "");
  // The scramble routine is its own inverse under the 17-byte key.
  const std::string plain = "a text longer than seventeen bytes";
  std::string scrambled = Xor::getXorStr(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
  EXPECT_NE(scrambled, plain);
  EXPECT_EQ(Xor::getXorStr(reinterpret_cast<const std::uint8_t*>(scrambled.data()), scrambled.size()), plain);
}

class RSAWrapping : public testing::RazotelTest {};

TEST_F(RSAWrapping, KeyTextFormsAndBlocks) {
  auto priv = platform::security::RsaPrivateKey::generate(1024);
  ASSERT_TRUE(priv);
  const std::string b64 = priv->publicKey().spkiBase64();
  std::string broken;  // line breaks and tabs inside
  for (std::size_t i = 0; i < b64.size(); ++i) broken += (i % 40 == 39 ? std::string(1, b64[i]) + "\r\n\t" : std::string(1, b64[i]));
  for (const std::string& keyText : {b64, priv->publicKey().spkiPem(), broken}) {
    auto hex = VexorAPIEncryptorRSA::encryptString("0123456789ABCDEF", keyText);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 256u);
    auto plain = priv->decrypt(*platform::crypto::hexDecode(*hex));
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "0123456789ABCDEF");
  }
  // 117 bytes fit one block of a 1024-bit key; 118 take two.
  EXPECT_EQ(VexorAPIEncryptorRSA::encryptData(Bytes(117, 'a'), b64)->size(), 128u);
  EXPECT_EQ(VexorAPIEncryptorRSA::encryptData(Bytes(118, 'a'), b64)->size(), 256u);
  EXPECT_EQ(VexorAPIEncryptorRSA::encryptData(Bytes{}, b64), Bytes{});
  EXPECT_FALSE(VexorAPIEncryptorRSA::encryptString("x", ""));
  EXPECT_FALSE(VexorAPIEncryptorRSA::encryptString("x", "not a key"));
  // The configured gateway key is 216 characters of Base64 and imports.
  const std::string gateway = platform::settings::string("razotel_gateway_public_key");
  EXPECT_EQ(gateway.size(), 216u);
  EXPECT_TRUE(VexorAPIEncryptorRSA::addPublicKey(gateway));
}

TEST_F(RSAWrapping, EachKeyTextEncryptsWithItsOwnKey) {
  // Imports are kept per key text: more texts than are kept, back and forth, each time with its own key.
  std::vector<platform::security::RsaPrivateKey> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(*platform::security::RsaPrivateKey::generate(1024));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::size_t k = round == 0 ? i : keys.size() - 1 - i;
      auto hex = VexorAPIEncryptorRSA::encryptString("0123456789ABCDEF", keys[k].publicKey().spkiBase64());
      ASSERT_TRUE(hex) << k;
      auto plain = keys[k].decrypt(*platform::crypto::hexDecode(*hex));
      ASSERT_TRUE(plain) << k;
      EXPECT_EQ(std::string(plain->begin(), plain->end()), "0123456789ABCDEF") << k;
    }
  }
  EXPECT_FALSE(VexorAPIEncryptorRSA::encryptString("x", "not a key"));
}

// A key text goes through the keychain item once; the same text later gives the key of that import and leaves
// the item as the last import made it.
TEST_F(RSAWrapping, AKeyTextGoesThroughTheKeychainOnce) {
  auto a = platform::security::RsaPrivateKey::generate(1024), b = platform::security::RsaPrivateKey::generate(1024);
  ASSERT_TRUE(a && b);
  const std::string aText = a->publicKey().spkiBase64(), bText = b->publicKey().spkiBase64();
  const std::string tagText = VexorAPIEncryptorRSA::kKeyTag;
  const Bytes tag(tagText.begin(), tagText.end());
  auto& keychain = platform::security::Keychain::shared();
  ASSERT_TRUE(VexorAPIEncryptorRSA::addPublicKey(aText));
  const auto afterA = keychain.key(tag);
  ASSERT_TRUE(VexorAPIEncryptorRSA::addPublicKey(bText));
  const auto afterB = keychain.key(tag);
  ASSERT_TRUE(afterA && afterB);
  EXPECT_NE(afterA, afterB);
  auto hex = VexorAPIEncryptorRSA::encryptString("0123456789ABCDEF", aText);
  ASSERT_TRUE(hex);
  auto plain = a->decrypt(*platform::crypto::hexDecode(*hex));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "0123456789ABCDEF");
  EXPECT_EQ(keychain.key(tag), afterB);
}

TEST_F(RSAWrapping, StripPublicKeyHeaderChecksEveryLength) {
  // An EC key's SubjectPublicKeyInfo (prime256v1): another algorithm gives nothing.
  const std::string ec =
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEQ9kbfKTUjJ1IrqKBuS5oT6IcA7tbjeh4jn41tMwm4NHvAU7vdCpPcm+3MAsaIvdxKOFgQ9hsIx"
      "2T7AfQQUP4tQ==";
  EXPECT_FALSE(VexorAPIEncryptorRSA::encryptString("x", ec));
  auto der = platform::security::RsaPrivateKey::generate(1024)->publicKey().spkiDer();
  auto pkcs1 = VexorAPIEncryptorRSA::stripPublicKeyHeader(der);
  ASSERT_TRUE(pkcs1);
  EXPECT_EQ(*pkcs1, platform::security::RsaPublicKey::fromDer(der)->pkcs1Der());
  for (std::size_t cut = 0; cut < der.size(); ++cut) {
    EXPECT_FALSE(VexorAPIEncryptorRSA::stripPublicKeyHeader(Bytes(der.begin(), der.begin() + cut))) << cut;
  }
  Bytes longLength = der;
  longLength[1] = 0x84;  // a four-byte length that runs far past the buffer
  EXPECT_FALSE(VexorAPIEncryptorRSA::stripPublicKeyHeader(longLength));
  Bytes bitString = der;
  bitString[19] = 0xFF;  // the BIT STRING's length beyond the outer sequence
  EXPECT_FALSE(VexorAPIEncryptorRSA::stripPublicKeyHeader(bitString));
}

}  // namespace
}  // namespace razotel
