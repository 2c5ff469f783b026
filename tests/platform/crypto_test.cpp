// Known-answer tests of the crypto toolbox, and its refusals of malformed input.
#include "platform/crypto/crypto.h"

#include <numeric>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

// A mistyped vector makes value() throw, which fails the test at once instead of comparing against
// empty bytes.
Bytes hex(std::string_view text) { return hexDecode(text).value(); }
Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Digest, Md5Rfc1321Suite) {
  // The last two inputs, 62 and 80 bytes, do not fit in one 64-byte block together with the
  // padding byte and the 8-byte length, so they exercise the multi-block path.
  struct Case { const char* input; const char* md5; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // The text and the Bytes overloads must agree, so both are held to the same digest.
    EXPECT_EQ(hexEncode(md5(std::string_view(c.input))), c.md5) << c.input;
    EXPECT_EQ(hexEncode(md5(text(c.input))), c.md5) << c.input;
  }
}

TEST(Digest, Sha1AndSha256) {
  // The third message is 56 bytes long: with the 0x80 byte and the 8-byte length it needs 65, one
  // more than a block holds, so the padding spills into a second block.
  struct Case { const char* input; const char* sha1; const char* sha256; } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    // SHA-1 is fed through the text overload and SHA-256 through the Bytes one.
    EXPECT_EQ(hexEncode(sha1(std::string_view(c.input))), c.sha1) << c.input;
    EXPECT_EQ(hexEncode(sha256(text(c.input))), c.sha256) << c.input;
  }
}

TEST(Hmac, Sha1Rfc2202) {
  const Bytes key4 = hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
  // The 80-byte keys are longer than the 64-byte block, so HMAC must first hash them down to 20
  // bytes. The case named for truncation still compares the whole 20-byte MAC, as hmacSha1 returns
  // it uncut.
  struct Case { Bytes key; Bytes data; const char* mac; } cases[] = {
      {repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {text("Jefe"), text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {repeat(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexEncode(hmacSha1(c.key, c.data)), c.mac);
  EXPECT_EQ(hexEncode(hmacSha1(std::string_view("Jefe"), std::string_view("what do ya want for nothing?"))),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Hmac, Sha256Rfc4231AndEmptyKey) {
  EXPECT_EQ(hexEncode(hmacSha256(repeat(0x0b, 20), text("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // The same call through the text overload; its 4-byte key is zero-filled to the block size
  // inside HMAC.
  EXPECT_EQ(hexEncode(hmacSha256(std::string_view("Jefe"), std::string_view("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key and message are valid (a well-known value, not an error).
  EXPECT_EQ(hexEncode(hmacSha256(Bytes{}, Bytes{})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hex, EncodesBothCasesAndDecodesStrictly) {
  EXPECT_EQ(hexEncode(hex("00ff1a")), "00ff1a");
  EXPECT_EQ(hexEncodeUpper(hex("00ff1a")), "00FF1A");
  // Upper and lower case digits may be mixed within one string.
  EXPECT_EQ(hexDecode("00FFaB"), (Bytes{0x00, 0xff, 0xab}));
  // Empty text is a successful decode to zero bytes, which differs from the empty optional that
  // bad input gives.
  EXPECT_EQ(hexDecode(""), Bytes{});
  // "0" and "abc" fail on their odd length. The others have an even or odd count but carry a
  // character that is no hex digit: spaces are not trimmed, and neither a 0x prefix nor a sign is
  // understood as a number parser would.
  for (const char* bad : {"0", "abc", "0g", "zz", " 00", "00 ", "0x00", "-1"}) {
    EXPECT_FALSE(hexDecode(bad).has_value()) << bad;
  }
}

TEST(Aes, Fips197AppendixVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    // With padding off, one 16-byte block in gives one block out, so the result can be compared
    // with the published block directly. The key length alone picks the variant: 16, 24 or 32
    // bytes for AES-128, 192 or 256.
    auto enc = aesEncrypt(hex(c.key), {}, hex(c.plain), AesMode::ecb, AesPadding::none);
    ASSERT_TRUE(enc) << c.key;
    EXPECT_EQ(hexEncode(*enc), c.cipher);
    EXPECT_EQ(aesDecrypt(hex(c.key), {}, hex(c.cipher), AesMode::ecb, AesPadding::none), hex(c.plain));
  }
}

TEST(Aes, CbcSp800_38aF21) {
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  // Four chained blocks: a mistake in feeding one ciphertext block into the next would leave the
  // first block right and spoil the second. Padding is off because the vector has no fifth block.
  EXPECT_EQ(aesEncrypt(key, iv, plain, AesMode::cbc, AesPadding::none), cipher);
  EXPECT_EQ(aesDecrypt(key, iv, cipher, AesMode::cbc, AesPadding::none), plain);
}

TEST(Aes, Pkcs7PaddingRoundTripsEveryLength) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const Bytes iv = repeat(0x42, 16);
  // The same IV is handed to ECB too, which must accept it and still round-trip.
  for (AesMode mode : {AesMode::cbc, AesMode::ecb}) {
    // The lengths sit on both sides of the block boundaries: 15 bytes seal to 16, 16 to 32, and
    // 100 to 112.
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 100}) {
      Bytes plain(n, 0x61);
      auto enc = aesEncrypt(key, iv, plain, mode);
      ASSERT_TRUE(enc) << n;
      EXPECT_EQ(enc->size(), (n / 16 + 1) * 16) << n;  // a full block of padding after an exact multiple
      EXPECT_EQ(aesDecrypt(key, iv, *enc, mode), plain) << n;
    }
  }
}

TEST(Aes, RefusesBadKeysIvsLengthsAndPadding) {
  const Bytes key = repeat(1, 16), iv = repeat(2, 16), block = repeat(3, 16);
  // Key lengths just off the valid sizes are refused, not cut or filled up to the nearest one: 15
  // is one short of AES-128 and 33 one over AES-256.
  EXPECT_FALSE(aesEncrypt(repeat(1, 15), iv, block));
  EXPECT_FALSE(aesEncrypt(repeat(1, 33), iv, block));
  EXPECT_FALSE(aesEncrypt({}, iv, block));
  EXPECT_FALSE(aesEncrypt(key, repeat(2, 8), block));           // CBC needs a 16-byte IV
  EXPECT_FALSE(aesDecrypt(key, {}, block));
  EXPECT_TRUE(aesEncrypt(key, {}, block, AesMode::ecb));          // ECB has no IV
  EXPECT_FALSE(aesEncrypt(key, iv, repeat(3, 17), AesMode::cbc, AesPadding::none));
  EXPECT_FALSE(aesDecrypt(key, iv, repeat(3, 17)));                // not whole blocks
  EXPECT_FALSE(aesDecrypt(key, iv, {}));                           // no padding block at all
  // Without padding, zero bytes are a whole number of blocks, so the result is a present but empty
  // value, unlike the refusal above.
  EXPECT_EQ(aesDecrypt(key, iv, {}, AesMode::cbc, AesPadding::none), Bytes{});

  // Padding damaged in the last byte: a wrong pad value is refused, not returned as plain text.
  Bytes plain = repeat(0x61, 20);
  // 20 bytes are padded with twelve bytes of 0x0C to 32. ECB keeps the blocks independent, so
  // changing the last one leaves the first alone.
  Bytes enc = aesEncrypt(key, {}, plain, AesMode::ecb).value();
  // Decrypting with padding off keeps the pad bytes in the result, where they can be altered and
  // sealed again unchanged.
  Bytes raw = aesDecrypt(key, {}, enc, AesMode::ecb, AesPadding::none).value();
  raw.back() = 0x11;  // > 16
  Bytes forged = aesEncrypt(key, {}, raw, AesMode::ecb, AesPadding::none).value();
  EXPECT_FALSE(aesDecrypt(key, {}, forged, AesMode::ecb));
  // A wrong key yields noise whose end can look like valid padding by chance, for instance a final
  // 0x01 in about one of 256 cases. Either a refusal or different bytes is therefore accepted.
  auto wrongKey = aesDecrypt(repeat(9, 16), {}, enc, AesMode::ecb);
  EXPECT_TRUE(!wrongKey || *wrongKey != plain);
}

TEST(Base64, Rfc4648Section10) {
  // Lengths 0 to 6 cover each remainder modulo 3 twice or more, and so the endings with two, one
  // and no padding signs.
  struct Case { const char* plain; const char* encoded; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(base64Encode(text(c.plain)), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), text(c.plain)) << c.encoded;
    EXPECT_EQ(base64DecodeLenient(c.encoded), text(c.plain)) << c.encoded;
  }
  // All byte values in one input; 256 is 3 * 85 + 1, so the encoding also ends in two padding
  // signs.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, StrictRefusesWhatLenientSkips) {
  // The lenient decoder drops characters outside the alphabet, then holds what is left to the
  // usual length and padding rules. "Zm9v-YmFy*" loses its '-' and '*' and decodes as "Zm9vYmFy";
  // the '-' is not read as a URL-alphabet digit.
  struct Case { const char* input; const char* lenient; } cases[] = {
      // input, what the lenient decoder gives as text (nullptr: nothing)
      {"Zm9v\nYmFy", "foobar"},
      {" Zm9vYmFy ", "foobar"},
      {"Zm9v\r\n\tYg==", "foob"},
      {"Zm9v-YmFy*", "foobar"},
      {"Zm9", nullptr},       // not a multiple of 4
      {"Zm9vY", nullptr},
      {"Zg=", nullptr},
      {"Z===", nullptr},      // too much padding
      {"Zg==Zm8=", nullptr},  // padding in the middle
      {"=Zg=", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(base64Decode(c.input).has_value()) << c.input;
    auto lenient = base64DecodeLenient(c.input);
    // A null expectation means the decoder must report failure; an empty result would not pass.
    if (c.lenient) {
      EXPECT_EQ(lenient, text(c.lenient)) << c.input;
    } else {
      EXPECT_FALSE(lenient.has_value()) << c.input;
    }
  }
  // The explicit length of 9 keeps the zero byte inside the string. A decoder that stopped at it
  // would see "Zm9v" and wrongly report "foo".
  EXPECT_FALSE(base64Decode(std::string("Zm9v\0YmFy", 9)).has_value());
}

TEST(Random, BytesUniformAndUuid) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(33).size(), 33u);
  EXPECT_NE(randomBytes(16), randomBytes(16));

  // No value lies below a bound of 0, so that call answers 0; a bound of 1 leaves 0 as the sole
  // choice.
  EXPECT_EQ(randomUniform(0), 0u);
  EXPECT_EQ(randomUniform(1), 0u);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t v = randomUniform(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);  // every value turns up (odds of a miss: ~1e-90)

  // Many values from few draws: each in range, every one turning up, none stuck at the skipped top bytes.
  EXPECT_EQ(randomIndices(1, 5), std::vector<std::uint8_t>(5, 0));
  // An index is one byte, so a bound above 256 cannot be covered: the result still has the
  // requested count, with all entries 0.
  EXPECT_EQ(randomIndices(300, 3), std::vector<std::uint8_t>(3, 0));
  EXPECT_TRUE(randomIndices(58, 0).empty());
  // 2 and 256 divide the 256 byte values evenly. 58 leaves 24 over, since 4 * 58 is 232, and 192
  // leaves 64, so these two need bytes skipped to stay even.
  for (const std::size_t n : {2u, 58u, 192u, 256u}) {
    const auto values = randomIndices(n, 8000);
    ASSERT_EQ(values.size(), 8000u);
    std::vector<int> counts(n, 0);
    for (const auto v : values) {
      // The assertion leaves the test before an out-of-range value could index past the end of
      // counts.
      ASSERT_LT(v, n);
      ++counts[v];
    }
    // Even for 256 values the average count is about 31, so a zero points to a value that cannot
    // be drawn.
    for (std::size_t v = 0; v < n; ++v) EXPECT_GT(counts[v], 0) << n << " " << v;
    if (n == 192) {
      // A byte taken modulo 192 without skipping the top 64 would make the first 64 values twice as likely.
      const int low = std::accumulate(counts.begin(), counts.begin() + 64, 0);
      const int high = std::accumulate(counts.begin() + 128, counts.end(), 0);
      // Even draws put about 2667 of the 8000 in each third. Plain modulo would give about 4000
      // against 2000, a ratio of 2, so the factor 1.2 tells the two apart and leaves room for
      // chance.
      EXPECT_LT(low, 1.2 * high);
    }
  }

  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = uuidString();
    // Checked first, since the fixed positions read below need the full 36 characters.
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      // The dashes split the digits into groups of 8, 4, 4, 4 and 12.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        // Letters must be upper case. The cast matters because isdigit is undefined for a negative
        // char.
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'A' && id[k] <= 'F')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                  // version 4
    // The variant sets the top two bits of this digit to 10, which leaves 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace platform::crypto
