#include "demo/init_step.h"

#include <cstdio>
#include <memory>
#include <string>

#include "peers/backend/backend_peer.h"
#include "platform/device/device.h"
#include "platform/device/telephony.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/net/interfaces.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {
namespace {

using platform::Value;

// The demo app's credentials at the embedded backend (development values, never printed).
constexpr const char* kDemoAppId = "tessel-demo-app";
constexpr const char* kDemoSecret = "tessel-demo-secret";

// The carrier the profile's data SIM belongs to by its network code.
std::string simCarrier() {
  platform::device::TelephonyNetworkInfo info;
  auto carrier = info.dataServiceCarrier();
  if (!carrier) carrier = info.subscriberCellularProvider();
  return carrier ? tessel::GetDeviceMsg::carrierFromNetworkCode(carrier->mobileNetworkCode) : "UN";
}

// From 16.4 on the carrier is read from the cellular address; this machine has no cellular interface, so
// the demo lists one with an address of the SIM's carrier (a stand-in entry, nothing is sent over it).
void standInCellularAddress(const std::string& carrier) {
  auto fake = std::make_shared<platform::net::FakeInterfaces>();
  fake->addAddress("lo", "127.0.0.1");
  if (carrier == "KV") fake->addAddress(platform::net::cellularInterfaceName(), "2409:8a00:0:1::2");
  if (carrier == "PJ") fake->addAddress(platform::net::cellularInterfaceName(), "2408:8100:0:1::2");
  if (carrier == "RZ") fake->addAddress(platform::net::cellularInterfaceName(), "240e:0400:0:1::2");
  platform::net::setInterfaces(fake);
}

}  // namespace

int runInitStep() {
  std::printf("\n== init ==\n");
  peers::BackendPeer backend;
  if (!backend.ok()) {
    std::fprintf(stderr, "backend peer did not start\n");
    return 1;
  }
  backend.useAsBackend();
  backend.addApp(kDemoAppId, kDemoSecret);
  const std::string carrier = simCarrier();
  backend.setChannel({.operatorType = carrier == "UN" ? "RZ" : carrier,
                      .userId = "demo-user-1",
                      .clientId = "demo-client",
                      .clientSecret = "demo-client-secret"});
  standInCellularAddress(carrier);
  std::printf("backend peer: %s (channel %s)\n", backend.baseUrl().c_str(), carrier == "UN" ? "RZ" : carrier.c_str());

  auto& facade = tessel::TesselLoginManage::instance();
  std::printf("detected carrier: %s\n", facade.getOperatorType().c_str());
  bool answered = false;
  Value answer;
  facade.initLogin(kDemoAppId, kDemoSecret, [&](const Value& v) {
    answered = true;
    answer = v;
  });
  platform::dispatch::runUntil([&] { return answered; }, platform::dispatch::seconds(20));
  if (!answered) {
    std::fprintf(stderr, "init did not answer\n");
    return 1;
  }
  std::printf("init answer: %s\n", platform::json::writePretty(answer).c_str());

  int rc = 0;
  if (facade.rawOperator() == "UN") {
    if (!backend.waitForEvents(1)) {
      std::fprintf(stderr, "the backend received no statistics event\n");
      return 1;
    }
    const auto events = backend.events();
    std::printf("backend received %zu statistics event(s), %zu operator lookup(s):\n", events.size(),
                backend.lookups().size());
    for (const auto& e : events) std::printf("%s\n", platform::json::writePretty(e).c_str());
    rc = platform::stringOf(platform::get(answer, "code")) == "01000001" ? 0 : 1;
  } else {
    backend.waitForNetworkTypes(1);
    const auto lookups = backend.lookups();
    std::printf("backend: %zu lookup(s), signature %s; network type counted: %s\n", lookups.size(),
                !lookups.empty() && lookups[0].signValid ? "valid" : "invalid",
                backend.networkTypes().empty() ? "none" : backend.networkTypes()[0].c_str());
    rc = platform::stringOf(platform::get(answer, "code")) == "200" ? 0 : 1;
  }
  platform::net::setInterfaces(nullptr);
  return rc;
}

}  // namespace demo
