// The transports below the facade: the body and cookie rules, the socket's header rules for 200 and 302
// answers (its Location rule included), and the URL session's background time-out.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorNetworkReqManager.h"
#include "razotel_client/VexorSocketRequest.h"
#include "platform/foundation/json.h"

namespace razotel {
namespace {

using platform::Value;
using namespace std::chrono_literals;

// Calls the decoding helpers directly, with no server or fixture. A body without a usable object
// gives no value, not an empty object.
TEST(AnswerDecoding, BodyCookieAndAddressRules) {
  struct Body {
    const char* body;
    std::optional<const char*> json;  // compact JSON of the answer object, nothing for none
  } bodies[] = {
      {R"({"result":0,"msg":"ok"})", R"({"result":0,"msg":"ok"})"},
      {"  {\"result\":\"1\",\"d\":{\"n\":1}}\r\n", R"({"result":"1","d":{"n":1}})"},   // nested: parsed whole
      {R"(cb_jsonp({"result":1,"msg":"no"}))", R"({"result":1,"msg":"no"})"},           // a failure stays one
      {"x jsonp_cb(ok)\r\nrest", R"j({"jsonpStr":"jsonp_cb(ok)","msg":"success","result":"0"})j"},
      {"{not json} jsonp", std::nullopt},
      {"no braces", std::nullopt},
      {"}{", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  // In the jsonp row without an object, only "jsonp_cb(ok)" is kept: the text before the name and
  // the next line are dropped, and a success with result "0" is built around it. When the callback
  // wraps an object, that object is the answer, so its failure stays a failure.
  for (const auto& b : bodies) {
    auto v = VexorAnswerDecoding::answerObjectFromBody(b.body);
    // Must be an ASSERT, since both optionals are dereferenced below.
    ASSERT_EQ(v.has_value(), b.json.has_value()) << b.body;
    if (v) {
      EXPECT_EQ(platform::json::write(*v), *b.json) << b.body;
    }
  }

  EXPECT_EQ(VexorAnswerDecoding::gwAuthFromSetCookie("gw_auth=v1; Path=/"), "v1");
  EXPECT_EQ(VexorAnswerDecoding::gwAuthFromSetCookie("a=b; gw_auth=v2"), "v2");
  // The cookie is found by its whole name at the start of a pair: neither a path that contains it
  // nor a longer name that ends with it counts.
  EXPECT_FALSE(VexorAnswerDecoding::gwAuthFromSetCookie("Path=/gw_auth; x_gw_auth=1"));
  EXPECT_FALSE(VexorAnswerDecoding::gwAuthFromSetCookie(""));

  for (const char* good : {"http://127.0.0.1:1/a?b=c", "https://gw.example/x"}) {
    EXPECT_TRUE(VexorAnswerDecoding::isUsableAddress(good)) << good;
  }
  // Another scheme, a line break, a space, a relative path, an empty text and a control character
  // are each refused.
  for (const char* bad : {"ftp://h/x", "https://h/a\r\nX: 1", "https://h/a b", "/relative", "", "https://h/\x01"}) {
    EXPECT_FALSE(VexorAnswerDecoding::isUsableAddress(bad)) << bad;
  }

  // A success whose "data" decrypts to no object gives nothing to merge.
  EXPECT_FALSE(VexorAnswerDecoding::mergeDecryptedData(Value{{"result", 0}, {"data", "00"}}));
  EXPECT_FALSE(VexorAnswerDecoding::mergeDecryptedData(Value{{"result", 0}}));
  // A result sent as text is trimmed and read as a number, so " 12 " gives 12. In "1x" the
  // trailing letter spoils the whole text, which gives -98760 and not 1.
  EXPECT_EQ(VexorAnswerDecoding::resultOf(Value{{"result", " 12 "}}), 12);
  EXPECT_EQ(VexorAnswerDecoding::resultOf(Value{{"result", "1x"}}), -98760);
  Value completed = VexorAnswerDecoding::completeAnswer(Value{{"result", 1}, {"reqId", "theirs"}}, "ours", "cookie");
  // The client's own request id replaces the one in the answer, and the cookie is not added
  // because the result is 1, not a success.
  EXPECT_EQ(completed, (Value{{"result", 1}, {"reqId", "ours"}}));
}

// Socket requests against a plain loopback server that answers raw bytes.
class SocketTransport : public testing::GatewayFixture {
 protected:
  // Shared with the completion block, so an answer that comes after send() has returned still
  // finds it alive.
  struct Got {
    int calls = 0;
    Value answer;
    std::optional<platform::Error> error;
  };
  // Waits for the first answer and then 30 ms more, so that a second one shows in calls. If
  // nothing comes within 10 s it returns with calls at 0 and no error set.
  std::shared_ptr<Got> send(const std::string& url, VexorPreLoginConfigModel m = model(3)) {
    auto got = std::make_shared<Got>();
    VexorNetworkReqManager::loadNetworkDataWithWWAN(
        url, "a=1", "POST", "wzb", m,
        [got](const Value& a, const platform::Bytes&, platform::net::ResponsePtr, const std::optional<platform::Error>& e,
              const std::string&) {
          ++got->calls;
          got->answer = a;
          got->error = e;
        });
    platform::dispatch::runUntil([&] { return got->calls > 0; }, platform::dispatch::seconds(10));
    platform::dispatch::runFor(30ms);
    return got;
  }
  // Answers with raw bytes, so a test decides every header line and the body framing itself.
  peers::HttpServer plain;
};

TEST_F(SocketTransport, HeaderRulesOfA200Answer) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ALL");
  const std::string body = R"({"result":0,"msg":"ok"})";
  auto answer = [&](int extraLines) {
    std::string head = "HTTP/1.1 200 OK\r\nLog-Level: ERROR\r\nSet-Cookie: gw_auth=c1; Path=/\r\n"
                       "Transfer-Encoding: chunked\r\n";
    for (int i = 0; i < extraLines; ++i) head += "X-Extra-" + std::to_string(i) + ": 1\r\n";
    return head + "\r\n" + "17\r\n" + body + "\r\n0\r\n\r\n";
  };
  plain.scriptNext(peers::Response::rawBytes(answer(0)));
  auto got = send(plain.url("/short"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(got->answer["result"], 0);
  EXPECT_FALSE(platform::has(got->answer, "gwAuth"));  // three header lines are not examined
  EXPECT_EQ(VexorAPIParasUtil::logLevel(), "ALL");
  EXPECT_EQ(platform::stringOf(got->answer["reqId"]).size(), 32u);

  plain.scriptNext(peers::Response::rawBytes(answer(4)));
  got = send(plain.url("/long"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(got->answer["gwAuth"], "c1");
  EXPECT_EQ(VexorAPIParasUtil::logLevel(), "ERROR");

  auto req = plain.lastRequest();
  EXPECT_EQ(req.raw.rfind("POST /long?a=1 HTTP/1.1\r\nreqId: ", 0), 0u) << req.raw;

  // The gateway's reset mark and operator type, from the answer's headers.
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\np-reset: r-7\r\np-ikgx: 2\r\n"
                                             "Content-Length: 12\r\n\r\n{\"result\":0}"));
  got = send(plain.url("/marks"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(platform::UserDefaults::standard().string(kPResetKey), "r-7");
  EXPECT_EQ(VexorAPIDC::getVexorOperatorType(), "2");
}

TEST_F(SocketTransport, StatusJsonpAndRedirectRules) {
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
  auto got = send(plain.url("/x"));
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80002);
  EXPECT_EQ(got->error->domain, kVexorAPIRequestError);
  EXPECT_EQ(got->error->info["msg"], "响应码错误-500");

  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\njsonp_cb(hello)"));
  got = send(plain.url("/x"));
  ASSERT_FALSE(got->error);
  EXPECT_EQ(got->answer["jsonpStr"], "jsonp_cb(hello)");
  EXPECT_EQ(got->answer["result"], "0");

  // A Location that is not http(s), or one with a control character, is refused; without Location the body decides.
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\x01x\r\nContent-Length: 0\r\n\r\n"));
  got = send(plain.url("/x"));
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80001);
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nContent-Length: 12\r\n\r\n{\"result\":5}"));
  got = send(plain.url("/x"));
  EXPECT_EQ(got->answer["result"], 5);

  // A redirect loop ends with the hop limit, not a flood of connections (nor with the last hop's body).
  plain.setFallback([&](const peers::Request&) {
    return peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: " + plain.url("/again?q=1") +
                                     "\r\nContent-Length: 12\r\n\r\n{\"result\":0}", false);
  });
  got = send(plain.url("/again"));
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80001);
  EXPECT_LE(plain.requestCount(), 5u + VexorSocketRequest::kMaxRedirects + 1);
}

// Answers as a connection delivers them: in pieces (the status line split), or with a body that ends with
// the connection; a body that is no answer, and an address that does not parse (with nothing sent), fail at once.
TEST_F(SocketTransport, AnswerShapesAndAnUnreadableAddress) {
  plain.scriptNext(peers::Response::rawInPieces({"HTTP/1.1 2", "00 OK\r\nContent-Len", "gth: 12\r\n\r\n{\"resu", "lt\":8}"}));
  auto got = send(plain.url("/pieces"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(got->answer["result"], 8);

  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n{\"result\":6}"));
  got = send(plain.url("/until-close"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(got->answer["result"], 6);

  // A body that is no answer fails at once.
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<html>", false));
  auto t0 = std::chrono::steady_clock::now();
  got = send(plain.url("/no-answer"));
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80001);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  const auto before = plain.requestCount();
  t0 = std::chrono::steady_clock::now();
  got = send("http:///no-host");
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80001);
  EXPECT_EQ(got->error->info["msg"], "网络错误-TCP");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(plain.requestCount(), before);
}

// A Location is an address reference: a relative one stays on the current server, whatever address its
// query names; an absolute one is followed.
TEST_F(SocketTransport, LocationIsResolvedAsAReference) {
  // A second server whose request count tells where a redirect really went.
  peers::HttpServer other;
  const std::string elsewhere = other.url("/");
  // The query holds a complete address, so code that merely searched the header for "http" would
  // leave the current server.
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: /login?return=" + elsewhere +
                                             "\r\nContent-Length: 0\r\n\r\n"));
  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":0}"));
  auto got = send(plain.url("/start"));
  ASSERT_FALSE(got->error) << got->error->description;
  EXPECT_EQ(got->answer["result"], 0);
  EXPECT_EQ(other.requestCount(), 0u);
  // The target is sent as the Location gave it; the first request's a=1 is not added again.
  EXPECT_EQ(plain.lastRequest().target, "/login?return=" + elsewhere);

  plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: " + other.url("/moved?k=v") +
                                             "\r\nContent-Length: 0\r\n\r\n"));
  other.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":3}"));
  got = send(plain.url("/start"));
  EXPECT_EQ(got->answer["result"], 3);
  EXPECT_EQ(other.lastRequest().target, "/moved?k=v");
}

// A redirect never goes from TLS down to plain text, wherever it points (and whatever its body says).
TEST_F(SocketTransport, ARedirectFromHttpsToHttpIsRefused) {
  peers::HttpServer secure({.tls = true});
  for (const std::string& location : {plain.url("/down?k=v"), plain.url("/down", "localhost")}) {
    SCOPED_TRACE(location);
    secure.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: " + location +
                                                "\r\nContent-Length: 12\r\n\r\n{\"result\":0}"));
    auto got = send(secure.url("/start"));
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, 80001);
  }
  EXPECT_EQ(secure.requestCount(), 2u);
  EXPECT_EQ(plain.requestCount(), 0u);
  // https to https is followed.
  peers::HttpServer other({.tls = true});
  other.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":4}"));
  secure.scriptNext(peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: " + other.url("/next") +
                                              "\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(send(secure.url("/start"))->answer["result"], 4);
}

// The total time-out bounds the exchange whatever the answer's shape: 1 MB in 1-byte chunks (6 MB on the
// wire) ends within a 1 s total time-out, answered or timed out, instead of being read for a minute.
TEST_F(SocketTransport, AHugeChunkedAnswerEndsWithinTheTotalTimeOut) {
  const std::string body = R"({"result":0,"msg":")" + std::string(1000 * 1000, 'a') + R"("})";
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  answer.reserve(body.size() * 6 + 64);
  for (char c : body) answer += std::string("1\r\n") + c + "\r\n";
  answer += "0\r\n\r\n";
  plain.scriptNext(peers::Response::rawBytes(answer));
  const auto t0 = std::chrono::steady_clock::now();
  auto got = send(plain.url("/big"), model(1));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(got->calls, 1);
  EXPECT_LT(took, 2500ms);
  if (got->error) {
    EXPECT_EQ(got->error->code, 80000);
  } else {
    EXPECT_EQ(got->answer["result"], 0);
  }
}

// Time-outs of 1e10 s and more (beyond the clock's nanoseconds) are long ones, not ones that end the
// request at once.
TEST_F(SocketTransport, HugeTimeOutsLetTheRequestRun) {
  for (double huge : {1e10, 1e300}) {
    SCOPED_TRACE(huge);
    plain.scriptNext(peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":0}"));
    auto m = model(huge);
    m.setConnectTimeoutInterval(huge);
    auto got = send(plain.url("/x"), m);
    ASSERT_FALSE(got->error) << got->error->description;
    EXPECT_EQ(got->answer["result"], 0);
  }
}

// Only a Wi-Fi address is present, so there is no cellular interface to send through. The request
// must end with an error and must not go out over the other interface.
TEST_F(SocketTransport, NoCellularIndexFailsClosed) {
  auto ifs = std::make_shared<platform::net::FakeInterfaces>();
  ifs->addAddress("en0", "192.168.1.20");
  platform::net::setInterfaces(ifs);
  auto got = send(plain.url("/x"));
  ASSERT_TRUE(got->error);
  EXPECT_EQ(got->error->code, 80001);
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(SocketTransport, ARequestIsReleasedWithItsConnectionOnceItAnswered) {
  // The newest-request slot must not keep a delivered request (its socket, its queue's thread) to the end,
  // whether it timed out or answered; its connection ends with the answer, also while a caller holds it.
  const std::pair<peers::Response, std::optional<std::int64_t>> cases[] = {
      {peers::Response::withFault(peers::Response::Fault::Stall), 80000},
      {peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"result\":0}", false), std::nullopt},
  };
  for (const auto& [response, code] : cases) {
    SCOPED_TRACE(code ? "timed out" : "answered");
    plain.scriptNext(response);
    auto request = VexorNetworkReqManager::getSocketRequestWithURL(plain.url("/stall"));
    std::weak_ptr<VexorSocketRequest> weak = request;
    auto got = std::make_shared<Got>();
    request->block = [got](const Value&, const platform::Bytes&, platform::net::ResponsePtr,
                           const std::optional<platform::Error>& e, const std::string&) {
      ++got->calls;
      got->error = e;
    };
    request->reqId = "R";
    request->totalTimeoutInterval = 0.3;
    request->getMobile("a=1");
    platform::dispatch::runUntil([&] { return got->calls > 0; }, platform::dispatch::seconds(10));
    EXPECT_TRUE(testing::noConnectionLeftTo(plain.port(), 1500ms)) << "the answered request is still connected";
    request.reset();
    ASSERT_EQ(got->error.has_value(), code.has_value());
    if (code) {
      EXPECT_EQ(got->error->code, *code);
    }
    platform::dispatch::runUntil([&] { return weak.expired(); }, platform::dispatch::seconds(5));
    EXPECT_TRUE(weak.expired());
    platform::dispatch::runFor(400ms);  // past the total time-out: still one answer
    EXPECT_EQ(got->calls, 1);
  }
}

TEST_F(SocketTransport, URLSessionInTheBackgroundWaitsForTheResourceTimeOut) {
  useTransport(testing::Transport::URLSession);
  auto profile = testing::razotelProfile();
  // The state has to be in place before the request starts.
  profile.applicationState = platform::device::ApplicationState::Background;
  platform::device::setCurrent(profile);
  peer->push(peers::razotel::GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  auto m = VexorPreLoginConfigModel::initWithDefaultConfig();
  // The check at 0.7 s falls between the two limits: the total time-out of 0.3 s has passed
  // without an answer, and the resource time-out of 1.2 s is still to come and ends the request.
  m.setTotalTimeoutInterval(0.3);
  m.setTimeoutIntervalForResource(1.2);
  auto o = start(m);
  platform::dispatch::runFor(700ms);
  EXPECT_EQ(o->calls, 0);  // the total time-out passed in the background
  await(o);
  ASSERT_EQ(o->calls, 1);
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(o->error->domain, kVexorNetworkErrorDomain);
  EXPECT_EQ(o->error->info["msg"], "The request timed out.");
}

TEST(NetworkReqManager, RequestSerializationAndTimeOutFallbacks) {
  // The 0 stands for no time-out given and falls back to 3 s, while the 6 below is kept. The
  // parameters join the address with the space escaped, and the body stays empty even for a POST.
  auto r = VexorNetworkReqManager::requestSerialization("https://gw.example/p", "a=1&b=x y", "POST", 0);
  EXPECT_EQ(r.url, "https://gw.example/p?a=1&b=x%20y");
  EXPECT_EQ(r.timeoutInterval, 3.0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(VexorNetworkReqManager::requestSerialization("https://g/p", "", "GET", 6).timeoutInterval, 6.0);
  // Empty parts have fallbacks: the method becomes GET and the path "/", while the question mark
  // stays even without a query. The pipl line is left out when it has no value, as the next case
  // shows by giving one.
  EXPECT_EQ(VexorSocketRequest::requestText("", "", "", "R", "D", "", "h"),
            "GET /? HTTP/1.1\r\nreqId: R\r\ndeviceId: D\r\nHost: h\r\n\r\n");
  EXPECT_EQ(VexorSocketRequest::requestText("POST", "/p", "q=1", "R", "D", "P", "h"),
            "POST /p?q=1 HTTP/1.1\r\nreqId: R\r\ndeviceId: D\r\npipl: P\r\nHost: h\r\n\r\n");
}

}  // namespace
}  // namespace razotel
