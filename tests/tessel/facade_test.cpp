// The facade against the backend peer: init on each side of the channel check, refusals, routing by
// channel, result mapping with the bundle, statistics after the host's completion, and the relays.
#include <gtest/gtest.h>

#include "korvanet_client/KQFSDKStorage.h"
#include "pelunet_client/MIBECache.h"
#include "platform/foundation/json.h"
#include "tessel_fixture.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using platform::Value;
using tessel::TesselLoginManage;
using tessel_test::networkCodeOf;
using tessel_test::profileWithNetworkCode;

// Tests usually choose the device first, then the backend's channel, then run init, because the
// channel check compares the two. The helpers capture their locals by reference and wait until the
// answer has come.
class FacadeTest : public tessel_test::TesselTest {
 protected:
  // Translates an operator into a network code that the carrier detection maps back to it. It has
  // to run before init, which reads the carrier from the current device.
  void onDevice(const std::string& op) { platform::device::setCurrent(profileWithNetworkCode(networkCodeOf(op))); }

  // Runs init on `facade` and returns its one answer.
  Value init(TesselLoginManage& facade, const std::string& appId = "app-1", const std::string& secret = "secret-1") {
    // The further 0.05 seconds on the main queue give a second answer time to show up, so the
    // count proves that there was exactly one.
    int calls = 0;
    Value answer;
    facade.initLogin(appId, secret, [&](const Value& v) {
      ++calls;
      answer = v;
    });
    EXPECT_TRUE(runUntil([&] { return calls > 0; }));
    platform::dispatch::runFor(platform::dispatch::seconds(0.05));
    EXPECT_EQ(calls, 1);
    return answer;
  }
  // Takes a callable that receives the completion, so calls with different argument lists can
  // share the same waiting. Unlike init, it does not keep the queue running afterwards, so it
  // notices a second answer only if that one has arrived by then.
  template <typename Call>
  Value answerOf(Call call) {
    int calls = 0;
    Value answer;
    call([&](const Value& v) {
      ++calls;
      answer = v;
    });
    EXPECT_TRUE(runUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    return answer;
  }
};

TEST_F(FacadeTest, UnknownCarrierIsRefusedWithOneEventAndNoOtherRequest) {
  onDevice("UN");
  backend();
  TesselLoginManage facade;
  Value answer;
  bool eventBeforeAnswer = false;
  // Called directly rather than through init, because that helper runs the main queue and would
  // hide whether the answer came synchronously. The completion also notes whether a request had
  // reached the peer by then, as the host must be answered before the event goes out.
  facade.initLogin("app-1", "secret-1", [&](const Value& v) {
    answer = v;
    eventBeforeAnswer = backend().server().requestCount() > 0;
  });
  EXPECT_EQ(answer, (Value{{"code", "01000001"}, {"msg", "未知的运营商类型"}, {"operatorType", ""}}))
      << "answered at once, before any run of the main queue";
  EXPECT_FALSE(eventBeforeAnswer);
  ASSERT_TRUE(backend().waitForEvents(1));
  const Value event = backend().events().at(0);
  EXPECT_EQ(event["eventIdentifier"], "operator-ios");
  EXPECT_EQ(event["simCarrierType"], "UN");
  // No channel is known yet, so carrierType is empty, while simCarrierType still reports what was
  // detected on the device.
  EXPECT_EQ(event["carrierType"], "");
  EXPECT_EQ(event["errorCode"], "01000001");
  EXPECT_EQ(event["errorDetails"], "未知的运营商类型");
  EXPECT_EQ(event["appId"], "app-1");
  EXPECT_TRUE(backend().lookups().empty());
  EXPECT_TRUE(backend().networkTypes().empty());
  // The total covers requests of each kind, so the single request is the event itself and the
  // refusal came before any lookup.
  EXPECT_EQ(backend().server().requestCount(), 1u);
  EXPECT_FALSE(facade.channelType().has_value());
  // The application id is stored even though init is refused.
  EXPECT_EQ(platform::UserDefaults::standard().string("appId"), "app-1");
}

TEST_F(FacadeTest, AcceptedChannelRegistersAndAnswers) {
  onDevice("RZ");
  backend().setChannel({.operatorType = "RZ", .userId = "u-1"});
  TesselLoginManage facade;
  const Value answer = init(facade);
  // operatorType is the device's carrier, and channel is the one-letter value of the channel the
  // backend assigned, here "Z" for RZ.
  EXPECT_EQ(answer, (Value{{"msg", "success"}, {"code", "200"}, {"userId", "u-1"}, {"operatorType", "RZ"},
                           {"channel", "Z"}}));
  ASSERT_EQ(backend().lookups().size(), 1u);
  EXPECT_TRUE(backend().lookups()[0].signValid);
  EXPECT_EQ(backend().lookups()[0].operatorType, "RZ");
  // The count is posted separately from the answer and may reach the peer later, so it has to be
  // awaited.
  ASSERT_TRUE(backend().waitForNetworkTypes(1));
  EXPECT_EQ(backend().networkTypes()[0], "4G");
  EXPECT_TRUE(backend().rawEventBodies().empty());
}

TEST_F(FacadeTest, ChannelCheckTable) {
  struct Case {
    const char* device;
    const char* channel;
    std::optional<bool> tripleNet;
    const char* code;
    const char* answerOperator;  // "" when the answer has none
    const char* answerChannel;
  };
  // A channel equal to the device's carrier is accepted. A KV channel on an RZ device is accepted
  // only with the triple-net flag set, and the answer then pairs the device's "RZ" with the
  // channel's "V". The flag does not help an RZ channel on a PJ device: that stays 205.
  const Case cases[] = {
      {"KV", "PJ", std::nullopt, "205", "", ""},  {"RZ", "KV", true, "200", "RZ", "V"},
      {"RZ", "KV", false, "205", "", ""},        {"PJ", "RZ", true, "205", "", ""},
      {"KV", "KV", std::nullopt, "200", "KV", "V"}, {"PJ", "PJ", std::nullopt, "200", "PJ", "J"},
  };
  for (const auto& c : cases) {
    onDevice(c.device);
    backend().setChannel({.operatorType = c.channel, .mobileTripleNet = c.tripleNet});
    TesselLoginManage facade;
    const Value answer = init(facade);
    EXPECT_EQ(platform::get(answer, "code"), c.code) << c.device << "/" << c.channel;
    if (std::string(c.code) == "205") {
      // Comparing the whole answer shows that a refused channel adds neither operatorType nor
      // channel to it.
      EXPECT_EQ(answer, (Value{{"code", "205"}, {"msg", "不支持的运营商类型，请联系管理员"}}));
    } else {
      EXPECT_EQ(platform::get(answer, "operatorType"), c.answerOperator);
      EXPECT_EQ(platform::get(answer, "channel"), c.answerChannel);
    }
    EXPECT_EQ(facade.channelType(), std::optional<std::string>(c.channel)) << "the channel routes either way";
  }
  // Events go out after the answer, so the test lets time pass before concluding that there are
  // none. The peer is not cleared between rows, so this one check covers the whole table.
  platform::dispatch::runFor(platform::dispatch::seconds(0.1));
  EXPECT_TRUE(backend().rawEventBodies().empty()) << "neither 200 nor 205 sends an event";
}

TEST_F(FacadeTest, RejectedChannelStillRoutesToItsUnregisteredAdapter) {
  onDevice("KV");
  backend().setChannel({.operatorType = "PJ"});
  TesselLoginManage facade;
  ASSERT_EQ(platform::get(init(facade), "code"), "205");
  const Value pre = answerOf([&](auto done) { facade.preLogin(3, done); });
  // The second carrier's client was never registered: it refuses for want of its keys, and the failure
  // is reported like any other.
  EXPECT_EQ(pre, (Value{{"resultCode", "21010102"},
                        {"resultMsg", "ApiKey\u3000or\u3000PublicKey\u3000is\u3000nil"},
                        {"operatorType", "KV"},
                        {"channel", "J"}}));
  ASSERT_TRUE(backend().waitForEvents(1));
  EXPECT_EQ(backend().events().back()["errorCode"], "21010102");
}

// A client left unregistered (a channel accepted without credentials, or a rejected one) answers each
// pre-login once: Pelunet and Razotel with their own refusals, Korvanet (whose client would stay silent)
// with the facade's refusal and no event, also for the login page; its verification still reaches it.
TEST_F(FacadeTest, EveryUnregisteredClientsCallsAnswerOnce) {
  // This is the facade's own refusal. Its operatorType is empty and it has no channel member,
  // which sets it apart from an answer mapped from a client.
  const Value refused{{"resultCode", "01000001"}, {"resultMsg", "不支持的运营商类型，请联系管理员"}, {"operatorType", ""}};
  struct Case {
    const char* name;
    const char* device;
    const char* channel;
    const char* clientId;
    const char* initCode;
    // Holds either an object, compared as a whole, or a text, compared with resultCode alone. The
    // loop tells them apart with is_string.
    Value preLogin;  // the whole answer, or only its code
  };
  // In this order: the first row leaves the process's Korvanet client unregistered for the second.
  const Case cases[] = {
      {"Korvanet without credentials", "KV", "KV", "", "200", refused},
      {"Korvanet rejected", "PJ", "KV", "client-id", "205", refused},
      {"Pelunet without credentials", "PJ", "PJ", "", "200", "21010102"},
      {"Razotel without credentials", "RZ", "RZ", "", "200", "11080103"},
  };
  for (const auto& c : cases) {
    onDevice(c.device);
    // The same text serves as client id and secret, so an empty one means that both credentials
    // are missing.
    backend().setChannel({.operatorType = c.channel, .clientId = c.clientId, .clientSecret = c.clientId});
    TesselLoginManage facade;
    ASSERT_EQ(platform::get(init(facade), "code"), c.initCode) << c.name;
    // Discards what init sent, so the event count at the end of the row covers only the calls made
    // from here on.
    backend().clear();
    const Value pre = answerOf([&](auto done) { facade.preLogin(3, done); });
    if (c.preLogin.is_string()) {
      EXPECT_EQ(platform::get(pre, "resultCode"), c.preLogin) << c.name << ": " << pre;
      // The rows that give only a code end here; login and verification below run for the two
      // Korvanet rows.
      continue;
    }
    EXPECT_EQ(pre, c.preLogin) << c.name;
    const Value login = answerOf([&](auto done) { facade.loginToken(nullptr, nullptr, 3, done); });
    EXPECT_EQ(login, c.preLogin) << c.name;
    const Value verified = answerOf([&](auto done) { facade.verificationPhoneNumber("13800000000", 3, done); });
    // The client's own code is 200027, and the KV prefix 31 in front of it gives 31200027. That
    // shows the verification went past the facade's refusal.
    EXPECT_EQ(platform::get(verified, "resultCode"), "31200027") << c.name << ": the client answers it";
    ASSERT_TRUE(backend().waitForEvents(1)) << c.name << ": the verification's failure is reported";
    // Refusals of the pre-login and login calls would show up as further events, so the test waits
    // before counting.
    platform::dispatch::runFor(platform::dispatch::seconds(0.1));
    EXPECT_EQ(backend().events().size(), 1u) << c.name << ": only the verification's failure is reported";
  }
}

// Without a controller to present on there is no page and no tap: the call answers once, at once, with the
// facade's refusal and no event, whatever the channel and layout.
TEST_F(FacadeTest, LoginWithoutAControllerIsRefusedOnce) {
  const Value refused{{"resultCode", "01000001"}, {"resultMsg", "页面控制器为空nil"}, {"operatorType", ""}};
  for (const char* channel : {"KV", "PJ", "RZ"}) {
    onDevice(channel);
    backend().setChannel({.operatorType = channel, .clientId = "client-id", .clientSecret = "client-secret"});
    TesselLoginManage facade;
    ASSERT_EQ(platform::get(init(facade), "code"), "200") << channel;
    backend().clear();
    for (bool popup : {false, true}) {
      auto config = std::make_shared<tessel::ClickLogConfig>();
      config->logIsPopup = popup;
      std::vector<Value> answers;
      facade.loginToken(nullptr, config, 3, [&](const Value& v) { answers.push_back(v); });
      platform::dispatch::runFor(platform::dispatch::seconds(0.1));
      ASSERT_EQ(answers.size(), 1u) << channel << (popup ? " pop-up" : " full screen");
      EXPECT_EQ(answers[0], refused) << channel;
    }
    EXPECT_TRUE(backend().rawEventBodies().empty()) << channel;
  }
}

// Without init: the Korvanet client's scrip goes from both its domains, the Pelunet client's login cache goes,
// and its verification cache stays.
TEST_F(FacadeTest, ClearLoginCacheReachesTheKorvanetAndPelunetClients) {
  const Value scrip{{"phonescrip", "scrip-1"}, {"securityPhone", "138****0000"}};
  korvanet::KQFSDKStorage::setPersistentObject(scrip, korvanet::kKQFScripKey);
  korvanet::KQFSDKStorage::setMemoryObject(scrip, korvanet::kKQFScripKey);
  const Value entry{{"obj", "not a payload"}};
  pelunet::MIBECache::CS("10.0.0.1", entry, true);
  pelunet::MIBECache::CS("10.0.0.1", entry, false);
  auto cached = [](bool isLogin) {
    std::string error;
    pelunet::MIBECache::CG("10.0.0.1", "", isLogin,
                           [&](bool, const Value& v) { error = platform::stringOf(platform::get(v, "error")); });
    return error != "NODATA";
  };
  ASSERT_TRUE(cached(true));
  ASSERT_TRUE(cached(false));

  TesselLoginManage facade;
  facade.clearLoginCache();
  EXPECT_TRUE(korvanet::KQFSDKStorage::persistentObjectWithKey(korvanet::kKQFScripKey, korvanet::kKQFClassDictionary)
                  .is_null());
  EXPECT_TRUE(korvanet::KQFSDKStorage::memoryObjectWithKey(korvanet::kKQFScripKey).is_null());
  EXPECT_FALSE(cached(true)) << "the login cache is cleared";
  EXPECT_TRUE(cached(false)) << "the verification cache is not the login cache";
}

TEST_F(FacadeTest, InitFailuresPassTheBackendsAnswerOn) {
  onDevice("PJ");
  backend();
  struct Case {
    const char* name;
    peers::Response response;
    Value answer;
    bool eventSent;
  };
  // The code always reaches the host as text, and the number 200 counts as success just like the
  // text. A reply that yields no code gives "(null)" and no msg; these rows send no event, in line
  // with the rule that a record with a missing member is dropped. Other failures are reported.
  const Case cases[] = {
      {"backend code", peers::Response::json(R"({"code":"1005","msg":"app disabled"})"),
       Value{{"msg", "app disabled"}, {"code", "1005"}}, true},
      {"code 200 as a number", peers::Response::json(R"({"code":200,"msg":"ok","data":{"operatorType":"PJ"}})"),
       Value{{"msg", "ok"}, {"code", "200"}, {"operatorType", "PJ"}, {"channel", "J"}}, false},
      {"HTTP 500 with JSON", peers::Response::json(R"({"code":"500","msg":"busy"})", 500),
       Value{{"msg", "busy"}, {"code", "500"}}, true},
      {"plain text", peers::Response::text(200, "oops"), Value{{"code", "(null)"}}, false},
      {"transfer failure", peers::Response::withFault(peers::Response::Fault::Reset),
       Value{{"msg", "http request error"}, {"code", "444"}}, true},
      {"JSON array", peers::Response::json(R"([1,2])"), Value{{"code", "(null)"}}, false},
      // Messages and the user id reach the host as texts, also when the backend sends numbers.
      {"numbers for texts", peers::Response::json(R"({"code":200,"msg":0,"data":{"operatorType":"PJ","userId":1234}})"),
       Value{{"msg", "0"}, {"code", "200"}, {"userId", "1234"}, {"operatorType", "PJ"}, {"channel", "J"}}, false},
      {"number message", peers::Response::json(R"({"code":1005,"msg":1005})"), Value{{"msg", "1005"}, {"code", "1005"}},
       true},
  };
  for (const auto& c : cases) {
    // Removes the events of the previous row, so that at(0) below belongs to this one.
    backend().clear();
    backend().scriptLookup(c.response);
    TesselLoginManage facade;
    EXPECT_EQ(init(facade), c.answer) << c.name;
    if (c.eventSent) {
      ASSERT_TRUE(backend().waitForEvents(1)) << c.name;
      const Value event = backend().events().at(0);
      EXPECT_EQ(event["eventIdentifier"], "init-ios") << c.name;
      // The event must carry the same texts the host received, so a numeric 1005 from the backend
      // appears as "1005" in both places.
      EXPECT_EQ(event["errorCode"], c.answer["code"]) << c.name;
      EXPECT_EQ(event["errorDetails"], c.answer["msg"]) << c.name;
      // Each row uses a new facade whose init failed, so there is no channel to report.
      EXPECT_EQ(event["carrierType"], "") << c.name;
    } else {
      platform::dispatch::runFor(platform::dispatch::seconds(0.05));
      EXPECT_TRUE(backend().rawEventBodies().empty()) << c.name;
    }
  }
}

TEST_F(FacadeTest, FailedReinitKeepsThePreviousChannel) {
  onDevice("RZ");
  backend().setChannel({.operatorType = "RZ"});
  TesselLoginManage facade;
  ASSERT_EQ(platform::get(init(facade), "code"), "200");
  // The channel configured at the peer stays RZ; just the reply to this lookup is replaced by a
  // failure.
  backend().scriptLookupCode("1005", "disabled");
  ASSERT_EQ(platform::get(init(facade), "code"), "1005");
  EXPECT_EQ(facade.channelType(), std::optional<std::string>("RZ"));
  ASSERT_TRUE(backend().waitForEvents(1));
  // The event of the failed init names the channel kept from the first one, where a new facade
  // would report an empty text.
  EXPECT_EQ(backend().events().at(0)["carrierType"], "RZ");
}

TEST_F(FacadeTest, RefusalsWithoutAChannel) {
  TesselLoginManage facade;
  const Value noChannel{{"resultCode", "01000001"}, {"resultMsg", "运营商类型为空nil"}, {"operatorType", ""}};
  Value got;
  // The answer is checked without running the queue, so these refusals must come synchronously.
  facade.preLogin(3, [&](const Value& v) { got = v; });
  EXPECT_EQ(got, noChannel);
  // Cleared before each call, so that the answer of the previous call cannot satisfy the next
  // check.
  got = nullptr;
  facade.loginToken(nullptr, nullptr, 3, [&](const Value& v) { got = v; });
  EXPECT_EQ(got, noChannel);
  got = nullptr;
  facade.verificationPhoneNumber("13800000000", 3, [&](const Value& v) { got = v; });
  EXPECT_EQ(got, noChannel);
  facade.secondPUPUPGetToken(true);  // nothing happens
  EXPECT_EQ(facade.getVersion(), "V1.2.7");
  // Comes from the device's carrier, as this facade has no channel at this point.
  EXPECT_EQ(facade.getOperatorType(), "RZ");

  // A channel that is none of the three codes.
  onDevice("PJ");
  // Init refuses the unknown code with 205 but keeps it as the channel. The later refusal
  // therefore speaks of an unknown operator type, not of an empty one as above.
  backend().setChannel({.operatorType = "XX"});
  ASSERT_EQ(platform::get(init(facade), "code"), "205");
  got = nullptr;
  facade.preLogin(3, [&](const Value& v) { got = v; });
  EXPECT_EQ(got, (Value{{"resultCode", "01000001"}, {"resultMsg", "未知的运营商类型"}, {"operatorType", ""}}));
  // An event would be sent only after the answer, so the queue runs for a moment before the peer
  // is checked.
  platform::dispatch::runFor(platform::dispatch::seconds(0.05));
  EXPECT_TRUE(backend().rawEventBodies().empty()) << "refusals send no event";
}

TEST_F(FacadeTest, AdapterAnswersMapToAggregatorResults) {
  onDevice("PJ");
  backend().setChannel({.operatorType = "PJ"});
  TesselLoginManage facade;
  ASSERT_EQ(platform::get(init(facade), "code"), "200");
  using Call = TesselLoginManage::Call;
  struct Case {
    const char* name;
    Call call;
    const char* channel;
    Value raw;
    const char* code;
    Value msg;
    bool encrypt;
  };
  // A failure code is a two-digit prefix and the client's number without its sign, padded to six
  // digits: 11 for RZ, 12 for a negative RZ result, 21 for PJ, 31 for KV. So -98760 gives 12098760
  // and PJ's 100 gives 21000100. The successes RZ 0, KV "103000" and PJ 0 become "0". A null
  // answer from PJ gives 20000000 and a null message.
  const Case cases[] = {
      {"RZ pre-login failure", Call::preLogin, "RZ", Value{{"result", -98760}, {"msg", "fail"}, {"operatorType", "RZ"}},
       "12098760", "fail", false},
      {"RZ login success", Call::loginToken, "RZ",
       Value{{"result", 0}, {"msg", "ok"}, {"accessCode", "ac"}, {"gwAuth", "gw"}}, "0", "ok", true},
      {"RZ pre-login success", Call::preLogin, "RZ", Value{{"result", 0}, {"msg", "ok"}, {"accessCode", "ac"}}, "0",
       "ok", false},
      {"KV login token", Call::loginToken, "KV", Value{{"resultCode", "103000"}, {"desc", "ok"}, {"token", "t"}},
       "0", "ok", true},
      {"KV failure", Call::loginToken, "KV", Value{{"resultCode", "200020"}, {"desc", "cancel"}}, "31200020",
       "cancel", false},
      {"PJ login number 0", Call::loginToken, "PJ",
       Value{{"resultCode", 0}, {"resultMsg", "ok"}, {"resultData", {{"accessCode", "pa"}}}}, "0", "ok", true},
      {"PJ text 100", Call::preLogin, "PJ", Value{{"resultCode", "100"}, {"resultMsg", "x"}}, "21000100", "x", false},
      {"PJ nothing", Call::loginToken, "PJ", Value(), "20000000", Value(), false},
      {"RZ number message", Call::preLogin, "RZ", Value{{"result", 80000}, {"msg", 80000}}, "11080000", "80000", false},
  };
  for (const auto& c : cases) {
    // Each row looks at the first event or the first count at the peer, so leftovers of an earlier
    // row have to go.
    backend().clear();
    Value got;
    // Feeds a raw adapter answer straight into the mapping, so no client or page takes part and
    // any channel can be tried on the same PJ device.
    facade.finishCall(c.call, c.channel, c.raw, [&](const Value& v) { got = v; });
    EXPECT_EQ(platform::get(got, "resultCode"), c.code) << c.name;
    EXPECT_EQ(platform::get(got, "resultMsg"), c.msg) << c.name;
    EXPECT_EQ(platform::get(got, "operatorType"), "PJ") << c.name;
    EXPECT_EQ(platform::get(got, "channel"), tessel::TesselLoginManage::channelValue(c.channel)) << c.name;
    // A bundle is expected only for a successful login; a successful pre-login has an access code
    // as well but gets none.
    EXPECT_EQ(platform::has(got, "encrypt"), c.encrypt) << c.name;
    if (c.encrypt) {
      const auto bundle = platform::json::read(peers::BackendPeer::decrypt(got["encrypt"]).value_or(""));
      ASSERT_TRUE(bundle) << c.name;
      // Inside the bundle operatorType is the channel, while the outer answer names the device's
      // carrier. In the RZ login row these are "RZ" and "PJ".
      EXPECT_EQ((*bundle)["operatorType"], c.channel) << c.name;
      // The token comes from a different place for each channel: accessCode for RZ, token for KV,
      // and accessCode inside resultData for PJ.
      EXPECT_NE(platform::stringOf((*bundle)["token"]), "") << c.name;
    }
    const bool failed = std::string(c.code) != "0";
    if (!failed) {
      // A success sends nothing: a count posted afterwards arrives with no event before it.
      tessel::ToolMethod::cellularNetworkTypeStatistics("marker");
      ASSERT_TRUE(backend().waitForNetworkTypes(1)) << c.name;
      EXPECT_TRUE(backend().rawEventBodies().empty()) << c.name;
    }
    // A failure without a message is left out because its record lacks the error details and is
    // not sent; the console check after the loop covers it.
    if (failed && !c.msg.is_null()) {
      ASSERT_TRUE(backend().waitForEvents(1)) << c.name;
      EXPECT_EQ(backend().events().at(0)["eventIdentifier"],
                c.call == Call::preLogin ? "preLogin-ios" : "loginToken-ios") << c.name;
      EXPECT_EQ(backend().events().at(0)["errorCode"], c.code) << c.name;
    }
  }
  platform::dispatch::runFor(platform::dispatch::seconds(0.05));
  EXPECT_TRUE(console_.contains("featureDataError")) << "the answer without a message drops its event";
}

TEST_F(FacadeTest, VerificationAddsOperatorAndChannel) {
  onDevice("KV");
  backend().setChannel({.operatorType = "KV"});
  TesselLoginManage facade;
  ASSERT_EQ(platform::get(init(facade), "code"), "200");
  // The device has no cellular interface: the Korvanet client answers 200027 before any request.
  const Value v = answerOf([&](auto done) { facade.verificationPhoneNumber("13800000000", 3, done); });
  // The client's code gets the KV prefix and its message is kept. A failed verification has no
  // bundle, which the comparison of the whole answer confirms.
  EXPECT_EQ(v, (Value{{"resultCode", "31200027"}, {"resultMsg", "蜂窝未开启或不稳定"}, {"operatorType", "KV"},
                      {"channel", "V"}}));
}

TEST_F(FacadeTest, RelaysReachTheHostDelegateWhileItLives) {
  TesselLoginManage facade;
  // This is the owning reference: the facade must not keep the delegate alive, and the reset below
  // relies on that.
  auto host = std::make_shared<tessel::tesselManageDelegate>();
  std::vector<std::string> seen;
  host->otherLogclick = [&] { seen.push_back("other"); };
  host->closeButtonClick = [&] { seen.push_back("close"); };
  facade.setDelegate(host);
  // The adapters differ in the names of their buttons, but the relays end in the same two host
  // callbacks: one for the other-login button, one for the dismissal.
  facade.rzTessel().rzOtherBtn();
  facade.pjTessel().pjDismiss();
  facade.kvTessel().otherBtn();
  facade.kvTessel().kvDismiss();
  EXPECT_EQ(seen, (std::vector<std::string>{"other", "close", "other", "close"}));
  host->closeAuthViewControllerCompleted = [&] { seen.push_back("closed"); };
  facade.closeAuthViewController();  // no page was ever shown: no close event
  platform::dispatch::runFor(platform::dispatch::seconds(0.05));
  EXPECT_EQ(seen.size(), 4u);
  // Releases the delegate while the facade still has it set. A later relay must find it gone and
  // do nothing, not call into a destroyed object.
  host.reset();
  facade.rzTessel().rzOtherBtn();  // the host's delegate is gone: nothing happens
  EXPECT_EQ(seen.size(), 4u);
}

// Two roads in one process: the host shows the page of one channel, closes it, re-inits on a device of
// another channel and shows that one's page. Every close reaches all three adapters, and each adapter
// that ever got a login call answers it, also with no page of its own up: the host must still hear one
// close per close, after every page is gone, also when nothing is up at all. The host may have its own
// controller up over the page (a second-confirmation dialog of its own); it goes with the page.
class FacadeCloseTest : public tessel_test::HostPageTest {};

TEST_F(FacadeCloseTest, EachCloseReportsOnceAfterEveryPageIsGone) {
  struct Road {
    const char* channel;
    bool popup;
    bool hostDialog;
  } roads[] = {{"PJ", false, false}, {"RZ", true, false}, {"PJ", true, false}, {"RZ", false, true}};
  delegate->closeAuthViewControllerCompleted = [this] {
    events.push_back(host->presentedViewController() ? "closed while a page is up" : "closed");
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(std::string(road.channel) + (road.popup ? " pop-up" : " full screen"));
    platform::device::setCurrent(tessel_test::profileWithNetworkCode(tessel_test::networkCodeOf(road.channel)));
    backend().setChannel({.operatorType = road.channel});
    initFacade();
    auto config = std::make_shared<tessel::ClickLogConfig>();
    config->logIsPopup = road.popup;
    config->secondPOPUP = road.hostDialog;
    auto page = open(config);
    ASSERT_TRUE(page);
    if (road.hostDialog) {
      events.clear();
      platform::ui::testing::tapAsUser(*page->authBtn);  // unticked: the host is asked and shows its dialog
      ASSERT_EQ(events, std::vector<std::string>{"second"});
      page->presentViewController(std::make_shared<platform::ui::ViewController>(), false);
      platform::ui::testing::advance(0.1);
    }
    for (int close = 0; close < 2; ++close) {  // the page's close, then one with nothing up
      events.clear();
      facade.closeAuthViewController();
      for (int i = 0; i < 10; ++i) platform::ui::testing::advance(0.1);
      ASSERT_TRUE(runUntil([&] { return !events.empty(); })) << close;
      platform::dispatch::runFor(platform::dispatch::seconds(0.05));
      EXPECT_EQ(events, std::vector<std::string>{"closed"}) << close;
      EXPECT_EQ(page->presentingViewController(), nullptr) << close;
    }
  }

  // Two closes at once (a host that closes from the back button and from its completion): one each.
  auto page = open();
  ASSERT_TRUE(page);
  events.clear();
  facade.closeAuthViewController();
  facade.closeAuthViewController();
  for (int i = 0; i < 10; ++i) platform::ui::testing::advance(0.1);
  ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
  platform::dispatch::runFor(platform::dispatch::seconds(0.05));
  EXPECT_EQ(events, (std::vector<std::string>{"closed", "closed"}));
}

}  // namespace
