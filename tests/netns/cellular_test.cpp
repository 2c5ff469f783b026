// Cellular binding and reachability in namespaces of the test's own: a request bound to pdp_ip0 leaves
// through pdp_ip0 while the default route is en0; an unusable pdp_ip0 fails fast; reachability follows the
// default route as it moves between en0 and pdp_ip0.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "peers/kit/http_server.h"
#include "platform/net/async_socket.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/net/url_errors.h"
#include "platform/net/url_session.h"
#include "tests/netns/netns_lab.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::net;

using netns::Checks;

// The end of one request: code is 0 on success, the error's code on failure, and 1 when no
// callback came within the wait. took runs from before the session is made until the callback.
struct Result {
  std::int64_t code = 0;
  std::string body;
  std::chrono::milliseconds took{0};
};

// One request on a fresh session, waited for.
Result fetch(URLRequest request) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Result result;
  auto start = std::chrono::steady_clock::now();
  URLSession::make()->dataTask(std::move(request), [&](platform::Bytes body, ResponsePtr, std::optional<platform::Error> e) {
    // The callback runs on another thread, so the fields and done are written under the mutex that
    // the wait below holds while it looks at done.
    std::lock_guard lock(m);
    result.code = e ? e->code : 0;
    result.body.assign(body.begin(), body.end());
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    done = true;
    cv.notify_all();
  })->resume();
  std::unique_lock lock(m);
  // 20 seconds is well above the 5 second timeout of the requests used here, so a timeout of the
  // session itself arrives as its own error first.
  if (!cv.wait_for(lock, 20s, [&] { return done; })) result.code = 1;  // never answered
  return result;
}

// The peer address server: answers every request with the address the request came from.
std::unique_ptr<peers::HttpServer> startServer(const netns::Lab& lab) {
  std::unique_ptr<peers::HttpServer> server;
  // A socket belongs to the network namespace in which it is created, so the server has to be
  // built inside inServer. Built outside, it would listen in the wrong namespace.
  lab.inServer([&] {
    peers::ServerOptions options;
    options.address = netns::kServerAddress;
    server = std::make_unique<peers::HttpServer>(options);
    // The source address follows from the interface a request left through, so the body of the
    // answer tells a test which way it went.
    server->setFallback([](const peers::Request& r) { return peers::Response::text(200, r.peerAddress); });
  });
  return server;
}

class Cellular : public netns::LabTest {
 protected:
  // The checks inside the namespace are gathered as text and returned; an empty text means that
  // they passed. Comparing with "" puts the failures into the test's message.
  void expectPassed(const std::string& failures) { EXPECT_EQ(failures, "") << "in " << lab_->client(); }
};

TEST_F(Cellular, BoundRequestLeavesThroughPdpWhileTheDefaultRouteIsWifi) {
  expectPassed(lab_->runInClient([&] {
    Checks c;
    auto server = startServer(*lab_);
    // The lambda's return type is deduced, so this early return has to be a std::string like
    // c.str() at the end.
    if (!server || !server->ok()) return std::string("server did not start");
    // The starting point for the rest: pdp_ip0 has its address and the default route is WiFi.
    // Without it, the source addresses below would prove nothing about the binding.
    c.eq(interfaces().addressOf("pdp_ip0", AF_INET), std::string(netns::kClientPdpAddress), "pdp_ip0 address");
    c.eq(std::string(statusName(reachability().defaultRouteStatus())), std::string("WiFi"), "default route");

    URLRequest plain(server->url("/who"), 5);
    Result viaDefault = fetch(plain);
    c.eq(viaDefault.code, 0, "unbound request");
    c.eq(viaDefault.body, std::string(netns::kClientWifiAddress), "unbound request leaves through en0");

    // A copy of the same request with the interface as its one difference, so a changed source
    // address comes from the binding.
    URLRequest bound = plain;
    bound.boundInterface = cellularInterfaceName();
    Result viaPdp = fetch(bound);
    c.eq(viaPdp.code, 0, "bound request");
    c.eq(viaPdp.body, std::string(netns::kClientPdpAddress), "bound request leaves through pdp_ip0");

    URLSessionConfiguration config;
    // Here the interface is set on the session and the request is the unbound one, so the
    // configuration alone has to bring about the binding.
    config.boundInterface = "pdp_ip0";
    std::mutex m;
    std::condition_variable cv;
    std::string body;
    bool done = false;
    URLSession::make(config)->dataTask(plain, [&](platform::Bytes b, ResponsePtr, std::optional<platform::Error>) {
      std::lock_guard lock(m);
      body.assign(b.begin(), b.end());
      done = true;
      cv.notify_all();
    })->resume();
    std::unique_lock lock(m);
    // The result of the wait is not needed: after a timeout body is still empty, and the
    // comparison with the pdp address fails.
    cv.wait_for(lock, 10s, [&] { return done; });
    c.eq(body, std::string(netns::kClientPdpAddress), "session bound to pdp_ip0");
    return c.str();
  }));
}

TEST_F(Cellular, UnusablePdpFailsFastInsteadOfLeavingThroughWifi) {
  expectPassed(lab_->runInClient([&] {
    Checks c;
    auto server = startServer(*lab_);
    if (!server || !server->ok()) return std::string("server did not start");
    URLRequest bound(server->url("/who"), 5);
    bound.boundInterface = "pdp_ip0";
    // Each case breaks pdp_ip0 in its own way and then restores it, so the next one starts from a
    // working interface. "absent" deletes the interface and has no repair, which is why it stands
    // last.
    struct Case {
      const char* name;
      std::vector<std::string> breakIt;
      std::vector<std::string> repair;
    } cases[] = {
        {"without an address", {"addr", "flush", "dev", "pdp_ip0"},
         {"addr", "add", std::string(netns::kClientPdpAddress) + "/24", "dev", "pdp_ip0"}},
        {"down", {"link", "set", "pdp_ip0", "down"}, {"link", "set", "pdp_ip0", "up"}},
        {"absent", {"link", "del", "pdp_ip0"}, {}},
    };
    for (const auto& k : cases) {
      c.truth(lab_->ipClient(k.breakIt), std::string("could not make pdp_ip0 ") + k.name);
      Result r = fetch(bound);
      c.eq(r.code, kURLErrorNotConnectedToInternet, std::string("pdp_ip0 ") + k.name);
      // The request may take 5 seconds, so an end in less than 2 shows that the missing path was
      // noticed and not waited out.
      c.truth(r.took < 2s, std::string("pdp_ip0 ") + k.name + " took " + std::to_string(r.took.count()) + " ms");
      if (!k.repair.empty()) c.truth(lab_->ipClient(k.repair), std::string("could not repair pdp_ip0 ") + k.name);
    }
    // Each request in this test is bound, so a count above zero would mean that one slipped out
    // through en0.
    c.eq(server->requestCount(), 0u, "requests that reached the server another way");
    return c.str();
  }));
}

TEST_F(Cellular, ReachabilityFollowsTheDefaultRoute) {
  expectPassed(lab_->runInClient([&] {
    Checks c;
    // One object is asked throughout the test with no refresh in between, so its answers have to
    // reflect the routes as they are at each call.
    auto& r = reachability();
    c.eq(std::string(statusName(r.defaultRouteStatus())), std::string("WiFi"), "with en0 first");
    c.truth(!r.reachableViaWWAN(), "not WWAN while en0 is the default");
    // This address lies on the network of the pdp link itself, so its route goes through pdp_ip0
    // although en0 holds the default. The flags are optional and are tested before they are read.
    auto pdpHost = r.hostFlags(netns::kServerPdpAddress);
    c.truth(pdpHost && (*pdpHost & kReachabilityIsWWAN) && (*pdpHost & kReachabilityIsDirect),
            "the pdp link's own net is cellular and direct");
    c.eq(std::string(statusName(r.hostStatus("gw.example.invalid"))), std::string("WiFi"), "a name: default route");

    // No route is added here. The switch to WWAN relies on a second default route through pdp_ip0
    // that takes over once the one through en0 is gone.
    c.truth(lab_->ipClient({"route", "del", "default", "via", netns::kServerWifiAddress, "dev", "en0"}),
            "could not move the default route");
    c.eq(std::string(statusName(r.defaultRouteStatus())), std::string("WWAN"), "after the move");
    c.truth(r.reachableViaWWAN(), "WWAN after the move");
    auto flags = r.defaultRouteFlags();
    c.truth(flags && (*flags & kReachabilityReachable) && (*flags & kReachabilityIsWWAN), "reachable + WWAN flags");

    // Taking the link down also removes the routes through it. With the en0 default already
    // deleted, no default is left.
    c.truth(lab_->ipClient({"link", "set", "pdp_ip0", "down"}), "could not take pdp_ip0 down");
    c.eq(std::string(statusName(r.defaultRouteStatus())), std::string("NotReachable"), "without any route");
    return c.str();
  }));
}

}  // namespace

namespace {

// Connects an asynchronous socket (bound to `index`, 0: unbound) to the server and sends one request;
// returns the error of the connection, if any (empty text on success).
std::string sendOverSocket(const peers::HttpServer& server, unsigned index, std::chrono::milliseconds* took) {
  // The delegate's events run on this serial queue while the calling thread waits, so outcome and
  // disconnected are guarded by m.
  auto queue = platform::dispatch::makeSerialQueue("netns.socket");
  auto delegate = std::make_shared<AsyncSocketDelegate>();
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> outcome;
  bool disconnected = false;  // the socket's last event: the delegate's references to this frame end with it
  // The first text wins. After a good answer, didRead stores "" and disconnects; the didDisconnect
  // that follows brings "closed before the answer", which must not replace the success.
  auto finish = [&](std::string text) {
    std::lock_guard lock(m);
    if (!outcome) outcome = std::move(text);
    cv.notify_all();
  };
  // The read is queued together with the write and ends at the blank line after the answer's
  // header. 5 is the timeout in seconds, 1 and 2 are tags.
  delegate->didConnect = [&](AsyncSocket& s, const std::string&, std::uint16_t) {
    s.write(std::string_view("GET /who HTTP/1.1\r\nHost: lab\r\nConnection: close\r\n\r\n"), 5, 1);
    s.readToData(std::string_view("\r\n\r\n"), 5, 2);
  };
  // A complete header is success enough. The body is not looked at, as the caller takes the source
  // address from the server's last request.
  delegate->didRead = [&](AsyncSocket& s, const platform::Bytes&, long) {
    finish("");
    s.disconnect();
  };
  delegate->didDisconnect = [&](AsyncSocket&, const std::optional<platform::Error>& e) {
    finish(e ? "error " + std::to_string(e->code) + " " + e->description : "closed before the answer");
    // finish has released m by the time it returns. Taking the lock before that call would
    // deadlock, since std::mutex is not recursive.
    std::lock_guard lock(m);
    disconnected = true;
    cv.notify_all();
  };
  auto start = std::chrono::steady_clock::now();
  auto socket = AsyncSocket::make(delegate, *queue, index);
  if (auto e = socket->connect(netns::kServerAddress, server.port(), 5)) return "connect refused: " + e->description;
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, 10s, [&] { return outcome.has_value(); })) outcome = "no event";
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::string result = *outcome;
  // The handlers take m, so it must be free while the socket is told to disconnect; holding it
  // could block the very event waited for below.
  lock.unlock();
  // A disconnect's event comes later, on the queue: wait for it before this frame goes.
  socket->disconnect();
  lock.lock();
  if (!cv.wait_for(lock, 10s, [&] { return disconnected; })) result += " (no disconnect event)";
  lock.unlock();
  // disconnected is set before the handler has returned, and the handler still uses cv and m after
  // that. An empty block run synchronously on the serial queue returns once the handler is
  // through, so the locals can go.
  queue->sync([] {});
  return result;
}

TEST_F(Cellular, AsyncSocketBoundToPdpLeavesThroughPdp) {
  expectPassed(lab_->runInClient([&] {
    Checks c;
    auto server = startServer(*lab_);
    if (!server || !server->ok()) return std::string("server did not start");
    unsigned pdp = interfaces().indexOf("pdp_ip0");
    // Index 0 means unbound in sendOverSocket. A failed lookup would turn the bound case into an
    // unbound one without this check.
    c.truth(pdp != 0, "pdp_ip0 has an index");
    std::chrono::milliseconds took{0};

    c.eq(sendOverSocket(*server, pdp, &took), std::string(""), "bound socket");
    c.eq(server->lastRequest().peerAddress, std::string(netns::kClientPdpAddress), "bound socket's source");
    c.eq(sendOverSocket(*server, 0, &took), std::string(""), "unbound socket");
    c.eq(server->lastRequest().peerAddress, std::string(netns::kClientWifiAddress), "unbound socket's source");

    // The interface goes away: the bound socket fails fast instead of leaving through en0.
    c.truth(lab_->ipClient({"link", "del", "pdp_ip0"}), "could not remove pdp_ip0");
    // The earlier sends have raised the count, so the check below compares with this value and not
    // with zero.
    std::size_t before = server->requestCount();
    // pdp still holds the index of the deleted interface, so the socket is asked to bind to
    // something that no longer exists.
    std::string gone = sendOverSocket(*server, pdp, &took);
    // The failure may come from connect itself or later as an event with an error. An empty text,
    // a plain close or "no event" does not pass.
    c.truth(gone.rfind("error ", 0) == 0 || gone.rfind("connect refused", 0) == 0, "without pdp_ip0: " + gone);
    c.truth(took < 2s, "without pdp_ip0 the socket took " + std::to_string(took.count()) + " ms");
    c.eq(server->requestCount(), before, "requests that reached the server another way");
    return c.str();
  }));
}

}  // namespace
