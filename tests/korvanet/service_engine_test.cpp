// The service engine: its class utilities, the chaining rule and the guards, and the operation that gives
// exactly one answer per chain on the main thread under one time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "platform/crypto/crypto.h"
#include "korvanet_client/service/KQFServiceRegistry.h"
#include "tests/korvanet/service_fixture.h"
#include "tests/platform/dispatch_support.h"

namespace korvanet::testing {
namespace {

using namespace std::chrono_literals;

// --- class utilities ---------------------------------------------------------------------------------------

TEST(ServiceUtilities, SortedValuesFollowEveryValueWithTheSeparator) {
  const Value onlyA = {{"a", "1"}};
  // The order comes from the key list, and a missing key still gets its separator: "1" and "&" for
  // a, then nothing and "&" for b. Whoever joins or splits these texts must count on the trailing
  // separator.
  EXPECT_EQ(KQFService::sortedValuesInDictionary(onlyA, {"a", "b"}, "&"), "1&&");
  EXPECT_EQ(KQFService::sortedValuesInDictionary(onlyA, {"b", "a"}, ""), "1");
  // A number is written as text, and data that is not a dictionary gives an empty text instead of
  // an error.
  EXPECT_EQ(KQFService::sortedValuesInDictionary({{"n", 7}}, {"n"}, ","), "7,");
  EXPECT_EQ(KQFService::sortedValuesInDictionary(Value::array(), {"a"}, "&"), "");
  EXPECT_EQ(KQFService::sortedValuesInDictionary(onlyA, {}, "&"), "");
}

TEST(ServiceUtilities, KeyMapsTakeOnlyTheValuesThatExist) {
  // The map reads from source name to target name: the value under client_type comes out under
  // clienttype. Source keys that the map does not name, such as z below, are dropped.
  EXPECT_EQ(KQFService::fetchValuesWithKeysMap({{"client_type", "clienttype"}}, {{"client_type", "1"}}),
            Value({{"clienttype", "1"}}));
  EXPECT_EQ(KQFService::fetchValuesWithKeysMap({{"a", "b"}, {"c", "d"}}, {{"c", "x"}, {"z", "y"}}), Value({{"d", "x"}}));
  // When nothing matches the result is null and not an empty object, so callers have to test for
  // null before they use it.
  EXPECT_TRUE(KQFService::fetchValuesWithKeysMap({{"a", "b"}}, {{"z", "1"}}).is_null());
  EXPECT_TRUE(KQFService::fetchValuesWithKeysMap(Value::object(), {{"a", "1"}}).is_null());
}

TEST(ServiceUtilities, ElapsedGapsRoundUpFromHalfAMillisecond) {
  struct Case {
    Value stamps;
    Value gaps;
  } cases[] = {
      {Value::array({"10.0000", "10.0012"}), Value::array({"2"})},  // 1.2 + 0.5 rounds to 2
      {Value::array({"100.0", "100.0421"}), Value::array({"43"})},
      {Value::array({"5.0", "5.0", "5.25"}), Value::array({"1", "251"})},
      {Value::array({"10.0"}), Value::array()},
      {Value::array(), Value::array()},
  };
  // Stamps are seconds as text, gaps are milliseconds as text, and n stamps give n - 1 gaps. Half
  // a millisecond is added before rounding up: 5.0 to 5.25 is 250, then 250.5, then 251. Two equal
  // stamps therefore give 1 and never 0, and a single stamp gives an empty list.
  for (const auto& c : cases) EXPECT_EQ(KQFService::interfaceElaspedsWithTimings(c.stamps), c.gaps) << c.stamps;
}

TEST(ServiceUtilities, RequestsAreJSONAlsoForGET) {
  // A missing method falls back to GET, and the JSON content type is set although there is no
  // body.
  auto get = KQFService::requestWithURL("https://gw.kvg.test/x", "", Value::object());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->method, "GET");
  EXPECT_EQ(get->value("Content-Type"), "application/json");
  EXPECT_TRUE(get->body.empty());
  EXPECT_EQ(get->timeoutInterval, 60);

  // The method is put into upper case, the entries of HTTP-Head become header fields and HTTP-Body
  // becomes the body. The body is compared byte for byte, including the line breaks and the blanks
  // around the colon, so a change of JSON writer shows up here.
  auto post = KQFService::requestWithURL("https://gw.kvg.test/x", "post",
                                         {{"HTTP-Head", {{"appid", "a1"}}}, {"HTTP-Body", {{"k", "v"}}}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->value("appid"), "a1");
  EXPECT_EQ(std::string(post->body.begin(), post->body.end()), "{\n  \"k\" : \"v\"\n}");

  // Text that does not form a URL gives no request at all, so callers must test the result before
  // they fill it in.
  EXPECT_FALSE(KQFService::requestWithURL("not a url", "GET", Value::object()));
}

TEST(ServiceUtilities, JSONConversionsReportTheirOwnErrors) {
  platform::Error error;
  // Two kinds of refusal are told apart: null input is reported under the converter's own domain
  // with code -1, while a bare text, which is no JSON container, is reported under the Cocoa
  // domain.
  EXPECT_FALSE(KQFService::dataFromJSON(Value(), &error));
  EXPECT_EQ(error.domain, "KQJSONToDataDomain");
  EXPECT_EQ(error.code, -1);
  EXPECT_FALSE(KQFService::dataFromJSON(Value("text"), &error));
  EXPECT_EQ(error.domain, platform::kCocoaErrorDomain);
  EXPECT_EQ(error.description, "Invalidate JSON object");

  // The byte 0xFF cannot occur in UTF-8, so this input fails as text, whatever its JSON structure
  // looks like.
  EXPECT_FALSE(KQFService::jsonFromString("{\"a\":\"\xff\"}", &error));
  EXPECT_EQ(error.domain, "KQStringToJSONDomain");
  EXPECT_EQ(KQFService::jsonFromString("{\"a\":[1]}")->at("a").size(), 1u);
}

TEST(ServiceUtilities, DeviceTextsNeverCarryARawAmpersand) {
  // The ampersand must become %26 because it separates fields in joined texts. The slash is left
  // alone, and ü turns into its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(KQFService::URLEncodingWithString("iPhone 15&Pro/ü"), "iPhone%2015%26Pro/%C3%BC");
}

// --- chains ----------------------------------------------------------------------------------------------

// What the test services and the recording network saw.
struct Board {
  // Guards every field below. Services and the network write from their own threads while the test
  // reads from the main thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entered;
  std::vector<bool> sentForType;
  int cancels = 0;
  // LateService sleeps on `changed` until this is true, so whoever sets it must also notify.
  bool releaseLate = false;
  std::string lateScrip;  // the late service writes this scrip when set

  // Also wakes a waiting LateService, which checks its own condition again and goes back to sleep
  // when it has not been released.
  void note(const std::string& name) {
    std::lock_guard lock(mutex);
    entered.push_back(name);
    changed.notify_all();
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::count(entered.begin(), entered.end(), name);
  }
};
// The registry makes services through factories without arguments, so they cannot be handed a
// board and share this one. That is why SetUp has to clear it before each test.
Board board;

// Answers at once with a success.
class InstantService : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    board.note("instant");
    addResult({{"resultCode", "103000"}, {"desc", "success"}});
    accessNextService();
  }
};

// Answers from another thread within about a millisecond, as a fast network would.
class QuickService : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    auto self = shared_from_this();
    const auto delay = std::chrono::microseconds(platform::crypto::randomUniform(1500));
    std::thread([self, this, delay] {
      std::this_thread::sleep_for(delay);
      addResult({{"resultCode", "103000"}});
      accessNextService();
    }).detach();
  }
};

// Fails with its own code.
class FailingService : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    board.note("failing");
    addResult({{"resultCode", "200050"}, {"desc", "x"}});
    accessNextService();
  }
};

// Never answers.
class HangingService : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    board.note("hang");
  }
};

// Answers on another thread once the test releases it, writing `board.lateScrip` first when set.
class LateService : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    board.note("late");
    auto self = shared_from_this();
    std::thread([self, this] {
      std::string scrip;
      {
        std::unique_lock lock(board.mutex);
        board.changed.wait(lock, [] { return board.releaseLate; });
        scrip = board.lateScrip;
      }
      if (!scrip.empty()) storeScripRecord(scripRecord(scrip));
      addResult({{"resultCode", "103000"}});
      accessNextService();
      board.note("late-done");
    }).detach();
  }
};

// Passes on without a result of its own; counts the instances alive.
std::atomic<int> silentAlive{0};
class SilentService : public KQFService {
 public:
  SilentService() { ++silentAlive; }
  ~SilentService() override { --silentAlive; }
  void accessServiceWithData(Value data, Value results, Completion completion) override {
    KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    accessNextService();
  }
};

// Records what is sent and never answers.
class RecordingNetwork : public KQFServiceNetwork {
 public:
  void startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                             const std::optional<platform::net::URLRequest>& request, Answer completion) override {
    startNetworkInService(service, forType, request, Value(), completion);
  }
  void startNetworkInService(std::shared_ptr<KQFService>, bool forType, const std::optional<platform::net::URLRequest>&,
                             const Value&, Answer) override {
    std::lock_guard lock(board.mutex);
    board.sentForType.push_back(forType);
  }
  void cancelNetwork() override {
    std::lock_guard lock(board.mutex);
    ++board.cancels;
  }
};

class ChainTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    {
      std::lock_guard lock(board.mutex);
      board.entered.clear();
      board.sentForType.clear();
      board.cancels = 0;
      board.releaseLate = false;
      board.lateScrip.clear();
    }
    KQFServiceRegistry::registerService("TestInstant", [] { return std::make_shared<InstantService>(); });
    KQFServiceRegistry::registerService("TestQuick", [] { return std::make_shared<QuickService>(); });
    KQFServiceRegistry::registerService("TestFailing", [] { return std::make_shared<FailingService>(); });
    KQFServiceRegistry::registerService("TestHang", [] { return std::make_shared<HangingService>(); });
    KQFServiceRegistry::registerService("TestLate", [] { return std::make_shared<LateService>(); });
    KQFServiceRegistry::registerService("TestSilent", [] { return std::make_shared<SilentService>(); });
    // Every chain of this binary talks to the recording network.
    KQFServiceRegistry::registerNetwork(KQFServiceOperation::networkClass(),
                                        [] { return std::make_shared<RecordingNetwork>(); });
  }
  void TearDown() override {
    {
      std::lock_guard lock(board.mutex);
      board.releaseLate = true;
    }
    board.changed.notify_all();
    ServiceTest::TearDown();
  }

  // Gives data that passes the first guards, so a test names only what it wants to break. An
  // override replaces a whole top-level value: {"operatortype", "2"} takes the place of "1", and
  // nested objects are not merged.
  static Value chainData(const Value& over = Value::object()) {
    Value d = {{"traceId", "trace-0001"},
               {"operatortype", "1"},
               {"networktype", "1"},
               {"cellOpened", true},
               {"privateKey", "0123456789abcdef"},
               {"com.korv.rsa.public", peers::korvanet::testGatewayCertificate().certHex},
               {"elapsedTime", Value::array({KQFService::uptimeStamp()})}};
    for (auto it = over.begin(); it != over.end(); ++it) d[it.key()] = it.value();
    return d;
  }
  // Starts a chain whose answers land in `answers`.
  void start(const std::vector<std::string>& names, const Value& data, std::vector<ChainAnswer>& answers) {
    // The callback keeps a reference to `answers`, so the vector has to live until the chain has
    // given its answer.
    KQFServiceOperation::performServicesWithNames(names, "", data, [&answers](const Value& r, bool ok, const Value& d) {
      answers.push_back({r, ok, d, platform::dispatch::isMainThread()});
    });
  }
  bool waitEntered(const std::string& name) {
    return platform::dispatch::runUntil([&] { return board.count(name) > 0; }, 5s);
  }
};

TEST_F(ChainTest, TheChainsAnswerIsTheLastResultWithTheTraceIdOnTheMainThread) {
  // The unknown name in the middle is skipped and does not end the chain: "instant" is counted
  // twice and the answer is still a success.
  auto answer = run({"TestInstant", "NoSuchService", "TestInstant"}, chainData());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->success);
  EXPECT_TRUE(answer->onMain);
  EXPECT_EQ(answer->result, Value({{"resultCode", "103000"}, {"desc", "success"}, {"traceId", "trace-0001"}}));
  EXPECT_EQ(board.count("instant"), 2u);
  // The operation closes the chain's timings: start and end stamps, and the time stamp of the end.
  EXPECT_EQ(platform::get(answer->data, "elapsedTime").size(), 2u);
  EXPECT_EQ(platform::stringOf(platform::get(answer->data, "responseTime")).size(), 17u);
}

// A chain whose services add no result answers an empty result with its trace id; once it has answered, its
// operation is finished and its services are released.
TEST_F(ChainTest, AfterItsAnswerTheOperationIsFinishedAndTheChainReleased) {
  auto op = KQFServiceOperation::initWithServiceClassNames({"TestSilent", "TestSilent"}, chainData());
  std::optional<ChainAnswer> answer;
  op->setCompletion([&](const Value& r, bool ok, const Value& d) { answer = ChainAnswer{r, ok, d, true}; });
  platform::dispatch::OperationQueue queue("test.chain.queue");
  queue.addOperation(op);
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return answer.has_value(); }, 5s));
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->result, Value({{"traceId", "trace-0001"}}));
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return op->isFinished(); }, 5s)) << "the operation never finished";
  EXPECT_TRUE(platform::dispatch::runUntil([] { return silentAlive.load() == 0; }, 5s)) << "the chain is still held";
}

// Chains waiting for their network do not hold others back: more of them than the machine has cores all run
// at once.
TEST_F(ChainTest, MoreWaitingChainsThanCoresAllRunAtOnce) {
  const std::size_t n = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<ChainAnswer> answers;
  for (std::size_t i = 0; i < n; ++i) start({"TestLate"}, chainData(), answers);
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return board.count("late") == n; }, 5s))
      << board.count("late") << " of " << n << " chains started";
  {
    std::lock_guard lock(board.mutex);
    board.releaseLate = true;
  }
  board.changed.notify_all();
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return answers.size() == n; }, 5s));
}

TEST_F(ChainTest, AFailedResultEndsTheChain) {
  auto answer = run({"TestFailing", "TestInstant"}, chainData());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(platform::get(answer->result, "resultCode"), "200050");
  // A count of zero shows that the second service was never entered, which is stronger than its
  // result merely being ignored.
  EXPECT_EQ(board.count("instant"), 0u);
}

TEST_F(ChainTest, AFailingFirstGuardAnswersItsCodeWithoutTheNetwork) {
  struct Case {
    Value over;
    Value expected;
  } cases[] = {
      {{{"networktype", "0"}}, {{"resultCode", "200022"}, {"desc", "无网络"}, {"traceId", "trace-0001"}}},
      {{{"cellOpened", false}, {"operatortype", "2"}},
       {{"resultCode", "200027"}, {"desc", "蜂窝未开启或不稳定"}, {"operatortype", "2"}, {"traceId", "trace-0001"}}},
      {{{"SDK_CONFIG", {{"CLOSE_SDK", "1"}}}},
       {{"resultCode", "200082"}, {"desc", "服务器繁忙"}, {"traceId", "trace-0001"}}},
      {{{"SDK_CONFIG", {{"CLOSE_FRIEND_WAPKS", "1"}}}},
       {{"resultCode", "200082"}, {"desc", "服务器繁忙"}, {"traceId", "trace-0001"}}},
  };
  for (const auto& c : cases) {
    // Each row breaks a single condition of the base data, and the answer is compared as a whole,
    // so an extra or missing field fails too.
    auto answer = run({"KQFServiceNotifyGetPhone"}, chainData(c.over));
    ASSERT_TRUE(answer) << c.over;
    EXPECT_EQ(answer->result, c.expected) << c.over;
  }
  // The token service's first guard: no valid scrip for the operator type.
  cacheScrip(scripRecord("scrip-of-1", "1"));
  auto token = run({"KQFServiceGetToken"}, chainData({{"operatortype", "2"}}));
  ASSERT_TRUE(token);
  EXPECT_EQ(platform::get(token->result, "resultCode"), "200021");
  std::lock_guard lock(board.mutex);
  // Covers all the chains above at once: none of them got as far as handing a request to the
  // network.
  EXPECT_TRUE(board.sentForType.empty());
}

TEST_F(ChainTest, AHangingChainTimesOutAfterItsTimeOutAndTheScripIsGone) {
  dispatchtest::VirtualClock clock;
  // Puts the chain's timer on the main queue, which the virtual clock drives. The 8000
  // milliseconds then pass without real waiting.
  KQFTimer::setQueueForTesting(&platform::dispatch::mainQueue());
  cacheScrip(scripRecord("scrip-before"));
  std::vector<ChainAnswer> answers;
  start({"KQFServiceNotifyGetPhone"}, chainData({{"operatortype", "2"}}), answers);
  // The request must have been sent before the clock is moved; otherwise the time-out could strike
  // before there is any network work to cancel.
  ASSERT_TRUE(platform::dispatch::runUntil([] {
    std::lock_guard lock(board.mutex);
    return !board.sentForType.empty();
  }, 5s));
  // Stopping at 7999 and then adding 1 pins the limit exactly: no answer one millisecond early,
  // one answer at 8000.
  platform::dispatch::runFor(7999ms);
  EXPECT_TRUE(answers.empty());
  platform::dispatch::runFor(1ms);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result,
            Value({{"resultCode", "200023"}, {"desc", "请求超时"}, {"operatortype", "2"}, {"traceId", "trace-0001"}}));
  EXPECT_TRUE(answers[0].onMain);
  // The scrip was cached before this chain began and is removed all the same, so the next login
  // has to fetch a new one.
  EXPECT_FALSE(scripCached());
  std::lock_guard lock(board.mutex);
  EXPECT_EQ(board.cancels, 1);  // the time-out ended the chain's network work
}

// A chain's timer, once stopped (the chain answered, or it fired), never reports a time-out again, also when
// it is started once more.
TEST_F(ChainTest, AStoppedTimerNeverTimesOutAgain) {
  dispatchtest::VirtualClock clock;
  KQFTimer::setQueueForTesting(&platform::dispatch::mainQueue());
  auto target = std::make_shared<int>(0);
  for (bool firesFirst : {false, true}) {
    SCOPED_TRACE(firesFirst ? "fired" : "stopped");
    auto timer = KQFTimer::make();
    timer->setDuration(100);
    int fired = 0;
    timer->setEvent(target, [&fired] { ++fired; });
    if (firesFirst) {
      timer->startTimer();
      platform::dispatch::runFor(100ms);
      ASSERT_EQ(fired, 1);
    } else {
      timer->stopTimer();
    }
    timer->startTimer();
    platform::dispatch::runFor(1000ms);
    EXPECT_EQ(fired, firesFirst ? 1 : 0);
    EXPECT_EQ(timer->isTimeout(), firesFirst);
  }
}

TEST_F(ChainTest, AMissingOrNonPositiveTimeOutIs8000Milliseconds) {
  dispatchtest::VirtualClock clock;
  KQFTimer::setQueueForTesting(&platform::dispatch::mainQueue());
  for (const Value& stored : {Value(), Value(0), Value(-5), Value("abc")}) {
    // The null entry stands for a missing setting: the key is deleted and not written again. The
    // others are stored directly, past the setter's own check, so it is the engine that must fall
    // back to 8000.
    KQFSDKStorage::deleteMemoryObjectWithKey(kKQFMemoryTimeOutKey);
    if (!stored.is_null()) KQFSDKStorage::setMemoryObject(stored, kKQFMemoryTimeOutKey);
    // The board is not cleared between rounds, so entry is recognised by a growing count and not
    // by a count above zero.
    const auto before = board.count("hang");
    std::vector<ChainAnswer> answers;
    start({"TestHang"}, chainData(), answers);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return board.count("hang") > before; }, 5s));
    platform::dispatch::runFor(7999ms);
    EXPECT_TRUE(answers.empty()) << stored;
    platform::dispatch::runFor(1ms);
    ASSERT_EQ(answers.size(), 1u) << stored;
    EXPECT_EQ(platform::get(answers[0].result, "resultCode"), "200023");
  }
}

TEST_F(ChainTest, TimeOutsAgainstQuickAnswersGiveExactlyOneAnswerEachOnTheMainThread) {
  constexpr int kChains = 300;
  // These are changed without a lock, which is sound as long as answers come on the main thread
  // that also runs the wait; offMain checks that very rule.
  std::map<int, int> answered;
  int offMain = 0, timeouts = 0;
  for (int i = 0; i < kChains; ++i) {
    // Odd chains get 1 millisecond and even ones 0.5, while every third chain answers at once.
    // Chain 0 is thus an instant one with 0.5, chain 1 a quick one with 1.
    KQFSDKStorage::setMemoryObject(i % 2 ? 1 : 0.5, kKQFMemoryTimeOutKey);
    KQFServiceOperation::performServicesWithNames({i % 3 ? "TestQuick" : "TestInstant"}, "", chainData(),
                                                  [&, i](const Value& r, bool, const Value&) {
                                                    ++answered[i];
                                                    if (!platform::dispatch::isMainThread()) ++offMain;
                                                    if (platform::get(r, "resultCode") == "200023") ++timeouts;
                                                  });
  }
  // The map's size counts chains that were answered at least once. Second answers appear only in
  // the per-chain counts, hence the further wait before they are checked.
  ASSERT_TRUE(platform::dispatch::runUntil([&] { return answered.size() == kChains; }, 20s));
  platform::dispatch::runFor(100ms);  // a second answer would arrive meanwhile
  for (const auto& [i, n] : answered) EXPECT_EQ(n, 1) << "chain " << i;
  EXPECT_EQ(offMain, 0);
  // Both outcomes have to occur. If every chain timed out, or none did, the race between answer
  // and time-out would not have been exercised.
  EXPECT_GT(timeouts, 0);
  EXPECT_LT(timeouts, kChains);
}

TEST_F(ChainTest, ALateChainEndRemovesOnlyTheScripItWrote) {
  KQFSDKStorage::setMemoryObject(50, kKQFMemoryTimeOutKey);
  struct Case {
    std::string lateScrip;     // what the late chain writes
    std::string newerScrip;    // cached by another chain after the time-out
    bool cachedAfterLateEnd;
  } cases[] = {{"scrip-of-late-chain", "", false}, {"", "scrip-of-newer-chain", true}};
  // In the first row the late chain stores a scrip after its time-out, and its end must remove it.
  // In the second it stores none, and the scrip cached meanwhile by someone else must survive.
  for (const auto& c : cases) {
    {
      std::lock_guard lock(board.mutex);
      board.releaseLate = false;
      board.lateScrip = c.lateScrip;
    }
    const auto before = board.count("late-done");
    auto answer = run({"TestLate"}, chainData());
    ASSERT_TRUE(answer);
    EXPECT_EQ(platform::get(answer->result, "resultCode"), "200023");
    // Cached after the time-out has answered and before the late service is released, so it is in
    // place when the late chain ends.
    if (!c.newerScrip.empty()) cacheScrip(scripRecord(c.newerScrip));
    {
      std::lock_guard lock(board.mutex);
      board.releaseLate = true;
    }
    board.changed.notify_all();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return board.count("late-done") > before; }, 5s));
    EXPECT_EQ(scripCached(), c.cachedAfterLateEnd) << c.lateScrip << c.newerScrip;
    // The second row leaves its scrip behind; clearing it here keeps each row independent of the
    // one before.
    KQFService::deleteScripFromAllDomains();
  }
}

// A service entered after its chain has answered (a late one passing on after the time-out) sends nothing: no
// token request, no number fetch.
TEST_F(ChainTest, NoServiceSendsAfterTheChainHasAnswered) {
  KQFSDKStorage::setMemoryObject(50, kKQFMemoryTimeOutKey);
  for (const char* next : {"KQFServiceGetToken", "KQFServiceNotifyGetPhone"}) {
    SCOPED_TRACE(next);
    KQFService::deleteScripFromAllDomains();
    if (std::string(next) == "KQFServiceGetToken") cacheScrip(scripRecord("scrip-for-the-token"));
    {
      std::lock_guard lock(board.mutex);
      board.releaseLate = false;
      board.lateScrip.clear();
      board.sentForType.clear();
    }
    const auto before = board.count("late-done");
    auto answer = run({"TestLate", next}, chainData());
    ASSERT_TRUE(answer);
    EXPECT_EQ(platform::get(answer->result, "resultCode"), "200023");
    if (std::string(next) == "KQFServiceGetToken") cacheScrip(scripRecord("scrip-for-the-token"));  // still valid
    {
      std::lock_guard lock(board.mutex);
      board.releaseLate = true;
    }
    board.changed.notify_all();
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return board.count("late-done") > before; }, 5s));
    platform::dispatch::runFor(50ms);
    std::lock_guard lock(board.mutex);
    EXPECT_TRUE(board.sentForType.empty());
  }
}

TEST_F(ChainTest, ServicesAreMadeByNameWithTheirOwnNetworkObject) {
  // A name that is not text, an empty network name, an empty list and a bare text instead of a
  // list each give no service, so callers must test the result.
  EXPECT_FALSE(KQFService::serviceWithClassName(Value(1), "KQFNetworking"));
  EXPECT_FALSE(KQFService::serviceWithClassName("TestInstant", ""));
  EXPECT_FALSE(KQFService::serviceLinkedWithClassNames(Value::array(), "KQFNetworking"));
  EXPECT_FALSE(KQFService::serviceLinkedWithClassNames(Value("TestInstant"), "KQFNetworking"));

  // An unknown network name is milder than an empty one: the service is still made, only without a
  // network object.
  auto unknownNetwork = KQFService::serviceWithClassName("TestInstant", "NoSuchNetwork");
  ASSERT_TRUE(unknownNetwork);
  EXPECT_FALSE(unknownNetwork->serviceNetwork());

  // The number and the unregistered name are passed over and leave no gap, so TestHang is linked
  // straight after TestInstant.
  auto head = KQFService::serviceLinkedWithClassNames(Value::array({"TestInstant", 5, "Nope", "TestHang"}),
                                                      "KQFNetworking");
  ASSERT_TRUE(head && head->next());
  EXPECT_EQ(head->className(), "TestInstant");
  EXPECT_EQ(head->next()->className(), "TestHang");
  EXPECT_FALSE(head->next()->next());
  // Every link has a network object of its own, so one service's network state is not shared with
  // its neighbour.
  EXPECT_NE(head->serviceNetwork(), head->next()->serviceNetwork());
}

TEST_F(ChainTest, DataAccessKeepsArraysAndKinds) {
  auto s = KQFService::serviceWithClassName("TestHang", "KQFNetworking");
  s->setData("list", Value::array());
  s->addData("a", "list");
  // Appending null changes nothing, and appending under a key that holds no array does not create
  // one, so a list must be set before it is filled.
  s->addData(Value(), "list");
  s->addData("b", "missing");
  s->setData("n", "42");
  s->setData("flag", true);
  s->mergeResult({{"resultCode", "103000"}});
  EXPECT_EQ(s->dataForKey("list"), Value::array({"a"}));
  EXPECT_FALSE(s->allData().contains("missing"));
  // The value was stored as the text "42"; the integer accessor converts it on reading.
  EXPECT_EQ(s->integerValueForKey("n"), 42);
  EXPECT_TRUE(s->boolValueForKey("flag"));
  EXPECT_FALSE(s->boolValueForKey("none"));
  // Storing null removes the key instead of keeping a null member, which is why n is absent from
  // the final comparison. The merged resultCode stands there beside the ordinary data.
  s->setData("n", Value());
  s->removeDataForKeys({"flag"});
  EXPECT_EQ(s->allData(), Value({{"list", {"a"}}, {"resultCode", "103000"}}));
}

// The chain hands each service its data and results: a fresh service takes them as they are; one that holds
// data already keeps its own keys under the chain's values, and its own results before the chain's.
TEST_F(ChainTest, AServiceTakesTheChainsDataOverItsOwnAndTheChainsResultsAfterItsOwn) {
  const Value data = {{"over", "chain"}, {"added", "2"}};
  const Value results = Value::array({{{"resultCode", "103000"}}});
  auto fresh = KQFService::serviceWithClassName("TestHang", "KQFNetworking");
  fresh->accessServiceWithData(data, results, nullptr);
  EXPECT_EQ(fresh->allData(), data);
  EXPECT_EQ(fresh->allResults(), results);

  auto holding = KQFService::serviceWithClassName("TestHang", "KQFNetworking");
  holding->mergeResult({{"kept", "1"}, {"over", "own"}});
  holding->addResult({{"resultCode", "own"}});
  holding->accessServiceWithData(data, results, nullptr);
  EXPECT_EQ(holding->allData(), Value({{"kept", "1"}, {"over", "chain"}, {"added", "2"}}));
  EXPECT_EQ(holding->allResults(), Value::array({{{"resultCode", "own"}}, {{"resultCode", "103000"}}}));
}

}  // namespace
}  // namespace korvanet::testing
