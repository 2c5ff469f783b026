// The demo's whole one-tap login, as a host app lives it, on a Razotel or Pelunet device: init -> pre-login -> the
// login page (rendered to PNG) -> the user's tap with the box ticked -> the token bundle, opened for the
// backend and matched against what the gateway issued -> close -> verification of a number.
// Main thread. The road tests run the same function.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace demo {

// The demo's options, shared by the road of every carrier (each road reads the gateway options for its own
// carrier's client).
struct RoadOptions {
  std::string imageDirectory;  // where the page image goes; empty: $TESSEL_DEMO_PAGES_DIR, else /tmp/tessel-demo-pages
  // Another aggregator backend ("https://host:port", or "settings": the tessel_backend_host setting as it
  // stands); empty: the embedded backend peer.
  std::string backendHost;
  // The other backend's private key (PEM file): the demo opens the bundles with it; empty: it prints them
  // for the host's server and does not open them.
  std::string backendPrivateKeyFile;
  // A CA file trusted beside the embedded peers' test CA; empty: the "ca_file" setting as it stands.
  std::string caFile;
  // The profile's carrier gateway ("https://host:port": every URL setting of that carrier's client keeps its
  // path and takes this scheme, host and port; "settings": the URL settings as they stand); empty: the
  // embedded gateway peer.
  std::string gatewayHost;
  // No stand-in interfaces or routes: the machine's own pdp_ip0 and default route decide.
  bool realNetwork = false;
  // The app's id and secret at the backend; empty: the "demo_app_id" and "demo_app_secret" settings.
  std::string appId;
  std::string appSecret;
  std::string phoneNumber = "13800138000";  // the number verified at the end
  bool consoleOn = false;      // every console switch on (the facade's setPrintLoggerEnable(YES))
  bool alsoFailures = false;   // after the road, one refused pre-login (statistics and log upload of a failure)
  // Where the road prints; default: standard output.
  std::function<void(const std::string&)> print;
};

struct RoadReport {
  bool ok = false;
  std::vector<std::string> failures;  // the steps that failed, with why
  std::vector<std::string> events;    // the page events the host's delegate received, in order
  std::string imagePath;              // the rendered login page
  std::string firstToken;             // the token of the bundle the host received (for tests; never printed)
  std::size_t gatewayPreLogins = 0;   // pre-logins the embedded gateway received
  std::size_t statisticsEvents = 0;   // statistics the embedded backend decrypted
  std::size_t logUploads = 0;         // uploads the embedded gateway's collector took
  std::string sandbox;                // the sandbox the road made (removed when it ends)
  // Every secret the road handled (credentials, issued tokens and gw_auth values, the verified number), so
  // a test can check that none was printed. Never printed itself.
  std::vector<std::string> secrets;
};

// Runs the road on the current device profile. Every step's answer is printed with numbers and tokens
// masked. `report.ok` is false, and the failures say why, when any step did not go as a host expects.
RoadReport runRoad(const RoadOptions& options);
// The same road on a Pelunet device, against the embedded Pelunet gateway (or the one --gateway-host names).
RoadReport runPelunetRoad(const RoadOptions& options);

// Masks a token or number for printing: the first three and last two characters of a long text.
std::string maskSecret(const std::string& text);

// Pretty JSON of an answer for printing: tokens, codes and numbers masked, the encrypted bundle shortened.
std::string printableJson(const platform::Value& v);

// The host's delegate as the demo has it: every page event appended to `events` by name; `onClosed` also runs
// when the page a close dismissed is gone.
std::shared_ptr<tessel::tesselManageDelegate> recordingDelegate(std::vector<std::string>& events,
                                                                std::function<void()> onClosed);

}  // namespace demo
