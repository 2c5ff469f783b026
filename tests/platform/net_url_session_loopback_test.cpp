// The URL session against loopback servers (plain and TLS): answers, redirects, TLS trust and pinning,
// time-outs, cancel and broken servers, and a bounded stress run where time-outs meet answers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "peers/kit/http_server.h"
#include "peers/kit/test_certs.h"
#include "platform/foundation/settings.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session.h"
#include "platform/net/url_session_engine.h"
#include "platform/security/trust.h"
#include "tests/platform/net_url_session_support.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::Response;
using peers::ServerOptions;

using sessiontest::Outcome;

// Runs `request` on `session` and waits for its one completion.
void run(const std::shared_ptr<URLSession>& session, const URLRequest& request, Outcome& out) {
  // The task and, in many calls, the session are temporaries that nothing else in the test holds.
  // The session argument lives until this function returns, so the wait below also keeps the
  // caller's reference to it until the task has completed.
  session->dataTask(request, out.handler())->resume();
  // A fatal failure here leaves only this helper, not the test that called it, so callers check
  // the outcome themselves before they dereference its response. The 10 s wait outlasts the 5 s
  // time-out that most callers set, so a stuck request is reported by its own error first.
  ASSERT_TRUE(out.wait(10s)) << request.url;
}

// The test framework builds a new fixture for each test, so routes, counts and hooks start empty.
// Sessions made by one test share the delegate and the queue: a hook set for one request stays in
// force for the next unless it is replaced.
class LoopbackTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs against a server that did not
  // start.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    queue_ = dispatch::makeSerialQueue("test.session");
    delegate_ = std::make_shared<URLSessionDelegate>();
  }
  // Each call makes a new session. The configuration is taken by value, so a test can pass the
  // same one again after it was moved from here.
  std::shared_ptr<URLSession> session(URLSessionConfiguration config = {}) {
    return URLSession::make(std::move(config), delegate_, queue_);
  }
  HttpServer server_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<URLSessionDelegate> delegate_;
};

TEST_F(LoopbackTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  // The answer repeats what the server saw, in a fixed order: method, query, header and body give
  // "POST a=1 t0k payload". The header is sent as X-Token and looked up as x-token, so the test
  // also covers names that differ in case.
  server_.route("POST", "/echo", [](const peers::Request& r) {
    return Response::text(201, r.method + " " + r.query + " " + r.header("x-token") + " " + r.body)
        .header("X-Answer", "yes")
        .header("Set-Cookie", "gw_auth=abc; Path=/");
  });
  URLRequest req(server_.url("/echo?a=1"), 5);
  req.method = "POST";
  req.setValue("t0k", "X-Token");
  req.setBody("payload");
  req.cachePolicy = CachePolicy::ReloadIgnoringLocalCacheData;
  Outcome out;
  run(session(), req, out);
  // The response is dereferenced from here on, so an error has to end the test first.
  ASSERT_FALSE(out.error) << out.error->description;
  EXPECT_EQ(out.response->statusCode, 201);
  EXPECT_EQ(out.text(), "POST a=1 t0k payload");
  EXPECT_EQ(out.response->value("x-answer"), "yes");
  EXPECT_EQ(out.response->value("SET-COOKIE"), "gw_auth=abc; Path=/");
  EXPECT_EQ(out.response->url, req.url);

  // A POST without a body, and another method with one.
  server_.route("*", "/m", [](const peers::Request& r) { return Response::text(200, r.method + ":" + r.body); });
  // A POST without a body must stay a POST and arrive with nothing after the colon: "POST:".
  URLRequest empty(server_.url("/m"), 5);
  empty.method = "POST";
  Outcome a;
  run(session(), empty, a);
  EXPECT_EQ(a.text(), "POST:");
  URLRequest put(server_.url("/m"), 5);
  put.method = "PUT";
  put.setBody("x");
  Outcome b;
  run(session(), put, b);
  EXPECT_EQ(b.text(), "PUT:x");
}

// A burst of posts that nobody waits for (as the statistics are) goes over a few kept connections of the shared
// session: every one arrives, on no more connections than one host is given at once.
TEST_F(LoopbackTest, ABurstOfTasksToOneHostArrivesOverABoundedNumberOfConnections) {
  server_.route("POST", "/stat", [](const peers::Request&) { return Response::text(200, "{}"); });
  constexpr std::size_t kTasks = 300;
  // The vector gets its full size at once and never grows, so the outcomes whose handlers are
  // handed out below do not move while tasks are running.
  std::vector<Outcome> outs(kTasks);
  for (auto& out : outs) {
    // With so many tasks on few connections, late ones queue behind early ones, hence the 20 s.
    // The 30 s wait below is longer still, so a task that times out shows up as an error code.
    URLRequest request(server_.url("/stat"), 20);
    request.method = "POST";
    request.setBody("{\"networkType\":\"4G\"}");
    // This loop only starts tasks; waiting comes in a second loop. Waiting here would run them one
    // after another, and the limit on connections would never be put to the test.
    URLSession::shared()->dataTask(request, out.handler())->resume();
  }
  for (auto& out : outs) {
    ASSERT_TRUE(out.wait(30s));
    EXPECT_EQ(out.code(), 0);
  }
  // Equality catches both a lost post and one that was sent twice. The server belongs to this test
  // alone, so other users of the shared session do not add to its counts.
  EXPECT_EQ(server_.requestCount(), kTasks);
  EXPECT_LE(server_.connectionCount(), static_cast<std::size_t>(detail::kMaxConnectionsPerHost));
}

TEST_F(LoopbackTest, RedirectsAreFollowedWithThePlatformsMethodRules) {
  server_.route("*", "/final", [](const peers::Request& r) { return Response::text(200, r.method + ":" + r.body); });
  // One Location is relative and the other absolute, and both must end at the same URL. The POST
  // with "body" reaches /final as "GET:" after the 302, which drops method and body, and as
  // "POST:body" after the 307, which keeps both.
  server_.route("*", "/302", [&](const peers::Request&) { return Response::redirect(302, "/final"); });
  server_.route("*", "/307", [&](const peers::Request&) { return Response::redirect(307, server_.url("/final")); });
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"/302", "GET:"}, {"/307", "POST:body"}};
  for (const auto& c : cases) {
    URLRequest req(server_.url(c.path), 5);
    req.method = "POST";
    req.setBody("body");
    Outcome out;
    run(session(), req, out);
    ASSERT_FALSE(out.error) << c.path;
    EXPECT_EQ(out.text(), c.expected) << c.path;
    // The response carries the URL of the last hop, not the one the request began with.
    EXPECT_EQ(out.response->url, server_.url("/final")) << c.path;
  }
  // A loop ends in -1007, not a hang.
  server_.route("GET", "/loop", [&](const peers::Request&) { return Response::redirect(302, "/loop"); });
  URLSessionConfiguration config;
  // The route redirects to itself, so only a limit can end it. The expected code tells the
  // redirect limit apart from the request's 5 s time-out, which would also stop the loop.
  config.maximumRedirects = 4;
  Outcome loop;
  run(session(config), URLRequest(server_.url("/loop"), 5), loop);
  EXPECT_EQ(loop.code(), kURLErrorHTTPTooManyRedirects);
}

TEST_F(LoopbackTest, RedirectToAnotherOriginDropsCredentialsAndKeepsTheRest) {
  // The port is part of an origin, so a second server counts as another origin even on the same
  // host.
  HttpServer other;
  // A missing header leaves its place between the bars empty: all four present give "Bearer
  // t|a=1|Basic p|c1", and stripped credentials give "|||c1". The custom header is the control, as
  // it must survive each redirect.
  auto echo = [](const peers::Request& r) {
    return Response::text(200, r.header("authorization") + "|" + r.header("cookie") + "|" +
                                   r.header("proxy-authorization") + "|" + r.header("x-carrier-id"));
  };
  server_.route("GET", "/final", echo);
  other.route("GET", "/final", echo);
  server_.route("GET", "/same", [](const peers::Request&) { return Response::redirect(302, "/final"); });
  server_.route("GET", "/away", [&](const peers::Request&) { return Response::redirect(302, other.url("/final")); });
  // Back home after leaving: what was dropped stays dropped.
  other.route("GET", "/back", [&](const peers::Request&) { return Response::redirect(302, server_.url("/final")); });
  // The path is this server, then the other one, then this one again. The last hop returns to the
  // origin the credentials were meant for, yet the expected text is still "|||c1".
  server_.route("GET", "/roundtrip", [&](const peers::Request&) { return Response::redirect(302, other.url("/back")); });
  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {"/same", "Bearer t|a=1|Basic p|c1"},
      {"/away", "|||c1"},
      {"/roundtrip", "|||c1"},
  };
  URLSessionConfiguration config;
  // This credential comes from the session's configuration, not from the request. It must be
  // dropped like the others and must not be added again when the next hop is built.
  config.additionalHeaders = {{"Proxy-Authorization", "Basic p"}};
  // The hook only hands back the proposed request. Running each case with and without it shows
  // that the proposal is already stripped when the hook sees it, and that passing it back restores
  // nothing.
  for (bool hook : {false, true}) {
    // The empty function in the second branch unsets the hook. Its type is spelled out because a
    // lambda needs a std::function on the other side for the conditional to have one common type.
    delegate_->willPerformHTTPRedirection =
        hook ? [](URLSessionTask&, const HTTPURLResponse&, URLRequest proposed,
                  std::function<void(std::optional<URLRequest>)> answer) { answer(std::move(proposed)); }
             : std::function<void(URLSessionTask&, const HTTPURLResponse&, URLRequest,
                                  std::function<void(std::optional<URLRequest>)>)>();
    for (const auto& c : cases) {
      URLRequest req(server_.url(c.path), 5);
      req.setValue("Bearer t", "Authorization");
      req.setValue("a=1", "Cookie");
      req.setValue("c1", "X-Carrier-Id");
      Outcome out;
      run(session(config), req, out);
      ASSERT_FALSE(out.error) << c.path;
      EXPECT_EQ(out.text(), c.expected) << c.path << (hook ? " with the hook" : "");
    }
  }
}

TEST_F(LoopbackTest, RedirectHookFollowsReplacesOrRefuses) {
  // The answer is method, X-Hop and body, so a followed 302 gives "GET::" and the replacement
  // built below gives "POST:2:again".
  server_.route("*", "/final", [](const peers::Request& r) {
    return Response::text(200, r.method + ":" + r.header("X-Hop") + ":" + r.body);
  });
  server_.route("*", "/other", [](const peers::Request& r) { return Response::text(200, "other:" + r.method); });
  server_.route("*", "/start", [](const peers::Request&) {
    return Response::redirect(302, "/final").header("rdt_allow", "1");
  });
  // The test thread changes the mode only between runs, when the previous task has completed; the
  // hook reads it while a task is under way.
  enum Mode { Follow, Replace, Refuse } mode = Follow;
  std::atomic<int> hooks{0};
  delegate_->willPerformHTTPRedirection = [&](URLSessionTask&, const HTTPURLResponse& redirect, URLRequest proposed,
                                             std::function<void(std::optional<URLRequest>)> answer) {
    ++hooks;
    // The hook has to run on the session's delegate queue, not on the thread that does the
    // transfer.
    EXPECT_TRUE(queue_->isCurrent());
    EXPECT_EQ(redirect.statusCode, 302);
    EXPECT_EQ(proposed.url, server_.url("/final"));
    EXPECT_EQ(proposed.method, "GET");  // the platform turns a POST into a GET on 302
    if (mode == Follow) return answer(proposed);
    if (mode == Refuse) return answer(std::nullopt);
    // Replace: like the gateway's "rdt_allow" rule, the next hop is a POST with a header of its own, answered
    // from another thread.
    URLRequest next(proposed.url, 5);
    next.method = redirect.value("RDT_ALLOW") == "1" ? "POST" : "GET";
    next.setValue("2", "X-Hop");
    next.setBody("again");
    // The thread takes copies of the answer and the request because the hook returns before the
    // thread has finished. An answer must therefore work after the hook has returned and from a
    // thread other than the queue's.
    std::thread([answer, next] { answer(next); answer(std::nullopt); }).detach();  // the second answer is ignored
  };
  struct Case {
    Mode mode;
    std::int64_t status;
    const char* body;
  } cases[] = {{Follow, 200, "GET::"}, {Replace, 200, "POST:2:again"}, {Refuse, 302, ""}};
  // A refusal is not an error: the 302 itself becomes the response, with an empty body and its
  // Location still readable.
  for (const auto& c : cases) {
    mode = c.mode;
    URLRequest req(server_.url("/start"), 5);
    req.method = "POST";
    Outcome out;
    run(session(), req, out);
    ASSERT_FALSE(out.error) << out.error->description;
    EXPECT_EQ(out.response->statusCode, c.status);
    EXPECT_EQ(out.text(), c.body);
    if (c.mode == Refuse) {
      EXPECT_EQ(out.response->value("location"), "/final");
    }
  }
  // Each of the three cases meets one redirect, so a higher count would mean the hook was also
  // called for a final answer or twice for one hop.
  EXPECT_EQ(hooks, 3);

  // A replacement may point elsewhere; one that is not http(s) fails the task.
  mode = Follow;
  // Here the mode is just a switch between two targets: Follow sends the task to /other, and the
  // other value gives it an ftp URL. The request was a GET, so the first run ends with
  // "other:GET".
  delegate_->willPerformHTTPRedirection = [&](URLSessionTask&, const HTTPURLResponse&, URLRequest proposed,
                                             std::function<void(std::optional<URLRequest>)> answer) {
    proposed.url = mode == Follow ? server_.url("/other") : "ftp://127.0.0.1/x";
    answer(proposed);
  };
  Outcome other;
  run(session(), URLRequest(server_.url("/start"), 5), other);
  EXPECT_EQ(other.text(), "other:GET");
  mode = Refuse;
  Outcome ftp;
  run(session(), URLRequest(server_.url("/start"), 5), ftp);
  EXPECT_EQ(ftp.code(), kURLErrorUnsupportedURL);
}

TEST_F(LoopbackTest, StalledServerTimesOutOnceWithinTheTimeOutAndCancelGivesMinus999) {
  server_.route("GET", "/stall", [](const peers::Request&) { return Response::withFault(Response::Fault::Stall); });
  Outcome out;
  auto start = std::chrono::steady_clock::now();
  run(session(), URLRequest(server_.url("/stall"), 0.3), out);
  EXPECT_EQ(out.code(), kURLErrorTimedOut);
  EXPECT_EQ(out.error->description, "The request timed out.");
  auto took = out.at - start;
  // The lower bound sits 20 ms under the 300 ms time-out to allow for clock and timer granularity.
  // The upper one is loose, so a busy machine does not fail the test.
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 2s);

  // The resource time-out bounds the whole task, whatever the request time-out.
  URLSessionConfiguration config;
  // The request itself allows 10 s, so only this session limit can end the task after 0.3 s.
  config.timeoutIntervalForResource = 0.3;
  Outcome resource;
  run(session(config), URLRequest(server_.url("/stall"), 10), resource);
  EXPECT_EQ(resource.code(), kURLErrorTimedOut);

  Outcome cancelled;
  auto task = session()->dataTask(URLRequest(server_.url("/stall"), 10), cancelled.handler());
  task->resume();
  // Two stalled requests came before this one, so the third arrival is the task to be cancelled.
  // Waiting for it makes the cancel hit a request the server already holds, not one still to be
  // sent.
  ASSERT_TRUE(server_.waitForRequests(3));
  task->cancel();
  ASSERT_TRUE(cancelled.wait(10s));
  EXPECT_EQ(cancelled.code(), kURLErrorCancelled);
  std::this_thread::sleep_for(400ms);  // past the first task's time-out: nothing more may arrive
  // Both outcomes are still in scope, so a second completion would have raised one of these
  // counts.
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(cancelled.calls, 1);
}

TEST_F(LoopbackTest, BrokenServersGiveTheirErrors) {
  using Fault = Response::Fault;
  struct Case {
    Fault fault;
    std::int64_t code;
  } cases[] = {
      {Fault::CloseBeforeAnswer, kURLErrorNetworkConnectionLost},
      {Fault::CloseMidBody, kURLErrorNetworkConnectionLost},
      {Fault::Reset, kURLErrorNetworkConnectionLost},
      {Fault::Garbage, kURLErrorBadServerResponse},
  };
  for (const auto& c : cases) {
    // The body is long enough to be cut in the middle. A connection that ends early or is reset
    // counts as lost, while bytes that are no HTTP answer count as a bad response.
    Response r = Response::text(200, std::string(1000, 'y'));
    r.fault = c.fault;
    server_.scriptNext(r);
    Outcome out;
    run(session(), URLRequest(server_.url("/x"), 5), out);
    EXPECT_EQ(out.code(), c.code) << static_cast<int>(c.fault);
  }
  // A body past the session's cap.
  server_.route("GET", "/big", [](const peers::Request&) { return Response::text(200, std::string(5000, 'z')); });
  URLSessionConfiguration config;
  // The body is 5000 bytes against a cap of 1000. Going over the cap must fail the task, not hand
  // over a shortened body.
  config.maximumBodyBytes = 1000;
  Outcome big;
  run(session(config), URLRequest(server_.url("/big"), 5), big);
  EXPECT_EQ(big.code(), kURLErrorDataLengthExceedsMaximum);
}

// The body's length is read as the hand-built transports' answer reader reads it: two different
// Content-Length values, or one that is not a number of 64 bits, make the answer a bad one.
TEST_F(LoopbackTest, ContentLengthIsReadStrictly) {
  // The body sent is "{}", 2 bytes, and the bad cases are picked so that a lax reader would accept
  // them. 18446744073709551618 is 2 to the 64th plus 2 and would wrap round to 2; "2x" reads as 2
  // if parsing stops at the letter. The values 2 and 5 come in both orders, so neither taking the
  // first nor taking the last passes.
  struct Case {
    const char* name;
    std::string lengths;  // the Content-Length lines
    std::int64_t code;
  } cases[] = {
      {"one", "Content-Length: 2\r\n", 0},
      {"the same twice", "Content-Length: 2\r\nContent-Length: 2\r\n", 0},
      {"two values", "Content-Length: 2\r\nContent-Length: 5\r\n", kURLErrorBadServerResponse},
      {"two values, the second first", "Content-Length: 5\r\nContent-Length: 2\r\n", kURLErrorBadServerResponse},
      {"beyond 64 bits", "Content-Length: 18446744073709551618\r\n", kURLErrorBadServerResponse},
      {"not a number", "Content-Length: 2x\r\n", kURLErrorBadServerResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length lines bring their own line ends, so the CRLF added after them is the blank line
    // that closes the headers.
    server_.scriptNext(Response::rawBytes("HTTP/1.1 200 OK\r\n" + c.lengths + "\r\n{}"));
    Outcome out;
    run(session(), URLRequest(server_.url("/x"), 5), out);
    EXPECT_EQ(out.code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(out.text(), "{}");
    }
  }
}

TEST_F(LoopbackTest, DelegateSeesResponseDataAndCompletionInOrder) {
  server_.route("GET", "/d", [](const peers::Request&) { return Response::text(200, "hello"); });
  std::mutex m;
  std::vector<std::string> events;
  std::condition_variable cv;
  // The hooks run on the session's queue while the test thread waits on the same list, so each
  // access to it takes the mutex.
  delegate_->didReceiveResponse = [&](URLSessionTask&, const HTTPURLResponse& r) {
    std::lock_guard lock(m);
    events.push_back("response " + std::to_string(r.statusCode));
  };
  delegate_->didReceiveData = [&](URLSessionTask&, const Bytes& d) {
    std::lock_guard lock(m);
    events.push_back("data " + std::string(d.begin(), d.end()));
  };
  delegate_->didCompleteWithError = [&](URLSessionTask& t, const std::optional<Error>& e) {
    std::lock_guard lock(m);
    events.push_back(e ? "error" : "complete");
    // The state must already be final when the completion is delivered, so that a delegate can
    // rely on it inside the hook.
    EXPECT_EQ(t.state(), TaskState::Completed);
    cv.notify_all();
  };
  delegate_->didBecomeInvalid = [&](const std::optional<Error>&) {
    std::lock_guard lock(m);
    events.push_back("invalid");
    cv.notify_all();
  };
  auto s = session();
  s->dataTask(URLRequest(server_.url("/d"), 5))->resume();
  // This is called straight after the start, most likely with the task still running. It must let
  // the task finish and only then report the session invalid; a cancel here would put "error" in
  // the list.
  s->finishTasksAndInvalidate();
  std::unique_lock lock(m);
  // Waiting for the fourth event also keeps the locals that the hooks refer to in scope until the
  // last expected hook has written to the list. The list below has a single data event, so the
  // five bytes must come in one piece.
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return events.size() >= 4; }));
  EXPECT_EQ(events, (std::vector<std::string>{"response 200", "data hello", "complete", "invalid"}));
}

TEST_F(LoopbackTest, BindingToLoopbackInterfaceStillReachesTheServer) {
  server_.route("GET", "/b", [](const peers::Request& r) { return Response::text(200, r.peerAddress); });
  URLRequest req(server_.url("/b"), 5);
  // "lo" is the loopback interface's name on Linux. The server sends back the peer address it saw,
  // which shows where the connection came from.
  req.boundInterface = "lo";
  Outcome out;
  run(session(), req, out);
  ASSERT_FALSE(out.error) << out.error->description;
  EXPECT_EQ(out.text(), "127.0.0.1");
}

// --- TLS ---------------------------------------------------------------------------------------------

class TlsTest : public ::testing::Test {
 protected:
  // The identity is fixed when the server is built, so tests that need another certificate start
  // another server. The route reports whether the request came over TLS, so a test can tell that
  // from the body.
  static std::unique_ptr<HttpServer> serve(peers::TlsIdentity identity) {
    ServerOptions options;
    options.tls = true;
    options.identity = std::move(identity);
    auto server = std::make_unique<HttpServer>(options);
    server->route("GET", "/t", [](const peers::Request& r) { return Response::text(200, r.tls ? "tls" : "plain"); });
    return server;
  }
  // Sessions made by this fixture trust the test CA through their own configuration and need no
  // process-wide setting.
  static security::TrustPolicy testCA() {
    return security::TrustPolicy::pinned(security::certificatesFromPem(peers::testCerts().ca.certPem));
  }
  std::shared_ptr<URLSession> session(std::shared_ptr<URLSessionDelegate> delegate = nullptr) {
    URLSessionConfiguration config;
    config.trust = testCA();
    return URLSession::make(config, std::move(delegate), queue_);
  }
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::makeSerialQueue("test.tls");
};

TEST_F(TlsTest, TrustsTheTestCAAndRefusesWrongNameExpiredAndSelfSigned) {
  const auto& certs = peers::testCerts();
  struct Case {
    const char* name;
    peers::TlsIdentity identity;
    const char* host;
    std::int64_t code;
  } cases[] = {
      {"leaf by name", certs.leafIdentity(), "localhost", 0},
      {"leaf by address", certs.leafIdentity(), "", 0},
      {"wrong name", certs.otherNameIdentity(), "localhost", kURLErrorServerCertificateUntrusted},
      {"expired", certs.expiredIdentity(), "localhost", kURLErrorServerCertificateUntrusted},
      {"self-signed", certs.selfSignedIdentity(), "localhost", kURLErrorServerCertificateUntrusted},
  };
  for (const auto& c : cases) {
    auto server = serve(c.identity);
    ASSERT_TRUE(server->ok()) << server->error();
    Outcome out;
    run(session(), URLRequest(server->url("/t", c.host), 5), out);
    EXPECT_EQ(out.code(), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(out.text(), "tls") << c.name;
    }
  }
  // The "ca_file" setting serves the system policy.
  auto server = serve(certs.leafIdentity());
  // This session is made without a configuration, so only the process-wide setting can make the
  // leaf acceptable. It is cleared again afterwards so that later tests in the process do not
  // inherit the trust.
  peers::trustTestCA();
  Outcome viaSetting;
  run(URLSession::make(), URLRequest(server->url("/t"), 5), viaSetting);
  EXPECT_EQ(viaSetting.code(), 0) << (viaSetting.error ? viaSetting.error->description : "");
  settings::set("ca_file", nullptr);
  // A server that hangs up in the handshake is a TLS failure.
  HttpServer plain;
  // The TCP connection succeeds and is then dropped during the handshake. The same hang-up after a
  // plain HTTP request is reported as a lost connection, so the code depends on how far the
  // connection had come.
  plain.setConnectionFault(peers::ConnectionFault::CloseOnAccept);
  Outcome notTls;
  run(session(), URLRequest("https://127.0.0.1:" + std::to_string(plain.port()) + "/t", 5), notTls);
  EXPECT_EQ(notTls.code(), kURLErrorSecureConnectionFailed);
}

// The shared session keeps its connections for its later tasks, but only under the trust configuration that
// verified them: after the CA file setting names another file, the next task verifies a new connection. A
// session of its own never shares one.
TEST_F(TlsTest, TheSharedSessionReusesAConnectionOnlyUnderTheSameTrust) {
  const auto& certs = peers::testCerts();
  auto server = serve(certs.leafIdentity());
  ASSERT_TRUE(server->ok()) << server->error();
  // The copy holds the same certificate under another path. Verification succeeds with either
  // file, so a new connection can only come from the changed setting.
  const std::string copy = certs.directory + "/ca-copy.pem";
  {
    std::FILE* f = std::fopen(copy.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(certs.ca.certPem.c_str(), f);
    // Closing flushes the buffered text, so the file is complete before a session reads it.
    std::fclose(f);
  }
  // The counts run 1, 1, 2, 2, 3, 4, 4. The last step is the telling one: after two separate
  // sessions opened connections of their own, the shared session still finds the one it verified
  // under the copy.
  struct Step {
    const char* what;
    std::string caFile;
    bool shared;
    std::size_t connections;  // the server's connections after the step
  } steps[] = {
      {"first shared task", certs.caFile, true, 1},
      {"second shared task", certs.caFile, true, 1},
      {"another CA file", copy, true, 2},
      {"again under it", copy, true, 2},
      {"a session of its own", copy, false, 3},
      {"and another", copy, false, 4},
      {"the shared session again", copy, true, 4},
  };
  for (const auto& step : steps) {
    // The setting is written before each step, even with the same value. Writing an unchanged
    // value must not cost the shared session its connection.
    settings::set("ca_file", step.caFile);
    Outcome out;
    run(step.shared ? URLSession::shared() : URLSession::make(), URLRequest(server->url("/t"), 5), out);
    EXPECT_EQ(out.code(), 0) << step.what;
    EXPECT_EQ(server->connectionCount(), step.connections) << step.what;
  }
  settings::set("ca_file", nullptr);
}

TEST_F(TlsTest, ChallengeHookPinsAnchorsAndCancelsOtherwise) {
  const auto& certs = peers::testCerts();
  auto server = serve(certs.leafIdentity());
  ASSERT_TRUE(server->ok());
  // The hook refers to this policy, so each case replaces it before its task starts and the hook
  // evaluates the chain against the new one.
  security::TrustPolicy pin;
  std::atomic<int> challenges{0};
  auto delegate = std::make_shared<URLSessionDelegate>();
  delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge& ch,
                                      std::function<void(ChallengeDisposition)> answer) {
    ++challenges;
    EXPECT_TRUE(queue_->isCurrent());
    EXPECT_EQ(ch.host, "localhost");
    EXPECT_GE(ch.serverTrust.chain.size(), 1u);
    // The evaluation yields a value when the chain is refused and nothing when it passes, so a
    // true condition means cancel.
    answer(ch.serverTrust.evaluate(pin) ? ChallengeDisposition::CancelAuthenticationChallenge
                                        : ChallengeDisposition::UseCredential);
  };
  // An intermediate is enough as an anchor; the chain need not reach the root. A refusal by the
  // hook ends in the cancelled code, not in the one for an untrusted certificate.
  struct Case {
    const char* name;
    std::string anchorPem;
    std::int64_t code;
  } cases[] = {
      {"pinned CA", certs.ca.certPem, 0},
      {"pinned intermediate", certs.intermediate.certPem, 0},
      {"pinned other", certs.selfSigned.certPem, kURLErrorCancelled},
  };
  for (const auto& c : cases) {
    pin = security::TrustPolicy::pinned(security::certificatesFromPem(c.anchorPem));
    URLSessionConfiguration config;  // system roots: only the hook's decision lets the leaf through
    Outcome out;
    run(URLSession::make(config, delegate, queue_), URLRequest(server->url("/t", "localhost"), 5), out);
    EXPECT_EQ(out.code(), c.code) << c.name;
  }
  // Each case uses a new session and so a new handshake, with one question in each. Reusing a
  // connection would have skipped the question and the new pin with it.
  EXPECT_EQ(challenges, 3);

  // Default handling keeps the session's trust; a hook that never answers ends in the time-out.
  delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge&,
                                      std::function<void(ChallengeDisposition)> answer) {
    // Default handling leaves the decision to the session's own policy, here the test CA, and so
    // the leaf passes.
    answer(ChallengeDisposition::PerformDefaultHandling);
  };
  Outcome byDefault;
  run(session(delegate), URLRequest(server->url("/t", "localhost"), 5), byDefault);
  EXPECT_EQ(byDefault.code(), 0);
  delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge&,
                                      std::function<void(ChallengeDisposition)>) {};
  Outcome silent;
  run(session(delegate), URLRequest(server->url("/t", "localhost"), 0.3), silent);
  EXPECT_EQ(silent.code(), kURLErrorTimedOut);
  // Even a hook that trusts everything cannot switch off the name check.
  auto wrongName = serve(certs.otherNameIdentity());
  delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge&,
                                      std::function<void(ChallengeDisposition)> answer) {
    answer(ChallengeDisposition::UseCredential);
  };
  Outcome named;
  run(session(delegate), URLRequest(wrongName->url("/t", "localhost"), 5), named);
  // The hook accepted the certificate, so the failure is reported as an untrusted certificate and
  // not as a cancel.
  EXPECT_EQ(named.code(), kURLErrorServerCertificateUntrusted);
}

TEST_F(TlsTest, AWaitingTrustQuestionHoldsUpNoOtherTransferAndACancelEndsIt) {
  auto server = serve(peers::testCerts().leafIdentity());
  ASSERT_TRUE(server->ok());
  std::mutex mutex;
  std::condition_variable asked;
  std::function<void(ChallengeDisposition)> held;
  auto delegate = std::make_shared<URLSessionDelegate>();
  delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge&,
                                      std::function<void(ChallengeDisposition)> answer) {
    // The hook stores the answer and returns without using it. The question stays open while the
    // delegate queue is free for other work.
    std::lock_guard lock(mutex);
    held = std::move(answer);
    asked.notify_all();
  };
  // Taking the answer leaves the slot empty, so the next call waits for a new question and cannot
  // return an old one. If no question comes within 5 s the result is empty, which callers check
  // because calling an empty function throws.
  auto takeHeld = [&] {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(asked.wait_for(lock, 5s, [&] { return held != nullptr; }));
    return std::exchange(held, nullptr);
  };
  Outcome waiting;
  // The session and the task are both temporaries here, so the transfer has to stay alive on its
  // own while the question is open.
  session(delegate)->dataTask(URLRequest(server->url("/t", "localhost"), 10), waiting.handler())->resume();
  auto answer = takeHeld();
  ASSERT_TRUE(answer);

  // While the question waits, other sessions' transfers answer and time out on time.
  HttpServer plain;
  plain.route("GET", "/q", [](const peers::Request&) { return Response::text(200, "q"); });
  plain.route("GET", "/stall", [](const peers::Request&) { return Response::withFault(Response::Fault::Stall); });
  Outcome quick, stalled;
  auto start = std::chrono::steady_clock::now();
  URLSession::make()->dataTask(URLRequest(plain.url("/q"), 5), quick.handler())->resume();
  URLSession::make()->dataTask(URLRequest(plain.url("/stall"), 0.3), stalled.handler())->resume();
  EXPECT_TRUE(quick.wait(2s));  // not ASSERT: the held question is answered below either way
  EXPECT_TRUE(stalled.wait(2s));
  EXPECT_EQ(quick.text(), "q");
  EXPECT_EQ(stalled.code(), kURLErrorTimedOut);
  EXPECT_LT(stalled.at - start, 1500ms);
  // By now the question has stayed open for at least as long as the stalled request took to time
  // out, and it must not have been settled by itself.
  EXPECT_EQ(waiting.calls, 0);
  // The answer is given from the test's thread, not from the delegate queue, and must still resume
  // the handshake.
  answer(ChallengeDisposition::UseCredential);
  ASSERT_TRUE(waiting.wait(5s));
  EXPECT_EQ(waiting.code(), 0);
  EXPECT_EQ(waiting.text(), "tls");

  // The task's cancel, and its session's invalidateAndCancel, end the wait at once, with -999.
  std::atomic<int> invalid{0};
  // The counter separates the two ways to stop: cancelling a task leaves its session valid, while
  // invalidateAndCancel must report the session invalid once.
  delegate->didBecomeInvalid = [&](const std::optional<Error>&) { ++invalid; };
  struct Case {
    const char* name;
    std::function<void(URLSession&, URLSessionTask&)> stop;
    int invalid;
  } cases[] = {
      {"task cancel", [](URLSession&, URLSessionTask& t) { t.cancel(); }, 0},
      {"session invalidateAndCancel", [](URLSession& s, URLSessionTask&) { s.invalidateAndCancel(); }, 1},
  };
  for (const auto& c : cases) {
    invalid = 0;
    Outcome cancelled;
    auto owner = session(delegate);
    auto task = owner->dataTask(URLRequest(server->url("/t", "localhost"), 10), cancelled.handler());
    task->resume();
    auto late = takeHeld();
    start = std::chrono::steady_clock::now();
    c.stop(*owner, *task);
    EXPECT_TRUE(cancelled.wait(2s)) << c.name;
    task->cancel();  // a no-op once it completed; else it ends the task before its outcome goes
    ASSERT_TRUE(cancelled.wait(2s)) << c.name;
    EXPECT_EQ(cancelled.code(), kURLErrorCancelled) << c.name;
    EXPECT_LT(cancelled.at - start, 1s) << c.name;
    if (late) late(ChallengeDisposition::UseCredential);  // too late: nothing more arrives
    std::this_thread::sleep_for(100ms);
    // The queue is serial, so this empty block runs after everything queued before it. Together
    // with the pause it gives the late answer a chance to cause a second completion before the
    // counts are read.
    queue_->sync([] {});
    EXPECT_EQ(cancelled.calls, 1) << c.name;
    EXPECT_EQ(invalid, c.invalid) << c.name;
  }
}

// A process that exits while a trust question waits ends that wait (as a cancel) instead of waiting for
// it; the exit handler registered first runs last and sees how long the others took.
std::chrono::steady_clock::time_point exitStarted;
// Exit handlers run in reverse order of registration, so this one measures the work of handlers
// registered after it. The open request has a 10 s time-out, so an exit that waited for it would
// go well past the 1 s limit and end with status 3.
void exitWithTheTimeItTook() {
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitStarted);
  if (took < 1s) _exit(0);
  std::fprintf(stderr, "the exit took %lld ms\n", static_cast<long long>(took.count()));
  _exit(3);
}

TEST_F(TlsTest, AnExitWhileATrustQuestionWaitsEndsTheWait) {
  // In this style the child process starts the test binary afresh and runs only this test, instead
  // of forking a process that may already have threads from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child and polls for up to 5 s (500 times 10 ms) until the question has
  // been asked. std::exit does not destroy local objects, so the server and the delegate still
  // exist while the exit handlers run and the question is still open.
  EXPECT_EXIT(
      {
        std::atexit(&exitWithTheTimeItTook);
        auto server = serve(peers::testCerts().leafIdentity());
        std::atomic<bool> asked{false};
        auto delegate = std::make_shared<URLSessionDelegate>();
        delegate->didReceiveChallenge = [&](URLSessionTask&, const AuthenticationChallenge&,
                                            std::function<void(ChallengeDisposition)>) { asked = true; };
        session(delegate)->dataTask(URLRequest(server->url("/t", "localhost"), 10), [](Bytes, ResponsePtr,
                                                                                    std::optional<Error>) {})->resume();
        for (int i = 0; i < 500 && !asked; ++i) std::this_thread::sleep_for(10ms);
        exitStarted = std::chrono::steady_clock::now();
        std::exit(asked ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TlsTest, HttpsToHttpRedirectIsRefused) {
  HttpServer plain;
  plain.route("GET", "/p", [](const peers::Request&) { return Response::text(200, "plain"); });
  auto server = serve(peers::testCerts().leafIdentity());
  server->route("GET", "/down", [&](const peers::Request&) { return Response::redirect(302, plain.url("/p")); });
  Outcome out;
  run(session(), URLRequest(server->url("/down"), 5), out);
  ASSERT_FALSE(out.error) << out.error->description;
  // The redirect is not followed, and its own 302 is handed over as the answer without an error,
  // as when a hook refuses. The plain server's count of zero shows that no request went out
  // unencrypted.
  EXPECT_EQ(out.response->statusCode, 302);
  EXPECT_EQ(plain.requestCount(), 0u);
}

// --- Stress --------------------------------------------------------------------------------------------

TEST(URLSessionStress, TimeOutsMeetingAnswersCompleteEveryTaskExactlyOnce) {
  HttpServer server;
  ASSERT_TRUE(server.ok());
  std::atomic<int> seed{0};
  server.route("GET", "/r", [&](const peers::Request&) {
    // Answers around the 150 ms time-out, so both sides of the race happen.
    std::minstd_rand rng(++seed);
    Response r = Response::text(200, "ok");
    // The delay is 100 to 199 ms. Each request seeds its own generator from a counter, so handlers
    // running at once share no generator state: seed 1 gives 171 ms, past the time-out, and seed 2
    // gives 142 ms, before it.
    r.delay = std::chrono::milliseconds(100 + rng() % 100);
    return r;
  });
  constexpr int kTasks = 120;
  auto queue = dispatch::makeSerialQueue("test.stress");
  auto session = URLSession::make({}, nullptr, queue);
  // Atomics can be neither copied nor moved, so the vector is built at its full size and keeps it.
  std::vector<std::atomic<int>> calls(kTasks);
  std::atomic<int> done{0}, ok{0}, timedOut{0}, cancelled{0}, other{0};
  std::vector<std::shared_ptr<URLSessionTask>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(session->dataTask(URLRequest(server.url("/r"), 0.15),
                                      [&, i](Bytes, ResponsePtr r, std::optional<Error> e) {
                                        // The task's own count goes up first and the total last.
                                        // Once the total reaches kTasks, each task's first
                                        // completion has been counted and sorted, and the checks
                                        // below can read the figures.
                                        ++calls[i];
                                        if (!e) ++ok;
                                        else if (e->code == kURLErrorTimedOut) ++timedOut;
                                        else if (e->code == kURLErrorCancelled) ++cancelled;
                                        else ++other;
                                        ++done;
                                      }));
    tasks.back()->resume();
    // This hits tasks 0, 10, 20 and so on up to 110, twelve in all, right after their start and
    // normally well before the shortest answer delay.
    if (i % 10 == 0) tasks.back()->cancel();  // cancels meet the rest too
  }
  // The wait polls for up to 10 s and stops early when the last task is done.
  for (int i = 0; i < 1000 && done < kTasks; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done, kTasks);
  std::this_thread::sleep_for(300ms);  // late answers must not complete anything again
  // The block passes through the same serial queue as the completions, so any that were already
  // queued have run before the counts are compared.
  queue->sync([] {});
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(calls[i], 1) << i;
  EXPECT_EQ(ok + timedOut + cancelled, kTasks) << "other errors: " << other;
  // Only the cancels are certain enough to demand. How the other tasks split between answers and
  // time-outs depends on timing, so the test checks their sum and not each share.
  EXPECT_GT(cancelled, 0);
}

}  // namespace
}  // namespace platform::net
