// What every road of the demo sets up the same way, whichever carrier the profile is on: a sandbox of its
// own (removed at the end), trust in the embedded peers' test CA beside the host's CA file, the stand-in
// cellular interface and default route (or the machine's own with --real-network), the backend (the
// embedded peer or the host's), the app's credentials, and opening the token bundles the host receives.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "demo/road_step.h"
#include "peers/backend/backend_peer.h"
#include "platform/foundation/value.h"
#include "platform/net/reachability.h"

namespace demo {

// The carrier of the device profile's data SIM, by its network code ("UN" when there is none).
std::string simCarrier();
// A cellular address with the carrier's prefix for the stand-in cellular interface: on recent systems the
// aggregator tells the carrier by it.
std::string carrierAddress(const std::string& carrier);

class DemoHost {
 public:
  using Say = std::function<void(const std::string&)>;
  using Fail = std::function<void(const std::string&)>;

  // Makes the sandbox and sets up trust; `say` prints a line, `fail` records a failed step.
  DemoHost(const RoadOptions& options, Say say, Fail fail);
  // Puts the machine's interfaces and reachability back and removes the sandbox.
  ~DemoHost();
  DemoHost(const DemoHost&) = delete;
  DemoHost& operator=(const DemoHost&) = delete;

  const std::string& sandbox() const { return sandbox_; }

  // The stand-in network: the loopback stands in for the cellular interface (its index, 127.0.0.1 and
  // `carrierAddress`, by which the aggregator tells the carrier on recent systems) and the default route is
  // reported as cellular. Nothing with --real-network.
  void standInNetwork(const std::string& carrierAddress);
  // Reports the default route as cellular (true) or Wi-Fi (false); false with --real-network (nothing to
  // switch: the machine's route stands).
  bool setDefaultRouteCellular(bool cellular);
  bool realNetwork() const { return options_.realNetwork; }

  // The backend: the embedded peer (knowing the app, answering `channel`) or the host's. False when the
  // embedded peer did not start.
  bool setUpBackend(const peers::BackendPeer::Channel& channel);
  peers::BackendPeer* embeddedBackend() { return backend_.get(); }

  const std::string& appId() const { return appId_; }
  const std::string& appSecret() const { return appSecret_; }

  // Whether a carrier gateway is the embedded peer (the option is empty).
  bool embeddedGateway() const { return options_.gatewayHost.empty(); }
  // Points URL setting `key` at the outside gateway the option names: its scheme, host and port replace
  // the setting's, path and query stay; with "settings" the setting stands. Returns the address used.
  std::string pointAtGateway(const std::string& key) const;

  // Opens an "encrypt" bundle for the backend: with the embedded backend's key or the host's
  // --backend-private-key. Nothing, with `opened` false, when the demo has no key for the backend: the
  // bundle is printed for the host's server instead. Nothing, with `opened` true, when a key could not open it.
  std::optional<platform::Value> openBundle(const std::string& encrypt, bool* opened);

 private:
  void setUpTrust();

  const RoadOptions& options_;
  Say say_;
  Fail fail_;
  std::string sandbox_;
  std::string appId_, appSecret_;
  platform::Value hostCaSetting_;  // "ca_file" as the host had it, put back at the end
  std::unique_ptr<peers::BackendPeer> backend_;
  std::shared_ptr<platform::net::FakeReachability> reachability_;
};

}  // namespace demo
