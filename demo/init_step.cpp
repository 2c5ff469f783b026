/*
 * Runs the facade's init alone against a prepared demo host and compares the answer with what the
 * backend peer saw. The result works as an exit code: 0 when all checks pass, 1 otherwise. A wrong
 * answer code is noted in `rc` and the run goes on, so the backend's side is still printed, while
 * a missing answer ends it at once.
 */
#include "demo/init_step.h"

#include <cstdio>
#include <memory>
#include <string>

#include "demo/demo_host.h"
#include "peers/backend/backend_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

using platform::Value;

int runInitStep(const RoadOptions& options) {
  std::printf("\n== init ==\n");
  // Declared before the host, whose constructor can already report a failure through the callback
  // that sets it.
  int rc = 0;
  auto say = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  DemoHost host(options, say, [&](const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
    rc = 1;
  });
  const std::string carrier = simCarrier();
  host.standInNetwork(carrierAddress(carrier));
  // The backend peer needs a channel even when no carrier is detected: "UN" becomes "RZ", while
  // "KV" stays "KV".
  if (!host.setUpBackend({.operatorType = carrier == "UN" ? "RZ" : carrier,
                          .userId = "demo-user-1",
                          .clientId = "demo-client",
                          .clientSecret = "demo-client-secret"})) {
    return 1;
  }
  auto& facade = tessel::TesselLoginManage::instance();
  std::printf("detected carrier: %s\n", facade.getOperatorType().c_str());
  bool answered = false;
  Value answer;
  facade.initLogin(host.appId(), host.appSecret(), [&](const Value& v) {
    answered = true;
    answer = v;
  });
  platform::dispatch::runUntil([&] { return answered; }, platform::dispatch::seconds(20));
  if (!answered) {
    std::fprintf(stderr, "init did not answer\n");
    return 1;
  }
  std::printf("init answer: %s\n", platform::json::writePretty(answer).c_str());
  const std::string expected = facade.rawOperator() == "UN" ? "01000001" : "200";
  if (platform::stringOf(platform::get(answer, "code")) != expected) rc = 1;
  peers::BackendPeer* backend = host.embeddedBackend();
  // A backend of the host's keeps no records the demo can read, so the answer code decides alone.
  if (!backend) return rc;
  if (facade.rawOperator() == "UN") {
    if (!backend->waitForEvents(1)) {
      std::fprintf(stderr, "the backend received no statistics event\n");
      return 1;
    }
    const auto events = backend->events();
    std::printf("backend received %zu statistics event(s), %zu operator lookup(s):\n", events.size(),
                backend->lookups().size());
    for (const auto& e : events) std::printf("%s\n", platform::json::writePretty(e).c_str());
  } else {
    // The wait's result is not checked: if nothing arrives, "none" is printed below and `rc` stays
    // as it was.
    backend->waitForNetworkTypes(1);
    const auto lookups = backend->lookups();
    std::printf("backend: %zu lookup(s), signature %s; network type counted: %s\n", lookups.size(),
                !lookups.empty() && lookups[0].signValid ? "valid" : "invalid",
                backend->networkTypes().empty() ? "none" : backend->networkTypes()[0].c_str());
  }
  return rc;
}

}  // namespace demo
