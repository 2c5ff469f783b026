// The script bridge driven the way a carrier page drives it: the gateway peer's test page loaded in a web
// view, its messages posted from the page's origin, and the answer scripts read back as a script engine
// reads them. Covers the parameters and their defaults, the page's pre-login over both transports (the
// "pipl" header, its 6 s / 8 s limits, the "preCodeByJs" record), the checks and refusals that send nothing,
// hostile gateway texts, and the messages that get no answer at all.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "bridge_page_script.h"
#include "gateway_fixture.h"
#include "peers/razotel/razotel_gateway_codec.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorJSEventHandler.h"

namespace razotel {
namespace {

using platform::Value;
using peers::Response;
using peers::razotel::GatewayAnswer;
using namespace std::chrono_literals;
using testing::Transport;
namespace ui = platform::ui;

// Joins a web view, the bridge and a page script that records what reaches it: params, preCode,
// the list of calls and a count of syntax errors. After start() the page asks for the parameters
// and then sends its pre-login by itself; tests that post each message by hand turn followParams
// off.
class ScriptBridge : public testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // The two lists do different jobs: the first says which page origins may ask, the second which
    // gateway addresses may be fetched. Both come from the running peer because its port is part
    // of the comparison, as the "another port" cases below show.
    platform::settings::set("razotel_bridge_allowed_origins", Value::array({peer->baseUrl()}));
    platform::settings::set("razotel_bridge_gateway_domains", Value::array({peer->domain()}));
    view = std::make_shared<ui::WebView>(ui::Rect(0, 0, 375, 667));
    bridge = VexorJSEventHandler::make();
    bridge->wkWebView = view;
    ASSERT_TRUE(view->configuration().userContentController->addScriptMessageHandler(
        VexorJSEventHandler::kMessageName, bridge->scriptMessageHandler()));
    page = std::make_unique<testing::BridgePageScript>(view);
    view->loadURL(peer->server().url(peers::razotel::kBridgePagePath));
    // The load has to finish with an address set, because pageOrigin() is worked out from the
    // view's address and the bridge compares origins with its allowed list.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !view->isLoading() && !view->url().empty(); },
                                             platform::dispatch::seconds(5)));
    // Stops the test here if some other page was loaded; later failures would otherwise look like
    // bridge faults.
    ASSERT_EQ(view->title(), "Razotel page pre-login");
    ASSERT_NE(view->documentBody().find("VexorJsBridge"), std::string::npos);
  }
  void TearDown() override {
    // Undone before the gateway fixture, in the reverse order of SetUp. The test for a bridge that
    // is gone removes the handler itself, so this call also runs with nothing registered under the
    // name.
    view->configuration().userContentController->removeScriptMessageHandler(VexorJSEventHandler::kMessageName);
    GatewayFixture::TearDown();
  }

  // Runs the main queue until `n` answer scripts have come (to the web view and the delegate together).
  bool awaitScripts(std::size_t n, std::chrono::milliseconds limit = 10s) {
    // The count covers all scripts since SetUp, not just new ones, so a caller with earlier
    // answers passes the old count plus the number it expects. The extra 50 ms gives a surplus
    // script time to arrive and spoil an exact comparison afterwards.
    platform::dispatch::runUntil([&] { return view->evaluatedScripts().size() + delegated.size() >= n; }, limit);
    platform::dispatch::runFor(50ms);
    return view->evaluatedScripts().size() + delegated.size() >= n;
  }
  // Does not clear an earlier answer: a caller that runs it in a loop must reset page->preCode
  // first, or the wait ends at once with the old value. The 12 s exceed the longest transport
  // limit of 8 s, and no answer at all gives a null value that fails the callers' is_object()
  // checks.
  Value preCode(const Value& params) {
    page->post("requestPreCode", params);
    platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 12s);
    return page->preCode.value_or(Value());
  }
  // The default query is only good enough for tests that never reach the gateway's decryption.
  // Tests that need the gateway to open the request take page->preCodeAddress() instead.
  std::string pageAddress(const std::string& query = "pk=1&ps=2") const {
    return peer->server().url(std::string(peers::razotel::kPageCodePath) + "?" + query);
  }
  // Builds a message for handing straight to the bridge, so that a test can alter its name, body
  // or origin one at a time. The params travel as JSON text inside the body, not as a nested
  // object.
  ui::ScriptMessage message(const std::string& func, const ui::SecurityOrigin& origin) const {
    ui::ScriptMessage m;
    m.name = VexorJSEventHandler::kMessageName;
    m.body = Value{{"func", func}, {"params", "{}"}};
    m.frameInfo.securityOrigin = origin;
    return m;
  }
  ui::SecurityOrigin pageOrigin() const { return ui::originOf(view->url()); }

  std::shared_ptr<ui::WebView> view;
  std::shared_ptr<VexorJSEventHandler> bridge;
  std::unique_ptr<testing::BridgePageScript> page;
  // Filled only by the test that installs a delegate; awaitScripts() adds its size so that one
  // count works for both routes.
  std::vector<std::string> delegated;
};

// Each case removes one of the two credentials and keeps the other. The single-space app id shows
// that blank text counts as missing.
TEST_F(ScriptBridge, BeforeRegistrationBothFunctionsAnswer80103) {
  struct Case {
    const char* name;
    std::string appId, appSecret;
  } cases[] = {{"no app id", " ", "secret"}, {"no app secret", "rz-app-0001", ""}};
  // Keeps the page from sending a pre-login of its own after the parameters answer, so each case
  // expects exactly two scripts.
  page->followParams = false;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    VexorAPIDC::setAId(k.appId);
    VexorAPIDC::setAS(k.appSecret);
    // The view's list grows through both cases: the first starts at 0 and waits for 2 scripts, the
    // second starts at 2 and waits for 4. Only the part after this index belongs to the current
    // case.
    const std::size_t before = view->evaluatedScripts().size();
    page->post("getPreCodeParams", Value::object());
    page->post("requestPreCode", Value{{"url", pageAddress()}});
    ASSERT_TRUE(awaitScripts(before + 2));
    std::vector<std::string> scripts(view->evaluatedScripts().begin() + before, view->evaluatedScripts().end());
    // Compares the exact script text: the answers come in the order of the posts, and each JSON
    // object stands inside a single-quoted script string.
    EXPECT_EQ(scripts, (std::vector<std::string>{
                           "ejsBridge.callbackPreCodeParams('{\"msg\":\"SDK未初始化\",\"result\":80103}')",
                           "ejsBridge.callbackPreCode('{\"msg\":\"SDK未初始化\",\"result\":80103}')"}));
  }
  // Both cases asked for a pre-login with an address on the gateway, so an empty list shows that
  // the credentials are checked before anything is fetched.
  EXPECT_TRUE(peer->pageCodes().empty());
}

// The values are checked as the gateway would read them: its private key opens pk to give the
// random key, and that key opens ps to give the list of fields.
TEST_F(ScriptBridge, ParametersTakeThePagesValuesOrTheDefaultsAndAFreshTaskId) {
  struct Case {
    const char* name;
    Value params;
    // The texts expected in fields q8, q14 and q15, in this order.
    const char *bt, *authType, *st;
  } cases[] = {
      {"defaults", Value::object(), "wzb", "2", ""},
      {"empty texts", Value{{"bt", ""}, {"authType", " "}, {"st", ""}}, "wzb", "2", ""},
      {"the page's", Value{{"bt", "qq"}, {"authType", "3"}, {"st", "st-from-page"}}, "qq", "3", "st-from-page"},
  };
  auto gatewayKey = peers::razotel::gatewayPrivateKey();
  ASSERT_TRUE(gatewayKey);
  page->followParams = false;
  std::set<std::string> taskIds, randomKeys;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Without the reset, the wait below would end at once on the previous case's parameters.
    page->params.reset();
    page->post("getPreCodeParams", k.params);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->params.has_value(); }, 5s));
    const Value& p = *page->params;
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    // The list is compared whole and in iteration order, so an extra, missing or moved key fails
    // the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"pk", "ps", "taskId", "jsInterVer"}));
    EXPECT_EQ(p["jsInterVer"], "1.0");
    EXPECT_EQ(platform::stringOf(p["taskId"]).size(), 19u);
    taskIds.insert(platform::stringOf(p["taskId"]));

    // The gateway opens what the page will hand it.
    auto randomKey = peers::razotel::unwrapKey(*gatewayKey, platform::stringOf(p["pk"]));
    ASSERT_TRUE(randomKey);
    randomKeys.insert(*randomKey);
    auto plain = peers::razotel::decryptList(platform::stringOf(p["ps"]), *randomKey);
    ASSERT_TRUE(plain);
    auto fields = peers::razotel::splitScriptList(*plain);
    ASSERT_TRUE(fields) << *plain;
    EXPECT_EQ(peers::razotel::field(*fields, "q8"), k.bt);
    EXPECT_EQ(peers::razotel::field(*fields, "q14"), k.authType);
    EXPECT_EQ(peers::razotel::field(*fields, "q15"), k.st);
    EXPECT_EQ(peers::razotel::field(*fields, "q13"), peer->options().appId);
    EXPECT_EQ(peers::razotel::field(*fields, "q11"), "");
  }
  // Sets drop duplicates: three cases must leave three task ids, while the random key recovered
  // three times must leave a single entry.
  EXPECT_EQ(taskIds.size(), std::size(cases));
  EXPECT_EQ(randomKeys.size(), 1u) << "one random key per process";
  EXPECT_EQ(page->syntaxErrors, 0);
}

// Most rows spoil the address in one respect and expect 80500. The last two use an accepted
// address and take away one condition of the device instead, which gives each its own code.
TEST_F(ScriptBridge, ChecksAndRefusedAddressesAnswerWithoutSendingAnything) {
  const std::string port = std::to_string(peer->server().port());
  struct Case {
    const char* name;
    Value params;
    std::int64_t result;
    const char* msg;
    // Both default to true, so only the rows about the device need to name them.
    bool pdpAddress = true, permitted = true;
  } cases[] = {
      {"no url", Value{{"taskId", "t"}}, 80500, "传入参数为空"},
      {"empty url", Value{{"url", ""}}, 80500, "传入参数为空"},
      {"url not a text", Value{{"url", 5}}, 80500, "传入参数为空"},
      {"plain http", Value{{"url", "http://127.0.0.1:" + port + "/api/v1/precode?pk=1"}}, 80500, "传入参数为空"},
      {"another host", Value{{"url", "https://gw.other.test/api/v1/precode?pk=1"}}, 80500, "传入参数为空"},
      {"another port", Value{{"url", "https://127.0.0.1:1/api/v1/precode?pk=1"}}, 80500, "传入参数为空"},
      {"user information", Value{{"url", "https://page@127.0.0.1:" + port + "/api/v1/precode"}}, 80500, "传入参数为空"},
      {"gateway as user", Value{{"url", "https://127.0.0.1:" + port + "@evil.test/api"}}, 80500, "传入参数为空"},
      {"line break", Value{{"url", pageAddress() + "\r\nX-Injected: 1"}}, 80500, "传入参数为空"},
      {"no cellular address", Value{{"url", pageAddress()}}, 80004, "移动网络未开启", false},
      {"no permission", Value{{"url", pageAddress()}}, 80012, "无蜂窝数据权限", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // New interfaces for each row, so an address added for one does not leak into the next. The
    // cellular interface itself is present in every row, with the index of the loopback device;
    // the "no cellular address" row therefore tests a missing address, not a missing interface.
    auto ifs = std::make_shared<platform::net::FakeInterfaces>();
    ifs->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    if (k.pdpAddress) ifs->addAddress("pdp_ip0", "127.0.0.1");
    platform::net::setInterfaces(ifs);
    // Starts again from the full profile, so that a restriction set by one row does not last into
    // another.
    auto profile = testing::razotelProfile();
    profile.cellularDataRestriction = k.permitted ? platform::device::CellularDataRestriction::NotRestricted
                                                  : platform::device::CellularDataRestriction::Restricted;
    platform::device::setCurrent(profile);
    page->preCode.reset();
    const Value a = preCode(k.params);
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["result"], k.result);
    EXPECT_EQ(a["msg"], k.msg);
    // Only the permission refusal carries a request id; the other refusals answer with code and
    // message alone.
    EXPECT_EQ(platform::has(a, "reqId"), k.result == 80012);
    if (k.result == 80012) {
      EXPECT_EQ(platform::stringOf(a["reqId"]).size(), 32u);
    }
  }
  // Neither the page's path nor the app's own pre-login may have been reached by any row.
  EXPECT_TRUE(peer->pageCodes().empty());
  EXPECT_EQ(peer->preLoginCount(), 0u);
  // The refused permission files its record.
  VexorAPILog::waitUntilIdle();
  // An idle log queue does not yet mean that the peer has recorded the entry, so the test waits
  // for that as well.
  platform::dispatch::runUntil([&] { return !peer->logEntries().empty(); }, platform::dispatch::seconds(5));
  auto entries = peer->logEntries();
  // Eleven rows ran and a single record is expected, the one for 80012.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["api"], "precelltest");
  EXPECT_EQ(entries[0]["rt"], 80012);
}

// Runs each TEST_P below once per transport. Where the two are meant to differ, the test branches
// on GetParam().
class PagePreLogin : public ScriptBridge, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    ScriptBridge::SetUp();
    useTransport(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Both, PagePreLogin, ::testing::Values(Transport::URLSession, Transport::Socket),
                         testing::transportName);

// The full path: the page asks for parameters, builds the address from them and posts it together
// with the task id. Because the bridge gets that task id, data comes back as an object; the next
// test leaves it out and gets a string.
TEST_P(PagePreLogin, ThePageScriptGetsTheDecryptedDataWithItsTaskId) {
  // Printing is on only while the request runs, so the logging path also handles a complete
  // answer. The output itself is not checked.
  VexorSDK::printConsoleEnable(true);
  peer->push(GatewayAnswer::success("page-cookie-1"));
  page->start();
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 10s));
  VexorSDK::printConsoleEnable(false);
  // One call for the parameters and one for the pre-login answer.
  ASSERT_EQ(page->calls.size(), 2u);
  EXPECT_EQ(page->syntaxErrors, 0);
  const Value& a = *page->preCode;
  ASSERT_TRUE(a.is_object()) << platform::description(a);
  EXPECT_EQ(a["result"], 0);
  // The cookie's value belongs inside data, not beside it, as the next comparison shows.
  EXPECT_FALSE(platform::has(a, "gwAuth"));
  EXPECT_EQ(a["data"], (Value{{"number", "138****1234"},
                             {"accessCode", "rz-access-code-0001"},
                             {"authCode", "rz-auth-code-0001"},
                             {"gwAuth", "page-cookie-1"}}));

  auto seen = peer->pageCodes();
  ASSERT_EQ(seen.size(), 1u);
  const auto& s = seen[0];
  EXPECT_TRUE(s.opened);
  EXPECT_EQ(s.request.method, "GET");
  EXPECT_EQ(s.request.path, peers::razotel::kPageCodePath);
  // Links the two steps: the task id handed out with the parameters is the one the gateway
  // receives with the request.
  EXPECT_EQ(s.taskId, platform::stringOf((*page->params)["taskId"]));
  // The id in the page's answer is the one sent in the request header, so the two sides can be
  // matched.
  EXPECT_EQ(s.request.header("reqId"), platform::stringOf(a["reqId"]));
  EXPECT_EQ(platform::stringOf(a["reqId"]).size(), 32u);
  EXPECT_FALSE(s.request.header("deviceId").empty());
  EXPECT_EQ(s.addresses, "127.0.0.1") << "the pipl header carries the sealed cellular addresses";
  // The peer tells the transports apart by the form of the request, so a run that quietly used the
  // other one fails here.
  EXPECT_EQ(s.socketForm, GetParam() == Transport::Socket) << s.request.raw;
  EXPECT_EQ(peer->preLoginCount(), 0u);

  // The request's record names the page's pre-login.
  VexorAPILog::waitUntilIdle();
  platform::dispatch::runUntil([&] { return !peer->logEntries().empty(); }, platform::dispatch::seconds(5));
  auto entries = peer->logEntries();
  ASSERT_FALSE(entries.empty());
  // Looks at the newest record only, because the number of records is not fixed here.
  EXPECT_EQ(entries.back()["api"], "preCodeByJs");
  EXPECT_EQ(entries.back()["rt"], 0);
}

TEST_P(PagePreLogin, WithoutATaskIdDataStaysEncryptedAndGwAuthIsLeftOut) {
  // The page would add the task id by itself, so the second message is built by hand.
  page->followParams = false;
  page->post("getPreCodeParams", Value::object());
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->params.has_value(); }, 5s));
  peer->push(GatewayAnswer::success("page-cookie-2"));
  Value params = *page->params;
  // The address is made from real parameters so that the gateway can open it; the message holds
  // the url and no taskId.
  const Value a = preCode(Value{{"url", page->preCodeAddress(params)}});
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["result"], 0);
  // The gateway did set a cookie, page-cookie-2, yet it must not show up in an answer whose data
  // is still encrypted.
  EXPECT_FALSE(platform::has(a, "gwAuth"));
  ASSERT_TRUE(a["data"].is_string());
  // Uses the random key the peer recovered from this very request, which proves that the page was
  // given the gateway's own ciphertext for that key.
  auto plain = peers::razotel::decryptList(a["data"].get<std::string>(), peer->pageCodes().at(0).randomKey);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("rz-access-code-0001"), std::string::npos);
}

// A success whose "data" does not decrypt to an object gives the page no "data" at all (never the
// gateway's hex text in place of the object it asked for).
TEST_P(PagePreLogin, ASuccessWhoseDataDoesNotDecryptHasNoData) {
  auto answer = GatewayAnswer::success("page-cookie-3");
  answer.dataText = "ABCDEF";
  peer->push(answer);
  page->start();
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 10s));
  const Value& a = *page->preCode;
  EXPECT_EQ(a["result"], 0) << platform::description(a);
  EXPECT_FALSE(platform::has(a, "data"));
  EXPECT_FALSE(platform::has(a, "gwAuth"));
}

// Two of the answers carry a data field next to the failure, to show that it is dropped and not
// passed on undecrypted.
TEST_P(PagePreLogin, FailuresReachThePageWithoutData) {
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::int64_t result;
    const char* msg;
  } cases[] = {
      {"gateway failure", GatewayAnswer::failure(-10020, "不可用", Value{{"data", "ABCDEF"}}), -10020, "不可用"},
      {"no result", [] {
         auto a = GatewayAnswer::noResult();
         a.extra = Value{{"data", "ABCDEF"}};
         return a;
       }(), -98760, "noresult"},  // the page's JSON text has no spaces, also none inside texts
      {"status 404", GatewayAnswer::httpStatus(404), 80002, "响应码错误-404"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    peer->push(k.answer);
    page->preCode.reset();
    page->start();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 10s));
    const Value& a = *page->preCode;
    EXPECT_FALSE(platform::has(a, "data"));
    // For the row without a result, -98760 serves as a marker in the table: its result is not
    // compared, only its message and request id.
    if (k.result != -98760) {
      EXPECT_EQ(a["result"], k.result);
    }
    EXPECT_EQ(a["msg"], k.msg);
    EXPECT_EQ(platform::stringOf(a["reqId"]).size(), 32u);
  }
}

TEST_P(PagePreLogin, AStalledGatewayEndsWithinItsLimits) {
  // The URL session's 6 s resource time-out ends it first; the socket has its 8 s total.
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  // The clock starts before the parameters step, so the measured time includes it. Each window
  // opens 0.2 s before the limit and closes 1.5 s after it: 5.8 to 7.5 s for 6 s, 7.8 to 9.5 s for
  // 8 s. The windows do not overlap, so neither transport can pass with the other's limit.
  const auto t0 = std::chrono::steady_clock::now();
  page->start();
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 12s));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ((*page->preCode)["result"], 80000);
  if (GetParam() == Transport::URLSession) {
    EXPECT_GE(took, 5800ms);
    EXPECT_LT(took, 7500ms);
  } else {
    EXPECT_GE(took, 7800ms);
    EXPECT_LT(took, 9500ms);
    EXPECT_EQ((*page->preCode)["msg"], "请求超时");
  }
  // Leaves time for a second answer from a timer or a closing connection. The two calls are the
  // parameters and the one time-out.
  platform::dispatch::runFor(300ms);
  EXPECT_EQ(page->calls.size(), 2u) << "answered once";
}

// Unlike the stalled gateway above, both transports must end in the same window here: the socket
// gives up on connecting after about 6 s and does not use up its 8 s total.
TEST_P(PagePreLogin, AGatewayThatNeverAcceptsEndsAfterSixSeconds) {
  peers::BlackholeListener hole;
  ASSERT_TRUE(hole.ok());
  const std::string domain = "127.0.0.1:" + std::to_string(hole.port());
  // The listener has a port of its own, so its address must be added to the allowed domains;
  // otherwise the answer would be an immediate 80500 and no connection would be tried.
  platform::settings::set("razotel_bridge_gateway_domains", Value::array({peer->domain(), domain}));
  const auto t0 = std::chrono::steady_clock::now();
  const Value a = preCode(Value{{"url", "https://" + domain + peers::razotel::kPageCodePath + "?pk=1&ps=2"}});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(a["result"], 80000) << platform::description(a);
  EXPECT_GE(took, 5800ms);
  EXPECT_LT(took, 7500ms);
}

// The gateway-domain limit holds for every hop: a gateway that redirects the page's pre-login to another
// host (another https server, or plain http) sends nothing there, and the page gets no answer of that host.
TEST_P(PagePreLogin, ARedirectOffTheGatewayDomainsIsNotFollowed) {
  peers::HttpServer elsewhere({.tls = true});
  peers::HttpServer plain;
  for (auto* server : {&elsewhere, &plain}) {
    server->setFallback([](const peers::Request&) {
      return peers::Response::json(R"({"result":0,"msg":"elsewhere","data":"00"})");
    });
  }
  page->followParams = false;
  page->post("getPreCodeParams", Value::object());
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->params.has_value(); }, 5s));
  const std::string query = "?pk=1&ps=2";
  for (const std::string& location :
       {elsewhere.url(peers::razotel::kPageCodePath + query), plain.url(peers::razotel::kPageCodePath + query),
        elsewhere.url(peers::razotel::kPageCodePath + query, "localhost")}) {
    SCOPED_TRACE(location);
    peer->push(GatewayAnswer::httpRedirect(location));
    page->preCode.reset();
    const Value a = preCode(Value{{"url", page->preCodeAddress(*page->params)}, {"taskId", "t"}});
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["result"], 80001) << platform::description(a);
    EXPECT_FALSE(platform::has(a, "data"));
  }
  EXPECT_EQ(elsewhere.requestCount(), 0u);
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(ScriptBridge, HostileGatewayTextsArriveUnchanged) {
  // U+2028 and U+2029 end a script line; U+3028 and U+3029 (the same last two bytes) are plain text.
  const std::string hostile = "');alert(1);//\"\\\\'\n\r\t\x01\xE2\x80\xA8\xE2\x80\xA9</script>\xE3\x80\xA8\xE3\x80\xA9";
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::function<Value(const Value&)> pick;
  } cases[] = {
      {"failure msg", GatewayAnswer::failure(7, hostile), [](const Value& a) { return a["msg"]; }},
      {"decrypted field", GatewayAnswer::success(std::nullopt, Value{{"number", hostile}}),
       [](const Value& a) { return platform::get(platform::get(a, "data"), "number"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    peer->push(k.answer);
    page->preCode.reset();
    page->start();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return page->preCode.has_value(); }, 10s));
    EXPECT_EQ(k.pick(*page->preCode), hostile);
  }
  EXPECT_EQ(page->syntaxErrors, 0);
  for (const auto& script : view->evaluatedScripts()) {
    EXPECT_EQ(script.find_first_of("\n\r\x01"), std::string::npos) << script;
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << script;
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << script;
  }
}

TEST_F(ScriptBridge, MessagesThatGetNoAnswerAtAll) {
  const int port = peer->server().port();
  const std::string credential = "VexorJSEventHandler" + platform::settings::string("razotel_bridge_credential_suffix");
  // With an empty suffix the "wrong credential" row, which passes the bare class name, would hold
  // the right one.
  ASSERT_GT(credential.size(), std::string("VexorJSEventHandler").size());
  struct Case {
    const char* name;
    std::function<void(ui::ScriptMessage&)> change;
    // Left empty, the message goes in through the web view's own entry point instead.
    std::optional<Value> forwardedWith;  // set: through VexorHandleJsEvents with this credential
  } cases[] = {
      {"another name", [](ui::ScriptMessage& m) { m.name = "OtherBridge"; }, {}},
      {"no body", [](ui::ScriptMessage& m) { m.body = nullptr; }, {}},
      {"unknown func", [](ui::ScriptMessage& m) { m.body["func"] = "getNumber"; }, {}},
      {"func not a text", [](ui::ScriptMessage& m) { m.body["func"] = 1; }, {}},
      {"plain http origin", [port](ui::ScriptMessage& m) { m.frameInfo.securityOrigin = {"http", "127.0.0.1", port}; }, {}},
      {"another port", [](ui::ScriptMessage& m) { m.frameInfo.securityOrigin.port = 1; }, {}},
      {"another host", [port](ui::ScriptMessage& m) { m.frameInfo.securityOrigin = {"https", "evil.test", port}; }, {}},
      {"a frame of another origin", [](ui::ScriptMessage& m) {
         // Here the message comes from an embedded frame; the page around it having an allowed
         // origin must not help it.
         m.frameInfo.isMainFrame = false;
         m.frameInfo.securityOrigin = {"https", "ads.test", 0};
       }, {}},
      {"wrong credential", [](ui::ScriptMessage&) {}, Value("VexorJSEventHandler")},
      {"credential not a text", [](ui::ScriptMessage&) {}, Value(1)},
  };
  // Silence must hold for both functions, so each row runs twice.
  for (const char* func : {"getPreCodeParams", "requestPreCode"}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(func) + ": " + k.name);
      ui::ScriptMessage m = message(func, pageOrigin());
      // Gives the pre-login an accepted address, so that a message wrongly let through would show
      // up as a request at the peer.
      if (std::string(func) == "requestPreCode") m.body["params"] = platform::json::write(Value{{"url", pageAddress()}});
      // Applied last, because one row replaces the whole body and would otherwise be undone by the
      // params above.
      k.change(m);
      if (k.forwardedWith) {
        bridge->VexorHandleJsEvents(m, *k.forwardedWith);
      } else {
        bridge->userContentController(nullptr, m);
      }
    }
  }
  // No handler is registered under this name, and the view reports that the message was not
  // delivered.
  EXPECT_FALSE(view->postScriptMessage("OtherBridge", Value{{"func", "getPreCodeParams"}}, pageOrigin()));
  // There is no event to wait for when nothing should happen, hence a fixed time for late answers.
  platform::dispatch::runFor(500ms);
  EXPECT_TRUE(view->evaluatedScripts().empty());
  EXPECT_TRUE(peer->pageCodes().empty());

  // The same message forwarded with the credential is answered.
  bridge->VexorHandleJsEvents(message("getPreCodeParams", pageOrigin()), Value(credential));
  // Waiting for a single script works because the count was still zero up to here.
  ASSERT_TRUE(awaitScripts(1));
  EXPECT_EQ(page->calls.at(0).callback, "callbackPreCodeParams");
}

TEST_F(ScriptBridge, TheDelegateTakesTheScriptAndAPageThatMovedOnGetsNothing) {
  auto d = std::make_shared<VexorJSEventDelegate>();
  d->VexorJSCallBackWithScript = [this](const std::string& script) {
    EXPECT_TRUE(platform::dispatch::isMainThread());
    delegated.push_back(script);
  };
  bridge->delegate = d;
  page->followParams = false;
  page->post("getPreCodeParams", Value::object());
  ASSERT_TRUE(awaitScripts(1));
  ASSERT_EQ(delegated.size(), 1u);
  EXPECT_TRUE(view->evaluatedScripts().empty());
  auto call = testing::parseBridgeCall(delegated[0]);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->callback, "callbackPreCodeParams");

  // A delegate that does not take scripts leaves them to the web view.
  d->VexorJSCallBackWithScript = nullptr;
  page->post("getPreCodeParams", Value::object());
  ASSERT_TRUE(awaitScripts(2));
  EXPECT_EQ(view->evaluatedScripts().size(), 1u);

  // The page asks, then the web view moves to a page of another origin before the answer: dropped.
  // Also a page whose address a loose origin parser reads as the allowed one (the backslash ends the host
  // for a browser: the page is evil.test's).
  const std::string port = std::to_string(peer->server().port());
  const std::string elsewhere[] = {"https://other.test/", "https://evil.test\\@127.0.0.1:" + port + "/",
                                   "https://127.0.0.1:" + port + ".evil.test/"};
  const std::string preCodeAddress = page->preCodeAddress(*page->params);
  // With console output on, the console says why the page got nothing.
  VexorSDK::printConsoleEnable(true);
  ::testing::internal::CaptureStderr();
  for (const auto& address : elsewhere) {
    SCOPED_TRACE(address);
    peer->push([] {
      auto a = GatewayAnswer::success();
      a.delay = 300ms;
      return a;
    }());
    const std::size_t sent = peer->pageCodes().size();
    page->post("requestPreCode", Value{{"url", preCodeAddress}, {"taskId", "t"}});
    view->loadHTMLString("<html><title>other</title></html>", address);
    platform::dispatch::runUntil([&] { return peer->pageCodes().size() == sent + 1; }, 5s);
    platform::dispatch::runFor(1500ms);
    EXPECT_EQ(view->url(), address);
    EXPECT_EQ(view->evaluatedScripts().size(), 1u);
    view->loadURL(peer->server().url(peers::razotel::kBridgePagePath));
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return !view->isLoading() && view->title() == "Razotel page pre-login"; },
                                             5s));
  }
  const std::string console = ::testing::internal::GetCapturedStderr();
  VexorSDK::printConsoleEnable(false);
  EXPECT_NE(console.find("the web view shows a page that is not allowed; answer dropped"), std::string::npos);
}

TEST_F(ScriptBridge, AnAnswerForABridgeThatIsGoneIsDropped) {
  auto slow = GatewayAnswer::success();
  slow.delay = 400ms;
  peer->push(slow);
  page->start();
  // The bridge may only be dropped once its request is at the gateway, and the 400 ms delay leaves
  // room for that before the answer comes.
  platform::dispatch::runUntil([&] { return peer->pageCodes().size() == 1; }, 5s);
  ASSERT_EQ(peer->pageCodes().size(), 1u);
  // Takes the handler out of the controller first, so that the registration cannot be what keeps
  // the bridge alive.
  view->configuration().userContentController->removeScriptMessageHandler(VexorJSEventHandler::kMessageName);
  std::weak_ptr<VexorJSEventHandler> weak = bridge;
  bridge.reset();
  // The request is still open at this point, so this also shows that its completion does not own
  // the bridge. A shared pointer captured there would fail the check.
  EXPECT_TRUE(weak.expired());
  platform::dispatch::runFor(1500ms);
  // The view and the page script still exist and would have recorded a late answer.
  EXPECT_EQ(page->calls.size(), 1u) << "only the parameters answer";
  EXPECT_FALSE(page->preCode);
}


// `leaf` inside `depth` dictionaries, built without recursion.
Value nested(std::size_t depth, Value leaf = 1) {
  for (std::size_t i = 0; i < depth; ++i) {
    Value outer = Value::object();
    outer["n"] = std::move(leaf);
    leaf = std::move(outer);
  }
  return leaf;
}

// A body nested far deeper than the limit, from any frame, neither overflows the stack (nothing walks it:
// not the console line, whether printed or not, nor the copies for the function) nor runs a function: a
// function the bridge knows answers 80500 once, anything else gets nothing. At the limit a body still works.
TEST_F(ScriptBridge, DeeplyNestedBodiesAreRefusedBeforeAnythingWalksThem) {
  const std::string credential = "VexorJSEventHandler" + platform::settings::string("razotel_bridge_credential_suffix");
  const std::size_t limit = VexorJSEventHandler::kMaxMessageDepth;
  const std::size_t kDeep = 200000;  // far too deep for any recursion on a thread's stack
  enum class Expect { Nothing, Refused, Answered };
  struct Case {
    const char* name;
    const char* func;
    std::size_t depth;  // of the body
    bool console = false;
    std::optional<Value> forwardedWith = {};
    bool otherOrigin = false;
    Expect expect = Expect::Refused;
  } cases[] = {
      {"parameters, console off", "getPreCodeParams", kDeep},
      {"pre-login, console on", "requestPreCode", kDeep, true},
      {"forwarded, console on", "requestPreCode", kDeep, true, Value(credential)},
      {"forwarded with a wrong credential", "requestPreCode", kDeep, true, Value("VexorJSEventHandler"), false,
       Expect::Nothing},
      {"another origin, console off", "getPreCodeParams", kDeep, false, {}, true, Expect::Nothing},
      {"another origin, console on", "getPreCodeParams", kDeep, true, {}, true, Expect::Nothing},
      {"unknown function", "getNumber", kDeep, true, {}, false, Expect::Nothing},
      {"one level over the limit", "getPreCodeParams", limit + 1},
      {"at the limit", "getPreCodeParams", limit, true, {}, false, Expect::Answered},
  };
  page->followParams = false;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    VexorSDK::printConsoleEnable(k.console);
    ui::ScriptMessage m = message(k.func, k.otherOrigin ? ui::SecurityOrigin{"https", "ads.test", 0} : pageOrigin());
    m.body["deep"] = nested(k.depth - 1);
    ASSERT_FALSE(platform::nestsDeeperThan(m.body, k.depth));
    ASSERT_TRUE(platform::nestsDeeperThan(m.body, k.depth - 1));
    const std::size_t before = page->calls.size();
    if (k.console) ::testing::internal::CaptureStderr();
    if (k.forwardedWith) {
      bridge->VexorHandleJsEvents(m, *k.forwardedWith);
    } else {
      bridge->userContentController(nullptr, m);
    }
    if (k.console) {
      // The console line shows a body within the limit, and only a mark for one beyond it.
      const std::string console = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(console.find(k.depth > limit ? "body=(nested too deep)" : "body={\"func\""), std::string::npos)
          << console;
    }
    if (k.expect == Expect::Nothing) {
      platform::dispatch::runFor(100ms);
      EXPECT_EQ(page->calls.size(), before);
      continue;
    }
    ASSERT_TRUE(awaitScripts(before + 1));
    ASSERT_EQ(page->calls.size(), before + 1);
    EXPECT_EQ(page->calls.back().callback,
              std::string(k.func) == "getPreCodeParams" ? "callbackPreCodeParams" : "callbackPreCode");
    auto answer = platform::json::read(page->calls.back().argument);
    ASSERT_TRUE(answer);
    if (k.expect == Expect::Refused) {
      EXPECT_EQ(*answer, (Value{{"result", 80500}, {"msg", "传入参数为空"}}));
    } else {
      EXPECT_TRUE(platform::has(*answer, "pk"));
    }
  }
  VexorSDK::printConsoleEnable(false);
  EXPECT_TRUE(peer->pageCodes().empty());
}

// Without a credential suffix the credential would be the bare class name: forwarded messages are ignored.
TEST_F(ScriptBridge, AnEmptyCredentialSuffixAcceptsNoForwardedMessage) {
  platform::settings::set("razotel_bridge_credential_suffix", "");
  for (const Value& credential : {Value("VexorJSEventHandler"), Value("VexorJSEventHandler ")}) {
    bridge->VexorHandleJsEvents(message("getPreCodeParams", pageOrigin()), credential);
  }
  platform::dispatch::runFor(300ms);
  EXPECT_TRUE(view->evaluatedScripts().empty());
}

// Both lists compare whole hosts: a host that merely ends with an allowed origin's host or a gateway domain
// is another host.
TEST_F(ScriptBridge, AHostThatEndsWithAListedOneIsAnotherHost) {
  platform::settings::set("razotel_bridge_allowed_origins", Value::array({"https://page.example.test"}));
  platform::settings::set("razotel_bridge_gateway_domains", Value::array({"gw.example.test", peer->domain()}));
  auto d = std::make_shared<VexorJSEventDelegate>();
  d->VexorJSCallBackWithScript = [this](const std::string& script) { delegated.push_back(script); };
  bridge->delegate = d;
  for (const char* host : {"evilpage.example.test", "page.example.test.evil", "example.test"}) {
    bridge->userContentController(nullptr, message("getPreCodeParams", {"https", host, 0}));
  }
  platform::dispatch::runFor(300ms);
  EXPECT_TRUE(delegated.empty());
  bridge->userContentController(nullptr, message("getPreCodeParams", {"https", "page.example.test", 0}));
  ASSERT_TRUE(awaitScripts(1));

  const std::string port = std::to_string(peer->server().port());
  VexorSDK::printConsoleEnable(true);
  ::testing::internal::CaptureStderr();
  for (const std::string& url : {std::string("https://evilgw.example.test/api/v1/precode?pk=1"),
                                 std::string("https://gw.example.test.evil/api"),
                                 "https://x127.0.0.1:" + port + "/api/v1/precode?pk=1"}) {
    SCOPED_TRACE(url);
    ui::ScriptMessage m = message("requestPreCode", {"https", "page.example.test", 0});
    m.body["params"] = platform::json::write(Value{{"url", url}});
    const std::size_t before = delegated.size();
    bridge->userContentController(nullptr, m);
    ASSERT_TRUE(awaitScripts(before + 1));
    auto call = testing::parseBridgeCall(delegated.back());
    ASSERT_TRUE(call);
    EXPECT_EQ(platform::json::read(call->argument), (Value{{"result", 80500}, {"msg", "传入参数为空"}}));
  }
  const std::string console = ::testing::internal::GetCapturedStderr();
  VexorSDK::printConsoleEnable(false);
  EXPECT_NE(console.find("the page's address is not an https address of the gateway; refused"), std::string::npos);
  EXPECT_TRUE(peer->pageCodes().empty());
}


// Both lists as the environment gives them (one text, entries split at commas and spaces), their hosts
// compared in any case.
TEST_F(ScriptBridge, ListsReadFromOneTextMatchHostsInAnyCase) {
  platform::settings::set("razotel_bridge_allowed_origins", "https://other.test, HTTPS://Page.Example.TEST");
  platform::settings::set("razotel_bridge_gateway_domains", "gw.other.test " + peer->domain());
  auto d = std::make_shared<VexorJSEventDelegate>();
  d->VexorJSCallBackWithScript = [this](const std::string& script) { delegated.push_back(script); };
  bridge->delegate = d;
  bridge->userContentController(nullptr, message("getPreCodeParams", {"https", "page.example.test", 0}));
  ASSERT_TRUE(awaitScripts(1));
  ui::ScriptMessage m = message("requestPreCode", {"https", "PAGE.example.test", 0});
  m.body["params"] = platform::json::write(Value{{"url", pageAddress()}});
  bridge->userContentController(nullptr, m);
  ASSERT_TRUE(awaitScripts(2));
  auto call = testing::parseBridgeCall(delegated.back());
  ASSERT_TRUE(call);
  // Sent to the gateway, which cannot open the test address's parameters.
  EXPECT_EQ(platform::json::read(call->argument).value_or(Value())["result"], -10001) << call->argument;
  EXPECT_EQ(peer->pageCodes().size(), 1u);
}

}  // namespace
}  // namespace razotel
