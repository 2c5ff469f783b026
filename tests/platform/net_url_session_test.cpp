// URL session paths that need no server: address checks, cancel, binding failures, refused connections,
// invalidation. Servers' roads are in net_url_session_loopback_test.cpp.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/kit/http_server.h"
#include "platform/net/interfaces.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session.h"
#include "tests/platform/net_url_session_support.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

using sessiontest::Outcome;

TEST(URLSession, AddressesThatAreNotHttpFailWithTheirCodes) {
  auto queue = dispatch::makeSerialQueue("test.delegate");
  auto session = URLSession::make({}, nullptr, queue);
  struct Case {
    const char* url;
    std::int64_t code;
  } cases[] = {
      {"ftp://127.0.0.1/file", kURLErrorUnsupportedURL},
      {"file:///etc/passwd", kURLErrorUnsupportedURL},
      {"mailto:someone@example.invalid", kURLErrorUnsupportedURL},
      {"127.0.0.1/no-scheme", kURLErrorUnsupportedURL},
      {"", kURLErrorBadURL},
      {"http://127.0.0.1/a\r\nX-Injected: 1", kURLErrorBadURL},
      {"http://[::1/unclosed", kURLErrorBadURL},
  };
  for (const auto& c : cases) {
    Outcome out;
    session->dataTask(std::string(c.url), out.handler(queue.get()))->resume();
    ASSERT_TRUE(out.wait()) << c.url;
    EXPECT_EQ(out.code(), c.code) << c.url;
    EXPECT_EQ(out.error->domain, "NSURLErrorDomain");
    EXPECT_EQ(out.error->info["NSLocalizedDescription"], out.error->description);
    EXPECT_TRUE(out.onDelegateQueue);
  }
}

TEST(URLSession, ErrorTextsAreThePlatformsOwn) {
  EXPECT_EQ(makeURLError(kURLErrorTimedOut).description, "The request timed out.");
  EXPECT_EQ(makeURLError(kURLErrorCancelled).description, "cancelled");
  EXPECT_EQ(makeURLError(kURLErrorUnsupportedURL, "ftp://x").info["NSErrorFailingURLStringKey"], "ftp://x");
  EXPECT_NE(makeURLError(kURLErrorServerCertificateUntrusted, "", "gw.example").description.find("gw.example"),
            std::string::npos);
}

TEST(URLSession, HeaderFieldsAndRequestValuesIgnoreCase) {
  URLRequest r("http://127.0.0.1/");
  r.setValue("a", "X-Thing");
  r.setValue("b", "x-thing");
  EXPECT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.value("X-THING"), "b");
  r.addValue("c", "X-Thing");
  EXPECT_EQ(r.value("x-thing"), "b, c");
  HTTPURLResponse resp;
  resp.headers = {{"Set-Cookie", "a=1"}, {"content-type", "text/plain"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(resp.value("SET-COOKIE"), "a=1, b=2");
  EXPECT_EQ(resp.value("Content-Type"), "text/plain");
  EXPECT_FALSE(resp.value("Location").has_value());
  EXPECT_EQ(resp.allHeaderFields().size(), 2u);
}

TEST(URLSession, RefusedConnectionGives1004AndHeadersWithControlsAreRefused) {
  auto session = URLSession::make();
  Outcome refused;
  session->dataTask("http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/", refused.handler())->resume();
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.code(), kURLErrorCannotConnectToHost);
  EXPECT_EQ(refused.calls, 1);

  URLRequest bad("http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/");
  bad.setValue("v\r\nX-Evil: 1", "X-Field");
  Outcome out;
  session->dataTask(bad, out.handler())->resume();
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.code(), kURLErrorBadURL);
}

TEST(URLSession, CancelCompletesOnceWithMinus999) {
  auto session = URLSession::make();
  // Cancelled before resume, cancelled twice, resumed after cancel: one completion each.
  Outcome a;
  auto task = session->dataTask("http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/", a.handler());
  task->cancel();
  task->cancel();
  task->resume();
  ASSERT_TRUE(a.wait());
  EXPECT_EQ(a.code(), kURLErrorCancelled);
  EXPECT_EQ(a.error->description, "cancelled");
  std::this_thread::sleep_for(50ms);  // a second completion would arrive within this
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(task->state(), TaskState::Completed);
}

TEST(URLSession, BindingToAMissingInterfaceFailsFastAndClosed) {
  auto fake = std::make_shared<FakeInterfaces>();
  fake->addInterface("pdp_ip0", /*up=*/true);          // no address
  fake->addInterface("down0", /*up=*/false);
  fake->addAddress("down0", "198.18.1.2");
  setInterfaces(fake);
  struct Case {
    const char* interface;
    const char* why;
  } cases[] = {{"absent0", "is absent"}, {"pdp_ip0", "has no address"}, {"down0", "is down"}};
  URLSessionConfiguration config;
  for (const auto& c : cases) {
    URLRequest r("http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/", 30);
    r.boundInterface = c.interface;
    Outcome out;
    auto start = std::chrono::steady_clock::now();
    URLSession::make(config)->dataTask(r, out.handler())->resume();
    ASSERT_TRUE(out.wait(2s)) << c.interface;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(out.code(), kURLErrorNotConnectedToInternet) << c.interface;
    EXPECT_NE(stringOf(out.error->info["underlying"]).find(c.why), std::string::npos) << c.interface;
  }
  setInterfaces(nullptr);

  // The fake claims an interface that the kernel lacks: the socket's binding fails and the task with it.
  fake = std::make_shared<FakeInterfaces>();
  fake->addAddress("ghost0", "198.18.1.2");
  setInterfaces(fake);
  config.boundInterface = "ghost0";
  Outcome out;
  URLSession::make(config)
      ->dataTask("http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/", out.handler())
      ->resume();
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.code(), kURLErrorNotConnectedToInternet);
  setInterfaces(nullptr);
}

TEST(URLSession, InvalidationReportsOnceAfterTheLastTaskAndEveryResumedTaskCompletesOnce) {
  peers::HttpServer server;
  ASSERT_TRUE(server.ok());
  server.route("GET", "/stall", [](const peers::Request&) {
    return peers::Response::withFault(peers::Response::Fault::Stall);
  });
  auto queue = dispatch::makeSerialQueue("test.delegate");
  auto delegate = std::make_shared<URLSessionDelegate>();
  std::mutex mutex;
  std::vector<std::string> events;  // in delegate order
  auto record = [&](std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  };
  auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  delegate->didCompleteWithError = [&](URLSessionTask& task, const std::optional<Error>& e) {
    record(task.originalRequest().url + " " + std::to_string(e ? e->code : 0));
  };
  delegate->didBecomeInvalid = [&](const std::optional<Error>&) { record("invalid"); };
  auto session = URLSession::make({}, delegate, queue);
  const std::string stall = server.url("/stall");
  const std::string late = "http://127.0.0.1:1/late";
  const std::string after = "http://127.0.0.1:1/after";
  auto running = session->dataTask(URLRequest(stall, 30));
  auto lateTask = session->dataTask(late);
  auto afterTask = session->dataTask(after);
  running->resume();
  ASSERT_TRUE(server.waitForRequests(1));
  // While a task runs: a task resumed now is refused (-999) and completes before the session's end.
  session->finishTasksAndInvalidate();
  session->finishTasksAndInvalidate();
  lateTask->resume();
  for (int i = 0; i < 200 && count() < 1; ++i) std::this_thread::sleep_for(10ms);
  session->invalidateAndCancel();
  for (int i = 0; i < 200 && count() < 3; ++i) std::this_thread::sleep_for(10ms);
  // Resumed after the session has ended: still one completion, as cancelled.
  afterTask->resume();
  for (int i = 0; i < 200 && count() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // a second completion would arrive within this
  queue->sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{late + " -999", stall + " -999", "invalid", after + " -999"}));
  EXPECT_TRUE(session->isInvalidated());
}

TEST(URLSession, SharedSessionCompletesOnAGlobalWorker) {
  Outcome out;
  std::atomic<bool> onMain{true};
  URLSession::shared()->dataTask("gopher://127.0.0.1/", [&](Bytes b, ResponsePtr r, std::optional<Error> e) {
    onMain = dispatch::isMainThread();
    out.handler()(std::move(b), std::move(r), std::move(e));
  })->resume();
  ASSERT_TRUE(out.wait());
  EXPECT_EQ(out.code(), kURLErrorUnsupportedURL);
  EXPECT_FALSE(onMain);
  URLSession::shared()->invalidateAndCancel();  // ignored for the shared session
  EXPECT_FALSE(URLSession::shared()->isInvalidated());
}

// The engine outlives every static: a worker may still resume tasks while the process exits.
TEST(URLSessionDeathTest, WorkersResumingTasksWhileTheProcessExitsUseNoFreedEngine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto session = URLSession::make();
        const std::string url = "http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/";
        std::thread([session, url] {
          for (;;) {
            session->dataTask(url)->resume();
            std::this_thread::sleep_for(100us);
          }
        }).detach();
        std::this_thread::sleep_for(50ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::net
