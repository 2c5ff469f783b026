// End-to-end latency of the Pelunet channel on loopback: the framework's pre-login (host call to host
// completion) and the login tap that logs in afresh (tap to completion, bundle included), each beside the
// floor measured in the same run, interleaved: a bare URL-session client making the same TLS connection
// and the same gateway request. Prints medians, 90th percentiles and the ratio to the floor.
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/backend/backend_peer.h"
#include "peers/kit/test_certs.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/net/url_session.h"
#include "platform/security/keychain.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace {

namespace ui = platform::ui;
using platform::Value;
using Clock = std::chrono::steady_clock;

// Each of the two measuring loops runs half of this. The framework's share is 2 warm-ups, 20
// pre-logins and 20 fresh taps, 42 in all, since the first tap uses the stored answer. A value of
// 50 would make it 2 + 25 + 25 = 52, over the limit.
constexpr int kRuns = 40;  // the client's rate limit admits 50 requests per ten minutes
constexpr int kWarmUp = 2;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median = 0, p90 = 0;
};
// Takes its samples by value because it sorts them. With 20 samples the median is v[10], the upper
// of the two middle ones, and the 90th percentile is v[18], the second largest. No samples give
// zeros.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)]};
}

// Keeps the dispatch loop turning while it waits, so completions queued on the main queue can run.
// False means 20 seconds passed first.
bool await(const std::function<bool()>& done) {
  return platform::dispatch::runUntil(done, platform::dispatch::seconds(20));
}

// The floor: a fresh session (so a fresh TLS connection) sending `request` once.
std::optional<double> bare(const platform::net::URLRequest& request) {
  // The clock starts before the session exists, so creating it and connecting both count towards
  // the floor.
  const auto start = Clock::now();
  auto session = platform::net::URLSession::make();
  bool done = false, ok = false;
  session
      ->dataTask(request,
                 [&](platform::Bytes body, platform::net::ResponsePtr response, std::optional<platform::Error> error) {
                   // The verdict is computed while the response and body are still in scope, then
                   // carried by value to the main queue. The flags are therefore written where
                   // await() reads them.
                   platform::dispatch::mainQueue().async([&, good = !error && response && response->statusCode == 200 &&
                                                                     !body.empty()] {
                     ok = good;
                     done = true;
                   });
                 })
      ->resume();
  if (!await([&] { return done; }) || !ok) return std::nullopt;
  // Read before the session is invalidated, so teardown is not counted.
  const double t = ms(Clock::now() - start);
  session->finishTasksAndInvalidate();
  return t;
}

int fail(const char* what) {
  std::fprintf(stderr, "latency run failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  platform::files::makeFreshSandbox("bench-pelunet-latency");
  platform::security::Keychain::shared().useDirectory("");
  if (!platform::device::load("pelunet")) return fail("no pelunet device profile");
  auto interfaces = std::make_shared<platform::net::FakeInterfaces>();
  interfaces->addAddress("lo", "127.0.0.1");
  // The cellular name gets the loopback's real index, so a socket bound to that interface still
  // reaches the local peers. The lookup relies on the loopback being called "lo", as on Linux.
  interfaces->addInterface(platform::net::cellularInterfaceName(), true, if_nametoindex("lo"));
  interfaces->addAddress(platform::net::cellularInterfaceName(), "127.0.0.1");
  platform::net::setInterfaces(interfaces);
  auto reachability = std::make_shared<platform::net::FakeReachability>();
  reachability->setDefaultRouteFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
  platform::net::setReachability(reachability);

  peers::BackendPeer backend;
  peers::pelunet::GatewayOptions gatewayOptions;
  gatewayOptions.apiKey = "bench-pj-app";
  gatewayOptions.key = platform::security::RsaPrivateKey::generate(1024);
  peers::pelunet::PelunetGatewayPeer gateway(gatewayOptions);
  if (!backend.ok() || !gateway.ok()) return fail("the peers did not start");
  backend.useAsBackend();
  backend.addApp("bench-app", "bench-secret");
  // The channel's secret is the public half of the key generated above, so the gateway has to be
  // constructed before the backend is configured.
  backend.setChannel({.operatorType = "PJ", .clientId = "bench-pj-app", .clientSecret = gateway.publicKeyBase64()});
  // Trust in the test CA has to be in place before init, the first call that goes out to the
  // peers.
  peers::trustTestCA();
  gateway.useAsGateway();

  auto& facade = tessel::TesselLoginManage::instance();
  std::optional<Value> answer;
  facade.initLogin("bench-app", "bench-secret", [&](const Value& v) { answer = v; });
  if (!await([&] { return answer.has_value(); }) || platform::get(*answer, "code") != "200") return fail("init");

  // The optional is both the completion flag and the result. It is new on each call, so an earlier
  // answer cannot satisfy the wait, and a timeout or a non-zero resultCode yields no sample.
  auto preLogin = [&]() -> std::optional<double> {
    std::optional<Value> a;
    const auto start = Clock::now();
    facade.preLogin(8, [&](const Value& v) { a = v; });
    if (!await([&] { return a.has_value(); }) || platform::get(*a, "resultCode") != "0") return std::nullopt;
    return ms(Clock::now() - start);
  };
  // The warm-ups absorb first-call costs and also leave the logged gateway request that the floor
  // replays below.
  for (int i = 0; i < kWarmUp; ++i) {
    if (!preLogin()) return fail("warm-up pre-login");
  }
  // The request the framework sent, replayed by the bare client.
  platform::net::URLRequest request;
  {
    const auto seen = gateway.requests();
    if (seen.empty()) return fail("no request seen");
    const peers::Request& log = seen.back().request;
    request.url = gateway.baseUrl() + log.target;
    request.method = "GET";
    for (const auto& [name, value] : log.headers) {
      // Host is left for the session to derive from the URL.
      if (name != "Host") request.headers.emplace_back(name, value);
    }
    request.timeoutInterval = 8;
  }

  std::vector<double> framework, floor;
  for (int i = 0; i < kRuns / 2; ++i) {
    std::optional<double> b, f;
    // Even rounds run the framework first and odd rounds the floor, ten of each, so neither side
    // always profits from what the other has just warmed.
    if (i % 2) {
      b = bare(request);
      f = preLogin();
    } else {
      f = preLogin();
      b = bare(request);
    }
    // One failed run ends the benchmark, so both lists stay the same length and no failure is
    // hidden in the medians.
    if (!b || !f) return fail("pre-login run");
    floor.push_back(*b);
    framework.push_back(*f);
  }

  // The tap: a pop-up page (no hold between taps); its first ticked tap hands out the stored answer, every
  // later one logs in afresh and encrypts the bundle.
  auto host = std::make_shared<ui::ViewController>();
  auto window = ui::testing::showInWindow(host);
  auto config = std::make_shared<tessel::ClickLogConfig>();
  // The cast to PopupController below depends on this pop-up form.
  config->logIsPopup = true;
  std::vector<Value> answers;
  // This one callback serves every tap on the page, so answers accumulate and a tap recognises its
  // own by the list growing.
  facade.loginToken(host, config, 8, [&](const Value& v) { answers.push_back(v); });
  // Gives the page time to be presented before it is looked up.
  platform::dispatch::runFor(platform::dispatch::seconds(0.5));
  auto page = std::dynamic_pointer_cast<tessel::PopupController>(host->presentedViewController());
  if (!page) return fail("no login page");
  ui::testing::tap(*page->checkBtn);
  auto tap = [&]() -> std::optional<double> {
    // Counted before the tap, so even an answer delivered during the tap itself is noticed.
    const std::size_t before = answers.size();
    const auto start = Clock::now();
    ui::testing::tap(*page->authBtn);
    if (!await([&] { return answers.size() > before; })) return std::nullopt;
    // Requiring "encrypt" means a sample counts only when the token bundle was really produced.
    if (platform::get(answers.back(), "resultCode") != "0" || !platform::has(answers.back(), "encrypt"))
      return std::nullopt;
    return ms(Clock::now() - start);
  };
  // Kept out of the samples, as a tap without a gateway request would pull the tap figures down.
  const auto stored = tap();
  if (!stored) return fail("first tap");
  std::vector<double> taps, tapFloor;
  for (int i = 0; i < kRuns / 2; ++i) {
    std::optional<double> b, t;
    if (i % 2) {
      // The floor is still the replayed pre-login request, so the tap's ratio also carries the
      // cost of the page and the bundle.
      b = bare(request);
      t = tap();
    } else {
      t = tap();
      b = bare(request);
    }
    if (!b || !t) return fail("tap run");
    tapFloor.push_back(*b);
    taps.push_back(*t);
  }
  facade.closeAuthViewController();
  // Lets the dismissal finish while the host, window and answers it may touch are still alive.
  platform::dispatch::runFor(platform::dispatch::seconds(0.5));

  const Stats pf = stats(framework), pb = stats(floor), tf = stats(taps), tb = stats(tapFloor);
  std::printf("Pelunet: %d runs each, interleaved with the floor (bare URL session: one fresh TLS connection, the "
              "same gateway request)\n",
              kRuns / 2);
  std::printf("%-34s %10s %10s %10s %10s %8s\n", "", "median ms", "p90 ms", "floor med", "floor p90", "ratio");
  // A ratio of 1.50 would mean 6 ms for the framework against 4 ms for the bare request.
  std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %8.2f\n", "pre-login (host call -> answer)", pf.median, pf.p90,
              pb.median, pb.p90, pf.median / pb.median);
  std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %8.2f\n", "tap, fresh login (tap -> answer)", tf.median, tf.p90,
              tb.median, tb.p90, tf.median / tb.median);
  std::printf("first tap, stored answer: %.2f ms (no request; bundle encryption only)\n", *stored);
  // This total includes the floor's 40 replays, so it is higher than what the client's rate limit
  // counted.
  std::printf("gateway: %zu requests\n", gateway.requestCount());
  platform::net::setInterfaces(nullptr);
  platform::net::setReachability(nullptr);
  return 0;
}
