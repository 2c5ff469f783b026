// What the transports do beside answering, checked against the loopback gateway over both transports:
// the records a 30002 chain holds back and files, their release when the chain ends, the time-out that
// ends the transfer it answers (also when its timer fires before the request starts), the other two
// pre-login entries, refused TLS, and the log upload's own deadline.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorNetworkReq.h"

namespace razotel {
namespace {

using platform::Value;
using peers::Response;
using peers::razotel::GatewayAnswer;
using namespace std::chrono_literals;
using testing::noConnectionLeftTo;
using testing::Transport;

class Records : public testing::GatewayFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    useTransport(GetParam());
    peer->setCollectorCode(1);  // entries stay in the file
  }
  static void level(const char* l) { platform::UserDefaults::standard().set(kLogLevelKey, l); }
  std::string firstReqId() { return peer->preLogins().at(0).request.header("reqId"); }
  bool socket() const { return GetParam() == Transport::Socket; }
};

INSTANTIATE_TEST_SUITE_P(Both, Records, ::testing::Values(Transport::URLSession, Transport::Socket),
                         testing::transportName);

// At level ALL the 30002 answer and the failed first redirect file nothing; the second redirect files the
// record the first request started, so "tt" covers the whole pre-login, and as a success without "p".
TEST_P(Records, ARedirectChainFilesOneRecordTimedFromItsFirstStart) {
  level("ALL");
  auto redirect = GatewayAnswer::redirect(2);
  redirect.delay = 400ms;
  peer->push(redirect);
  peer->push(GatewayAnswer::failure(1, "first redirect failed"));
  peer->push(GatewayAnswer::success());
  auto o = preLogin();
  ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
  ASSERT_EQ(peer->preLoginCount(), 3u);
  VexorAPILog::waitUntilIdle();
  auto entries = VexorAPILog::entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["ri"], firstReqId());
  EXPECT_EQ(entries[0]["rt"], 0);
  EXPECT_EQ(entries[0]["p"], "") << "a success is filed without its parameters";
  EXPECT_GE(platform::lenientInteger(entries[0]["tt"]), 400) << "tt starts with the redirect";
  EXPECT_EQ(VexorAPIDC::getLgEtyfk(firstReqId()), nullptr);
}

// The record held back for a redirect goes when the chain ends, also when nothing is filed (level OFF, or
// a -10020 answer of the redirect).
TEST_P(Records, AHeldBackRecordIsReleasedWhenItsChainEnds) {
  struct Case {
    const char* name;
    const char* level;
    std::vector<GatewayAnswer> after;
  } cases[] = {
      {"level OFF", "OFF", {GatewayAnswer::success()}},
      {"redirect answers -10020", "ERROR", {GatewayAnswer::failure(-10020, "held back")}},
      {"second of two answers -10020", "ALL", {GatewayAnswer::failure(5, "first"), GatewayAnswer::failure(-10020, "x")}},
      {"level OFF, the redirect fails in transport", "OFF", {GatewayAnswer::httpStatus(500)}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    peer->clear();
    level(k.level);
    peer->push(GatewayAnswer::redirect(static_cast<int>(k.after.size())));
    for (auto& a : k.after) peer->push(a);
    auto o = preLogin();
    ASSERT_EQ(o->calls, 1);
    ASSERT_EQ(peer->preLoginCount(), 1 + k.after.size());
    EXPECT_EQ(VexorAPIDC::getLgEtyfk(firstReqId()), nullptr);
  }
}

// A failure files one record at level ERROR, timed to its end: a gateway's failure with its msg, a transport
// failure with what ended it.
TEST_P(Records, AFailureFilesItsRecordTimedToItsEnd) {
  level("ERROR");
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::int64_t rt;
    const char* msg;
    const char* ep;
  } cases[] = {
      {"gateway failure", GatewayAnswer::failure(7, "no number"), 7, "no number", ""},
      {"status", GatewayAnswer::httpStatus(500), 80002, "", "响应码错误-500"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.answer.delay = 300ms;
    peer->push(k.answer);
    const auto before = VexorAPILog::entries().size();
    auto o = preLogin();
    ASSERT_TRUE(o->error);
    VexorAPILog::waitUntilIdle();
    auto entries = VexorAPILog::entries();
    ASSERT_EQ(entries.size(), before + 1);
    const Value& e = entries.back();
    EXPECT_EQ(e["rt"], k.rt);
    EXPECT_EQ(e["msg"], k.msg);
    EXPECT_EQ(e["ep"], k.ep);
    EXPECT_GE(platform::lenientInteger(e["tt"]), 300);
  }
}

// A first request's -10020 holds its record back, and the host's time-out report for it reuses that
// record: its parameters and start.
TEST_P(Records, AMinus10020AnswerHoldsItsRecordForTheHostsReport) {
  level("OFF");
  peer->push(GatewayAnswer::failure(-10020, "held back"));
  auto o = preLogin();
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, -10020);
  const std::string reqId = platform::stringOf(o->error->info["reqId"]);
  auto held = VexorAPIDC::getLgEtyfk(reqId);
  ASSERT_NE(held, nullptr);
  VexorSDK::startReportLog(reqId, 8000);
  VexorAPILog::waitUntilIdle();
  auto entries = VexorAPILog::entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["rt"], 80301);
  EXPECT_EQ(entries[0]["t"], held->date());
  EXPECT_NE(platform::stringOf(entries[0]["p"]), "") << "the parameters of the held-back record";
}

TEST(HeldBackRecords, AreBoundedDroppingTheOldest) {
  VexorAPIDC::reset();
  for (std::size_t i = 0; i <= VexorAPIDC::kMaxHeldBack; ++i) {
    VexorAPIDC::setLgEty(VexorLogEntity::make(), "id-" + std::to_string(i));
  }
  EXPECT_EQ(VexorAPIDC::getLgEtyfk("id-0"), nullptr);
  EXPECT_NE(VexorAPIDC::getLgEtyfk("id-1"), nullptr);
  EXPECT_NE(VexorAPIDC::getLgEtyfk("id-" + std::to_string(VexorAPIDC::kMaxHeldBack)), nullptr);
  VexorAPIDC::reset();
}

// The total time-out answers and also ends the transfer: the connection to the gateway goes at once.
TEST_P(Records, ATimeOutEndsItsTransfer) {
  level("OFF");  // no upload to the same server
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  auto o = preLogin(model(0.5));
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(o->error->domain, kVexorAPIRequestError);
  EXPECT_TRUE(noConnectionLeftTo(peer->server().port(), 1500ms)) << "the stalled request is still connected";
}

TEST_P(Records, GetMobileCodeWithTimeoutAnswersWithTheAnswerAsReceived) {
  peer->push(GatewayAnswer::success("cookie-1"));
  peer->push(GatewayAnswer::failure(-10001, "参数错误", Value{{"data", "ab12"}}));
  for (int i = 0; i < 2; ++i) {
    auto o = std::make_shared<testing::Outcome>();
    VexorSDK::getMobileCodeWithTimeout(
        5, [o](const Value& v) { ++o->calls, o->answer = v; }, [o](const platform::Error& e) { ++o->calls, o->error = e; });
    await(o);
    ASSERT_EQ(o->calls, 1);
    if (i == 0) {
      ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
      EXPECT_EQ((*o->answer)["number"], "138****1234");
      EXPECT_EQ((*o->answer)["gwAuth"], "cookie-1");
    } else {
      ASSERT_TRUE(o->error);
      EXPECT_EQ(o->error->code, -10001);
      EXPECT_EQ(o->error->info["data"], "ab12") << "the failure's info is the gateway's answer, data included";
    }
  }
  // Its time-out is the redirect's whole budget, not what is left of a total: a 30002 after 0.6 s and a
  // redirect that stalls end about 1.0 s after the redirect started.
  auto redirect = GatewayAnswer::redirect(1);
  redirect.delay = 600ms;
  peer->push(redirect);
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  auto o = std::make_shared<testing::Outcome>();
  const auto t0 = std::chrono::steady_clock::now();
  VexorSDK::getMobileCodeWithTimeout(
      1.0, [o](const Value& v) { ++o->calls, o->answer = v; }, [o](const platform::Error& e) { ++o->calls, o->error = e; });
  await(o);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 4000ms);
}

TEST_P(Records, RequestPreLoginUsesItsConnectTimeOut) {
  peer->push(GatewayAnswer::success());
  auto o = std::make_shared<testing::Outcome>();
  VexorSDK::requestPreLogin(
      3, [o](const Value& v) { ++o->calls, o->answer = v; }, [o](const platform::Error& e) { ++o->calls, o->error = e; });
  await(o);
  ASSERT_EQ(o->calls, 1);
  ASSERT_TRUE(o->answer) << (o->error ? o->error->description : "");
  EXPECT_EQ((*o->answer)["number"], "138****1234");
  if (socket()) return;  // the socket's connect time-out ends only the connect
  // Over the URL session it is the request's own time-out: a stalled gateway ends after 0.5 s with the
  // session's time-out, well before the 8 s total.
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  o = std::make_shared<testing::Outcome>();
  const auto t0 = std::chrono::steady_clock::now();
  VexorSDK::requestPreLogin(
      0.5, [o](const Value& v) { ++o->calls, o->answer = v; }, [o](const platform::Error& e) { ++o->calls, o->error = e; });
  await(o);
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(o->error->domain, kVexorNetworkErrorDomain) << "the session's time-out, not the client's total";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms);
}

// A gateway whose certificate the client does not trust gets no request at all.
TEST_P(Records, AnUntrustedGatewayIsRefusedBeforeAnythingIsSent) {
  platform::settings::set("ca_file", peers::testCerts().selfSigned.certFile);
  auto o = preLogin();
  ASSERT_EQ(o->calls, 1);
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80001) << o->error->description;
  EXPECT_EQ(peer->preLoginCount(), 0u);
  EXPECT_EQ(peer->server().requestCount(), 0u);
}

class Timing : public testing::GatewayFixture {};

// A timer that fires before its request has started still answers the time-out, once, and the request
// then never goes out.
TEST_F(Timing, ATimeOutThatFiresBeforeTheRequestStartsIsNotLost) {
  useTransport(Transport::URLSession);
  peer->push(GatewayAnswer::fault(Response::withFault(Response::Fault::Stall)));
  auto o = std::make_shared<testing::Outcome>();
  auto req = VexorNetworkReq::make();
  req->reqId = "early-timer";
  req->block = [o](const Value&, const platform::Bytes&, platform::net::ResponsePtr,
                   const std::optional<platform::Error>& e, const std::string&) {
    ++o->calls;
    o->error = e;
  };
  auto timer = VexorTimeoutTimer::make();
  timer->tInterval = 0;
  timer->delegate = std::static_pointer_cast<VexorTimeoutDelegate>(req);
  req->timeoutTimer = timer;
  timer->startTick();
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return !timer->isRunning(); }, platform::dispatch::seconds(2)));
  platform::dispatch::runFor(50ms);  // the time-out's turn on the main queue
  req->startRequest(platform::net::URLRequest(peer->server().url(peers::razotel::kPreLoginPath), 3.0), "pe");
  platform::dispatch::runUntil([&] { return o->calls > 0; }, platform::dispatch::seconds(1));
  platform::dispatch::runFor(50ms);
  ASSERT_EQ(o->calls, 1) << "the time-out was lost";
  ASSERT_TRUE(o->error);
  EXPECT_EQ(o->error->code, 80000);
  EXPECT_EQ(peer->server().requestCount(), 0u) << "a timed-out request went out";
}

// The log upload has a deadline of its own: a collector that never answers is left when it passes.
TEST_F(Timing, TheLogUploadEndsAtItsDeadline) {
  // 2 s: long enough for the upload to reach the collector on a loaded machine, far below the 60 s a
  // request may go without a byte.
  platform::settings::set("razotel_log_upload_timeout", 2.0);
  peer->server().scriptNext(Response::withFault(Response::Fault::Stall));
  const auto t0 = std::chrono::steady_clock::now();
  VexorSDK::startReportLog(Value{{"ri", "report-1"}});
  VexorAPILog::waitUntilIdle();
  ASSERT_TRUE(peer->server().waitForRequests(1));
  EXPECT_TRUE(noConnectionLeftTo(peer->server().port(), 4000ms)) << "the stalled upload is still connected";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms) << "the upload ended before its deadline";
}

}  // namespace
}  // namespace razotel
