// Aggregator result codes, the signature and the small text helpers of ToolMethod.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "tessel_login_ios_sdk/MD5/NSString+MD5.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using tessel::ToolMethod;

// Checks ToolMethod's text helpers on fixed inputs, without a device or network. The result codes
// form a table in which each CodeCase becomes a test with its own name, so one wrong mapping does
// not hide the others. The remaining tests call the padding, digest, version and JSON helpers
// directly.
struct CodeCase {
  const char* code;
  const char* op;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodeCase.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.op << " '" << c.code << "'"; }

// Stable test names: index, operator and the code's characters (others as '_').
std::string caseName(const ::testing::TestParamInfo<CodeCase>& info) {
  // GoogleTest needs unique names of letters, digits and underscores. The index keeps them apart
  // when codes look alike after replacement: the first row becomes 0_RZ__98760.
  std::string name = std::to_string(info.index) + "_" + info.param.op + "_";
  // std::isalnum is undefined for negative values, which a plain char can hold.
  for (const char* p = info.param.code; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

class ResultCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, Maps) {
  const auto& c = GetParam();
  EXPECT_EQ(ToolMethod::mapResultcode(c.code, c.op), c.expected) << "code '" << c.code << "' " << c.op;
}

// The first digit is the operator (1 RZ, 2 PJ, 3 KV), the second is 1 for positive and 2 for
// negative codes, and the amount follows, padded to six digits: -98760 for RZ gives 1, 2, 098760.
// Longer amounts are not cut, and those beyond 32 bits stop at the limit. Text without a number,
// or one that reads as zero, gives the operator and seven zeros, but exactly "0" stays "0".
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultCodeTest,
    ::testing::Values(CodeCase{"-98760", "RZ", "12098760"}, CodeCase{"200020", "KV", "31200020"},
                      CodeCase{"1", "PJ", "21000001"}, CodeCase{"(null)", "RZ", "10000000"},
                      CodeCase{"(null)", "PJ", "20000000"}, CodeCase{"1234567", "KV", "311234567"},
                      CodeCase{"0", "RZ", "0"}, CodeCase{"00", "PJ", "20000000"}, CodeCase{"-0", "KV", "30000000"},
                      CodeCase{"", "RZ", "10000000"}, CodeCase{"abc", "KV", "30000000"},
                      CodeCase{"  42x", "RZ", "11000042"}, CodeCase{"+7", "PJ", "21000007"},
                      CodeCase{"2147483647", "RZ", "112147483647"}, CodeCase{"2147483648", "RZ", "112147483647"},
                      CodeCase{"99999999999999999999", "KV", "312147483647"},
                      CodeCase{"-2147483648", "PJ", "222147483648"}, CodeCase{"-2147483649", "PJ", "222147483648"},
                      CodeCase{"-99999999999999999999", "RZ", "122147483648"}, CodeCase{"999999", "RZ", "11999999"},
                      CodeCase{"10103", "PJ", "21010103"}, CodeCase{"100", "PJ", "21000100"}),
    caseName);

TEST(ToolMethodText, PaddingBits) {
  EXPECT_EQ(ToolMethod::producePaddingBits(-3), "");
  EXPECT_EQ(ToolMethod::producePaddingBits(0), "");
  EXPECT_EQ(ToolMethod::producePaddingBits(4), "0000");
}

TEST(ToolMethodText, Md5AndFourPassSignature) {
  EXPECT_EQ(tessel::md5("abc").value(), "900150983cd24fb0d6963f7d28e17f72");
  // Empty input gives no value at all, not the digest of an empty text.
  EXPECT_FALSE(tessel::md5("").has_value());
  // Each pass digests the 32 lower-case hex characters of the one before; no separators in the input.
  std::string expected = "app-1RZsecret-1";
  for (int i = 0; i < 4; ++i) expected = tessel::md5(expected).value();
  EXPECT_EQ(ToolMethod::initSign("app-1", "RZ", "secret-1"), expected);
  // Both calls join to the same text, app-1RZsecret-1, so the digests agree.
  EXPECT_EQ(ToolMethod::initSign("app-1", "RZ", "secret-1"), ToolMethod::initSign("app-1R", "Z", "secret-1"));
}

TEST(ToolMethodText, VersionsAndCarrierVersions) {
  EXPECT_EQ(ToolMethod::sdkVersionDigits("V1.2.7"), "127");
  EXPECT_EQ(ToolMethod::getCarrierSdkVersion("KV"), "5.9.8");
  EXPECT_EQ(ToolMethod::getCarrierSdkVersion("PJ"), "5.1.0");
  EXPECT_EQ(ToolMethod::getCarrierSdkVersion("RZ"), "3.8.13");
  EXPECT_EQ(ToolMethod::getCarrierSdkVersion("UN"), "");
}

TEST(ToolMethodText, PrettyJsonKeepsOrder) {
  platform::Value v = platform::Value::object();
  // "z" goes in before "a" so that sorted output would fail the comparison.
  v["z"] = "1";
  v["a"] = "2";
  EXPECT_EQ(ToolMethod::jsonToJsonStr(v), "{\n  \"z\" : \"1\",\n  \"a\" : \"2\"\n}");
}

}  // namespace
