// VexorSDK's pre-login end to end against the loopback gateway, over both transports: the merged success,
// time-stamp corrections, 30002 redirects, HTTP redirects, status and transport failures, the time-out with
// no late block, concurrent pre-logins, and the checks that end a pre-login before any request.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "gateway_fixture.h"
#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorTimeStamp.h"

namespace razotel {
namespace {

using platform::Value;
using peers::Response;
using peers::razotel::GatewayAnswer;
using namespace std::chrono_literals;
using testing::Transport;

// The parameter picks the transport, so a test body runs twice, once over the URL session and once
// over the socket. Expectations that differ between the two branch on socket().
class PreLogin : public testing::GatewayFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    useTransport(GetParam());
  }
  bool socket() const { return GetParam() == Transport::Socket; }
  const char* transportDomain() const { return socket() ? kVexorAPIRequestError : kVexorNetworkErrorDomain; }
};

INSTANTIATE_TEST_SUITE_P(Both, PreLogin, ::testing::Values(Transport::URLSession, Transport::Socket),
                         testing::transportName);

// The answers are scripted in the order the loop asks for them: the one with the cookie first,
// then the one without. Reordering either side makes the cookie checks fail.
TEST_P(PreLogin, SuccessMergesTheDecryptedDataAndTheCookie) {
  peer->push(GatewayAnswer::success("cookie-value-1"));
  peer->push(GatewayAnswer::success());
  for (bool withCookie : {true, false}) {
    SCOPED_TRACE(withCookie ? "with cookie" : "without cookie");
    auto o = preLogin();
    ASSERT_EQ(o->calls, 1);
    EXPECT_TRUE(o->onMain);
    ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
    const Value& a = *o->answer;
    // The decrypted fields sit beside "result" and "msg" at the top level of the answer, and the
    // "data" entry they came from is gone.
    EXPECT_FALSE(platform::has(a, "data"));
    EXPECT_EQ(a["result"], 0);
    EXPECT_EQ(a["msg"], "success");
    EXPECT_EQ(a["number"], "138****1234");
    EXPECT_EQ(a["accessCode"], "rz-access-code-0001");
    // Without a cookie from the gateway the key is absent altogether, not present with an empty
    // value.
    EXPECT_EQ(platform::has(a, "gwAuth"), withCookie);
    if (withCookie) {
      EXPECT_EQ(a["gwAuth"], "cookie-value-1");
    }
    EXPECT_EQ(platform::stringOf(a["reqId"]).size(), 32u);

    // Pre-logins run one after the other here, so the last one recorded belongs to this turn. Its
    // reqId header must equal the id handed to the caller, which ties the answer to its request.
    auto seen = peer->preLogins().back();
    EXPECT_TRUE(seen.opened) << "the gateway could not open the parameters";
    EXPECT_TRUE(seen.skewOk);
    EXPECT_EQ(seen.request.header("reqId"), platform::stringOf(a["reqId"]));
    EXPECT_EQ(seen.request.method, "POST");
    EXPECT_TRUE(seen.request.body.empty());
    EXPECT_EQ(seen.request.path, peers::razotel::kPreLoginPath);
    // The two transports write different requests for the same pre-login. The socket's names the
    // host without its port and, although a POST, sends no Content-Length.
    if (socket()) {
      EXPECT_TRUE(seen.socketForm) << seen.request.raw;
      EXPECT_EQ(seen.request.header("Host"), "127.0.0.1");
      EXPECT_FALSE(seen.request.hasHeader("Content-Length"));
    } else {
      EXPECT_TRUE(seen.urlSessionForm);
      EXPECT_FALSE(seen.socketForm);
    }
  }
}

// The three pre-logins build on each other through the shared time-stamp offset: the first leaves
// it near +120000 ms, the second moves it to about -300000 ms, and the third relies on that value.
// They cannot be reordered or split without setting the offset again.
TEST_P(PreLogin, TimeStampRejectionsCorrectTheOffsetAndKeepTheFailure) {
  // -30001 as text, with the server's time: the offset comes from the answer, nothing more is asked.
  const std::int64_t ahead = peer->serverMilliseconds() + 120000;
  peer->push(GatewayAnswer::failure("-30001", "时间戳错误", Value{{"timeStamp", ahead}}));
  auto o = preLogin();
  ASSERT_TRUE(o->error);
  // The gateway sent the code as the text "-30001", and the error still carries it as a number.
  EXPECT_EQ(o->error->code, -30001);
  EXPECT_EQ(o->error->domain, kVexorNetworkErrorDomain);
  EXPECT_EQ(o->error->info["timeStamp"], ahead);
  EXPECT_FALSE(platform::has(o->error->info, "data"));
  EXPECT_EQ(platform::stringOf(o->error->info["reqId"]).size(), 32u);
  // The 5000 ms of tolerance covers the time that passes between reading the gateway's clock above
  // and the client working out its offset.
  EXPECT_NEAR(static_cast<double>(VexorTimeStamp::offset()), 120000.0, 5000.0);
  EXPECT_EQ(peer->timeStampRequests(), 0u);

  // -10009 without it: one signed GET of the time-stamp endpoint sets the offset to the server's clock.
  peer->setServerClockOffset(-300000ms);
  peer->push(GatewayAnswer::failure(-10009, "时间戳过期"));
  o = preLogin();
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, -10009);
  ASSERT_TRUE(peer->waitForTimeStampRequests(1));
  // Seeing the request at the gateway does not mean the client has stored the result yet, so this
  // waits for the offset itself. The bound of -200000 cannot be met by the +120000 left over from
  // the first part.
  platform::dispatch::runUntil([] { return VexorTimeStamp::offset() < -200000; }, platform::dispatch::seconds(5));
  EXPECT_NEAR(static_cast<double>(VexorTimeStamp::offset()), -300000.0, 5000.0);
  EXPECT_EQ(peer->timeStampRequests(), 1u);
  EXPECT_EQ(peer->validTimeStampRequests(), 1u);

  // The next pre-login carries the corrected time and is accepted.
  o = preLogin();
  // Nothing is scripted for this one: both pushed answers are used up, so the gateway's default
  // answer applies.
  EXPECT_TRUE(o->answer);
  EXPECT_TRUE(peer->preLogins().back().skewOk);
}

// The request count tells which addresses were asked. A failing first address gives 3: the
// original, the first redirect and the second. A succeeding one gives 2, and the "second" answer
// stays unused in the queue.
TEST_P(PreLogin, RedirectWithTwoAddressesAsksTheSecondOnlyWhenTheFirstFails) {
  struct Case {
    const char* name;
    GatewayAnswer first;
    std::size_t requests;
  } cases[] = {
      {"first fails", GatewayAnswer::failure(1, "first redirect failed"), 3},
      {"first succeeds", GatewayAnswer::success(), 2},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The counts below are per case, so the requests and leftover answers of the previous turn
    // have to go first.
    peer->clear();
    peer->push(GatewayAnswer::redirect(2));
    peer->push(k.first);
    peer->push(GatewayAnswer::success("second"));
    auto o = preLogin();
    ASSERT_EQ(o->calls, 1);
    ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
    EXPECT_EQ((*o->answer)["number"], "138****1234");
    EXPECT_EQ(peer->preLoginCount(), k.requests);
    auto seen = peer->preLogins();
    EXPECT_EQ(seen[1].ticket, "" + seen[1].request.queryParam("ticket"));
    EXPECT_EQ(seen[1].request.method, "GET");
    // The absence of deviceId is required of the URL session's redirect; over the socket this line
    // checks nothing.
    EXPECT_FALSE(seen[1].request.hasHeader("deviceId") && !socket());
    // The redirect's answer carries the first request's id.
    EXPECT_EQ(platform::stringOf((*o->answer)["reqId"]), seen[0].request.header("reqId"));
  }
}

// The lists are an empty one, a scheme other than http or https, an address with a line break that
// would smuggle in a header, and plain text. They end in the same code and message, and the count
// at the end equals the number of lists, one original request for each.
TEST_P(PreLogin, UnusableRedirectInstructionsEndIn80001) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"ftp://127.0.0.1/x"}, {"https://127.0.0.1/a\r\nX-Injected: 1"}, {"not an address"}};
  for (const auto& urls : lists) {
    peer->push(GatewayAnswer::redirectTo(urls));
    auto o = preLogin();
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, 80001);
    EXPECT_EQ(o->error->info["msg"], "网络返回解析错误-redirect");
  }
  EXPECT_EQ(peer->preLoginCount(), lists.size());  // nothing followed
}

TEST_P(PreLogin, RedirectBudgetIsWhatTheTotalLeaves) {
  // The 30002 comes after 1.5 s of a 2.5 s total; the redirect stalls and ends about a second later.
  auto redirect = GatewayAnswer::redirect(1);
  redirect.delay = 1500ms;
  peer->push(redirect);
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  auto o = preLogin(model(2.5));
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(o->error->domain, kVexorAPIRequestError);
  // The total leaves 2.5 - 1.5 = 1.0 s for the redirect, so the end is due at about 2.5 s. Had the
  // redirect been given a fresh 2.5 s, it would end at about 4.0 s and miss the upper bound.
  EXPECT_GE(o->took, 2400ms);
  EXPECT_LT(o->took, 4000ms);
  EXPECT_EQ(peer->preLoginCount(), 2u);
}

// The budget is not shared between the two addresses, so a pre-login with two redirects can
// outlast its total. With 1.5 s and an immediate 30002, the first address may use about 1.5 s and
// the second as much again.
TEST_P(PreLogin, SecondRedirectGetsTheSameBudgetAsTheFirst) {
  // The first address stalls until the budget runs out; the second still has the whole budget.
  peer->push(GatewayAnswer::redirect(2));
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  peer->push(GatewayAnswer::success("second"));
  auto o = preLogin(model(1.5));
  ASSERT_EQ(o->calls, 1);
  ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
  EXPECT_EQ((*o->answer)["gwAuth"], "second");
  // The lower bound shows that the first address really used up its budget before the second was
  // asked.
  EXPECT_GE(o->took, 1400ms);
  EXPECT_EQ(peer->preLoginCount(), 3u);
}

// With rdt_allow "1" the hop repeats the POST, with "0" it becomes a GET. The parameters travel in
// the query, so the gateway can open them in both cases.
TEST_P(PreLogin, HttpRedirectToHttpsWithQueryFollowsRdtAllow) {
  for (const char* allow : {"1", "0"}) {
    SCOPED_TRACE(allow);
    peer->clear();
    peer->push(GatewayAnswer::httpRedirect({}, std::string(allow)));
    peer->push(GatewayAnswer::success());
    auto o = preLogin();
    ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
    ASSERT_EQ(peer->preLoginCount(), 2u);
    auto hop = peer->preLogins()[1];
    EXPECT_EQ(hop.path, peers::razotel::kHopPath);
    EXPECT_TRUE(hop.request.tls);
    EXPECT_EQ(hop.request.method, std::string(allow) == "1" ? "POST" : "GET");
    EXPECT_TRUE(hop.opened) << "the hop's query did not carry the parameters";
    if (socket()) {
      EXPECT_TRUE(hop.socketForm) << hop.request.raw;
    }
  }
}

// Code and message are listed per transport because the same fault can surface differently: a peer
// that closes early is 80001 over the URL session and 80010 over the socket. A null message means
// the text is not checked.
TEST_P(PreLogin, FailuresMapToTheClientsCodesOnce) {
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::int64_t urlSessionCode, socketCode;
    const char* urlSessionMsg;
    const char* socketMsg;
  } cases[] = {
      {"404", GatewayAnswer::httpStatus(404), 80002, 80002, "响应码错误-404", "响应码错误-404"},
      {"500", GatewayAnswer::httpStatus(500), 80002, 80002, "响应码错误-500", "响应码错误-500"},
      {"garbage", GatewayAnswer::fault(Response::withFault(Response::Fault::Garbage)), 80001, 80001, nullptr,
       "网络错误-TCP"},
      {"peer closes", GatewayAnswer::fault(Response::withFault(Response::Fault::CloseBeforeAnswer)), 80001, 80010,
       nullptr, "Socket closed by remote peer"},
      {"no result", GatewayAnswer::noResult(), -98760, -98760, "no result", "no result"},
      {"other result", GatewayAnswer::failure(-10020, "held back"), -10020, -10020, "held back", "held back"},
      {"data that does not decrypt", [] {
         // The answer reports success, but its data cannot be decrypted, and that must end as a
         // parse failure, not as a success lacking the number.
         auto a = GatewayAnswer::success();
         a.dataText = "00FF";
         return a;
       }(), 80001, 80001, "网络返回解析错误", "网络返回解析错误"},
      {"short header lines", GatewayAnswer::fault(Response::rawBytes(
           "HTTP/1.1 200 OK\r\nA:\r\nLog-Level:\r\np-reset:\r\nSet-Cookie:\r\nP-Ikgx:\r\nrdt_allow:\r\nB:1\r\n"
           "Content-Length: 26\r\n\r\n{\"result\":7,\"msg\":\"short\"}")), 7, 7, "short", "short"},
  };
  // In the last case the header lines have no value or a single character, which the client's
  // header parsing has to survive. The body of 26 bytes must still be read, giving code 7 and
  // "short".
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    peer->push(k.answer);
    auto o = preLogin();
    ASSERT_EQ(o->calls, 1);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code, socket() ? k.socketCode : k.urlSessionCode);
    // An answer without "result" gets -98760 as the error's code, but the info is passed on
    // without that key being filled in. In the other cases code and info agree.
    if (k.socketCode == -98760) {
      EXPECT_FALSE(platform::has(o->error->info, "result"));  // the answer as received
    } else {
      EXPECT_EQ(platform::lenientInteger(o->error->info["result"]), socket() ? k.socketCode : k.urlSessionCode);
    }
    if (const char* msg = socket() ? k.socketMsg : k.urlSessionMsg) {
      EXPECT_EQ(o->error->info["msg"], msg);
    }
    EXPECT_FALSE(platform::has(o->error->info, "data"));
  }
}

TEST_P(PreLogin, LateAnswerAfterTheTotalTimeOutRunsNoBlockAndFilesNoRecord) {
  platform::UserDefaults::standard().set(kLogLevelKey, "ERROR");
  peer->setCollectorCode(1);  // keep the entries in the file
  auto late = GatewayAnswer::success();
  late.delay = 2000ms;
  peer->push(late);
  auto o = start(model(0.8));
  await(o);
  ASSERT_EQ(o->calls, 1);
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(o->error->domain, kVexorAPIRequestError);
  EXPECT_EQ(o->error->info["msg"], "请求超时");
  EXPECT_GE(o->took, 750ms);
  // The answer is due at 2000 ms, so ending before 1900 ms shows that the 0.8 s timer ended the
  // pre-login.
  EXPECT_LT(o->took, 1900ms);
  // Past the late answer: still one block, one record (the time-out's).
  platform::dispatch::runUntil([&] { return peer->server().requestCount() > 0; }, platform::dispatch::seconds(2));
  // The pre-login ended at about 0.8 s, and 1.5 s more reaches about 2.3 s, beyond the late answer
  // at 2.0 s. A shorter wait would pass without testing anything.
  platform::dispatch::runFor(1500ms);
  EXPECT_EQ(o->calls, 1);
  // Records are written apart from the block, so the log has to be idle before its entries are
  // read.
  VexorAPILog::waitUntilIdle();
  auto entries = VexorAPILog::entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["rt"], 80000);
  EXPECT_EQ(entries[0]["ep"], "请求超时");
}

// Below 9.0 there is no cellular-data permission to ask (a restricted state is not read): the pre-login goes on
// on a global-queue thread and answers.
TEST_P(PreLogin, BelowNineNoPermissionIsAskedAndThePreLoginGoesOn) {
  auto profile = testing::razotelProfile();
  profile.systemVersion = "8.4";
  profile.cellularDataRestriction = platform::device::CellularDataRestriction::Restricted;
  platform::device::setCurrent(profile);
  peer->push(GatewayAnswer::success());
  auto o = preLogin();
  ASSERT_EQ(o->calls, 1);
  EXPECT_TRUE(o->onMain);
  ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
  EXPECT_EQ((*o->answer)["result"], 0);
  EXPECT_EQ(peer->preLoginCount(), 1u);
}

// The hand-off the pre-login continues through: from any thread its work runs on a global-queue thread, and
// at once (before the call returns) when the caller already is on one.
TEST(GlobalQueueHandOff, RunsOnAGlobalQueueThreadAndAtOnceFromOne) {
  std::promise<bool> onGlobal;
  VexorAPIParasUtil::onGlobalQueue([&] { onGlobal.set_value(platform::dispatch::globalQueue().isCurrent()); });
  auto elsewhere = onGlobal.get_future();
  ASSERT_EQ(elsewhere.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(elsewhere.get());
  std::promise<bool> atOnce;
  platform::dispatch::globalQueue().async([&] {
    bool ran = false;
    VexorAPIParasUtil::onGlobalQueue([&] { ran = true; });
    atOnce.set_value(ran);
  });
  auto there = atOnce.get_future();
  ASSERT_EQ(there.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(there.get());
}

TEST_P(PreLogin, TwoAtOnceEachDeliverTheirOwn) {
  auto slow = GatewayAnswer::success("slow");
  slow.delay = 300ms;
  peer->push(slow);
  peer->push(GatewayAnswer::success("fast"));
  auto a = start(model());
  auto b = start(model());
  platform::dispatch::runUntil([&] { return a->calls > 0 && b->calls > 0; }, platform::dispatch::seconds(10));
  // The extra turn of the main queue gives a wrongly repeated block the chance to show up in the
  // counts.
  platform::dispatch::runFor(50ms);
  ASSERT_EQ(a->calls, 1);
  ASSERT_EQ(b->calls, 1);
  ASSERT_TRUE(a->answer && b->answer);
  EXPECT_NE((*a->answer)["reqId"], (*b->answer)["reqId"]);
  // Which of the two requests reaches the gateway first is not fixed, so the cookies are compared
  // as a set. Distinct cookies and ids show that neither pre-login received the other's answer.
  std::set<std::string> cookies = {platform::stringOf((*a->answer)["gwAuth"]), platform::stringOf((*b->answer)["gwAuth"])};
  EXPECT_EQ(cookies, (std::set<std::string>{"slow", "fast"}));
}

// No test here sends a pre-login to the gateway, so the transport is not a parameter and they run
// once.
class Checks : public testing::GatewayFixture {};

// The rows show the order of the checks because a row also fails those that come later. The first
// fails all three and reports the registration; the second is registered but lacks both address
// and permission, and reports the address.
TEST_F(Checks, RegistrationThenCellularAddressThenPermissionDecide) {
  struct Case {
    const char* name;
    bool registered, pdpAddress, permitted;
    std::int64_t code;
    const char* msg;
  } cases[] = {
      {"not registered", false, false, false, 80103, "SDK未初始化"},
      {"no cellular address", true, false, false, 80004, "移动网络未开启"},
      {"no permission", true, true, false, 80012, "无蜂窝数据权限"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A key made of white space alone counts as not registered.
    VexorSDK::initWithSelfKey(k.registered ? peer->options().appId : " \t", "secret");
    // The interfaces are built anew for each row, so an address from an earlier one cannot linger.
    // en0 has an address throughout, which must not pass for a cellular one.
    auto ifs = std::make_shared<platform::net::FakeInterfaces>();
    ifs->addAddress("en0", "192.168.1.20");
    // The cellular interface gets the index of the loopback device, which is where the gateway
    // listens.
    ifs->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    if (k.pdpAddress) ifs->addAddress("pdp_ip0", "127.0.0.1");
    platform::net::setInterfaces(ifs);
    auto profile = testing::razotelProfile();
    profile.cellularDataRestriction = k.permitted ? platform::device::CellularDataRestriction::NotRestricted
                                                  : platform::device::CellularDataRestriction::Restricted;
    platform::device::setCurrent(profile);
    // This follows the address alone: in the last row it is true although the permission is
    // refused.
    EXPECT_EQ(VexorSDK::isCellularDataEnable(), k.pdpAddress);
    auto o = preLogin();
    ASSERT_EQ(o->calls, 1);
    EXPECT_TRUE(o->onMain);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->domain, kVexorNetworkErrorDomain);
    EXPECT_EQ(o->error->code, k.code);
    EXPECT_EQ(o->error->info["result"], k.code);
    EXPECT_EQ(o->error->info["msg"], k.msg);
    // The first two checks end the pre-login with no request id in the info; the permission
    // failure already carries one.
    EXPECT_EQ(platform::has(o->error->info, "reqId"), k.code == 80012);
  }
  EXPECT_EQ(peer->preLoginCount(), 0u);
  VexorAPILog::waitUntilIdle();
  // The upload runs on its own, so the collector is polled for up to 5 s. Of the three failures
  // one entry arrives, the 80012; the other two file nothing.
  platform::dispatch::runUntil([&] { return !peer->logEntries().empty(); }, platform::dispatch::seconds(5));
  auto entries = peer->logEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["api"], "precelltest");
  EXPECT_EQ(entries[0]["rt"], 80012);
}

TEST_F(Checks, OperatorTypeAndRegistrationDefaults) {
  EXPECT_EQ(VexorSDK::getOperatorType(), "RZ");
  auto profile = testing::razotelProfile();
  // The operator is "UN" once the carrier, the services and the data service identifier are all
  // empty.
  profile.subscriberCarrier.reset();
  profile.services.clear();
  profile.dataServiceIdentifier.clear();
  platform::device::setCurrent(profile);
  EXPECT_EQ(VexorSDK::getOperatorType(), "UN");
  // The level is ALL without this test having set one. Registering again must keep a stored level,
  // so the OFF set next survives the second call.
  EXPECT_EQ(platform::UserDefaults::standard().string(kLogLevelKey), "ALL");
  platform::UserDefaults::standard().set(kLogLevelKey, "OFF");
  VexorSDK::initWithSelfKey("again", "secret");
  EXPECT_EQ(platform::UserDefaults::standard().string(kLogLevelKey), "OFF");
}

}  // namespace
}  // namespace razotel
