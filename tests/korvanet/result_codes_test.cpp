// Result codes and their texts, and the service network adapter's mapping of every transport outcome to one
// answer dictionary.
#include <gtest/gtest.h>

#include "korvanet_client/network/KQFNetworking.h"
#include "korvanet_client/service/KQFNetworkingServiceNetwork.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"

namespace korvanet {
namespace {

using platform::Value;

// Codes are passed as text, and a code without an entry is quoted inside the fallback text, as
// "123456" shows. A caller thus gets a readable description even for a code the table lacks.
TEST(ResultCodes, EveryCodeHasItsTextAndUnknownCodesSaySo) {
  EXPECT_EQ(KQFSDKErrorDescription("103000"), "成功");
  EXPECT_EQ(KQFSDKErrorDescription("200023"), "请求超时");
  EXPECT_EQ(KQFSDKErrorDescription("200038"), "非Korvanet网关重定向失败");
  EXPECT_EQ(KQFSDKErrorDescription("200096"), "当前网络不支持取号");
  EXPECT_EQ(KQFSDKErrorDescription("123456"), "SDK不存在该返回码<123456>");
  EXPECT_EQ(KQFSDKErrorDescription(""), "SDK不存在该返回码<>");
}

// Domain and code decide together: -1012 gives 200072 in the socket domain, while -999 gives
// 200050 there and 200025 in the URL error domain. Several rows sit on the edge of a range: -9865
// against -9866, and -1206 against -1207. Moving a bound by one breaks a row.
TEST(ServiceNetworkAdapter, TransportErrorsMapToResultCodes) {
  struct Case {
    const char* domain;
    std::int64_t code;
    const char* result;
  } cases[] = {
      {"NSOSStatusErrorDomain", -9807, "200072"},  // TLS
      {platform::kURLErrorDomain, -1202, "200072"},  // certificate rejected
      {kKQFSocketErrorDomain, -1012, "200072"},  // the certificate test comes before the socket domain
      {"KQFSessionOperation", -1012, "200072"},
      {kKQFSocketErrorDomain, -9865, "200072"},
      {kKQFSocketErrorDomain, -9866, "200050"},
      {kKQFSocketErrorDomain, -9880, "200072"},
      {platform::kURLErrorDomain, -1206, "200072"},
      {platform::kURLErrorDomain, -1207, "200025"},
      {platform::kURLErrorDomain, 2000, "200072"},
      {platform::kURLErrorDomain, -1001, "200023"},
      {kKQFSocketErrorDomain, -1001, "200023"},
      {kKQFSocketErrorDomain, -90, "200096"},
      {kKQFSocketErrorDomain, 65, "200050"},
      {kKQFSocketErrorDomain, -999, "200050"},
      {kKQFNetworkingDomain, -1008, "200028"},
      {kKQFNetworkingDomain, -1017, "200025"},
      {platform::kURLErrorDomain, -999, "200025"},
  };
  for (const auto& c : cases) {
    const platform::Error error(c.domain, c.code, "boom");
    EXPECT_EQ(KQFNetworkingServiceNetwork::resultCodeForError(error), c.result) << c.domain << " " << c.code;
    Value answer = KQFNetworkingServiceNetwork::answerForOutcome(std::nullopt, error, false);
    EXPECT_EQ(platform::get(answer, "resultCode"), c.result);
    // The text is looked up from the expected code, so the table need not repeat it and the two
    // cannot drift apart.
    EXPECT_EQ(platform::get(answer, "desc"), KQFSDKErrorDescription(c.result));
    // Only the catch-all code carries the platform's description of the error.
    EXPECT_EQ(platform::has(answer, "exceptionStackTrace"), std::string(c.result) == "200025");
  }
}

TEST(ServiceNetworkAdapter, BodiesBecomeCleanedDictionariesOrRawBytes) {
  // Wraps text as a present body; std::nullopt in its place stands for a transport that delivered
  // none.
  auto bytes = [](std::string_view s) { return std::optional<platform::Bytes>(platform::Bytes(s.begin(), s.end())); };
  Value bad = {{"resultCode", "200064"}, {"desc", "服务器返回的数据异常"}};
  // Valid JSON whose top level is a number or an array is refused just like broken JSON or a
  // missing body, because callers expect a dictionary.
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(bytes("123"), std::nullopt, false), bad);
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(bytes("[1]"), std::nullopt, false), bad);
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(bytes("{oops"), std::nullopt, false), bad);
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(std::nullopt, std::nullopt, false), bad);
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(bytes(R"({"resultCode":"103000","x":null})"), std::nullopt, false),
            Value({{"resultCode", "103000"}}));
  // With the last argument true the body is handed over as raw bytes without parsing, so text that
  // is not JSON is no error here.
  EXPECT_EQ(KQFNetworkingServiceNetwork::answerForOutcome(bytes("<html>"), std::nullopt, true), platform::data("<html>"));
}

TEST(ServiceNetworkAdapter, NullValuesAreRemovedDepthFirst) {
  Value in = Value::parse(R"({"a": null, "b": {"c": null, "d": "1"}, "e": [null, 1]})");
  // Only members of objects are cleaned: b loses c and keeps d, while the null inside the array e
  // stays, so array positions do not shift.
  EXPECT_EQ(KQFJSONObjectByChangeKeysWithNullValues(in), Value::parse(R"({"b": {"d": "1"}, "e": [null, 1]})"));
  // A top level that is not an object gives an empty object, so the caller still receives a
  // dictionary.
  EXPECT_EQ(KQFJSONObjectByChangeKeysWithNullValues(Value::array({1})), Value::object());
}

}  // namespace
}  // namespace korvanet
