/*
 * Checks one Razotel pre-login end to end against a gateway peer running in the same process. The
 * step first passes the loopback off as the cellular interface and gives the SDK the peer's domain
 * and credentials; the request goes out only after that, because the client relies on all of it.
 * The dispatch loop then runs until one of two callbacks sets a shared flag, and a good answer is
 * printed through the masking helpers.
 */
#include "demo/razotel_step.h"

#include <net/if.h>

#include <cstdio>
#include <memory>
#include <string>

#include "peers/kit/test_certs.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "razotel_client/VexorSDK.h"

namespace demo {
namespace {

using platform::Value;

// A masked copy of the text: the number keeps its own mask (or gets one), codes keep four characters.
std::string masked(const std::string& key, const std::string& text) {
  // A number that already holds an asterisk, such as 138****0000, stays as it is. A plain one of
  // seven or more characters keeps its first three and last four, so 13800138000 becomes
  // 138****8000; a shorter one becomes four asterisks.
  if (key == "number") {
    if (text.find('*') != std::string::npos || text.size() < 7) return text.find('*') != std::string::npos ? text : "****";
    return text.substr(0, 3) + "****" + text.substr(text.size() - 4);
  }
  // A code such as demo-gw-auth-cookie prints as demo****. The number of asterisks is fixed, so it
  // does not show how long the code was.
  return text.substr(0, std::min<std::size_t>(4, text.size())) + "****";
}

// Changes a copy, so the caller's answer stays whole. Fields that are absent or not strings are
// left alone.
Value maskedDictionary(const Value& answer) {
  Value out = answer;
  for (const char* key : {"number", "accessCode", "authCode", "gwAuth"}) {
    if (out.contains(key) && out[key].is_string()) out[key] = masked(key, out[key].get<std::string>());
  }
  return out;
}

}  // namespace

int runRazotelStep() {
  std::printf("\n== razotel pre-login ==\n");
  if (razotel::VexorSDK::getOperatorType() != "RZ") {
    std::printf("skipped: the device is not on Razotel's network\n");
    return 0;
  }
  peers::razotel::RazotelGatewayPeer gateway;
  if (!gateway.ok()) {
    std::fprintf(stderr, "gateway peer did not start\n");
    return 1;
  }
  peers::trustTestCA();
  // This machine has no cellular interface: the demo names the loopback as pdp_ip0, so the socket form binds
  // to it and reaches the gateway peer.
  auto stand_in = std::make_shared<platform::net::FakeInterfaces>();
  stand_in->addAddress("lo", "127.0.0.1");
  // The name gets the loopback's own index, so a socket bound by that index lands on the loopback.
  stand_in->addInterface(platform::net::cellularInterfaceName(), true, if_nametoindex("lo"));
  stand_in->addAddress(platform::net::cellularInterfaceName(), "127.0.0.1");
  platform::net::setInterfaces(stand_in);

  // The carrier's default addresses, with this peer's domain in place of theirs.
  for (const char* key : {"razotel_prelogin_url", "razotel_timestamp_url", "razotel_log_upload_url"}) {
    // Null drops an address set earlier in the process, for instance by RoadGateway::useAsGateway,
    // which writes the same three keys.
    platform::settings::set(key, nullptr);
  }
  razotel::VexorSDK::setDomainName({gateway.domain(), gateway.domain(), gateway.domain()});
  // Id and secret are read from the peer's own options, so both sides agree on them.
  razotel::VexorSDK::initWithSelfKey(gateway.options().appId, gateway.options().appSecret);
  std::printf("gateway peer: %s; transport: %s\n", gateway.baseUrl().c_str(),
              platform::net::reachability().reachableViaWWAN() ? "URL session (default route cellular)"
                                                              : "socket bound to the cellular interface");
  gateway.push(peers::razotel::GatewayAnswer::success("demo-gw-auth-cookie"));

  bool done = false;
  int rc = 0;
  auto model = razotel::VexorPreLoginConfigModel::initWithDefaultConfig();
  razotel::VexorSDK::requestPRELogin(
      model,
      [&](const Value& answer) {
        done = true;
        std::printf("pre-login answer: %s\n", platform::json::writePretty(maskedDictionary(answer)).c_str());
      },
      [&](const platform::Error& error) {
        done = true;
        rc = 1;
        std::printf("pre-login failed: %lld %s\n", static_cast<long long>(error.code),
                    platform::json::write(error.info).c_str());
      });
  // The callbacks write to locals of this function, so it waits here instead of returning after
  // the request. An error sets rc to 1; if done is still false after 15 seconds, the step fails as
  // unanswered.
  platform::dispatch::runUntil([&] { return done; }, platform::dispatch::seconds(15));
  if (!done) {
    std::fprintf(stderr, "pre-login did not answer\n");
    return 1;
  }
  return rc;
}

}  // namespace demo
