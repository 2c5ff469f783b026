// The demo's whole one-tap login, as a host app lives it, on a Razotel device: init -> pre-login -> the
// login page (rendered to PNG) -> the user's tap with the box ticked -> the token bundle, decrypted by the
// backend peer and matched against what the gateway issued -> close -> verification of a number.
// Main thread. The road tests run the same function.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace demo {

struct RoadOptions {
  std::string imageDirectory;  // where the page image goes; empty: $TESSEL_DEMO_PAGES_DIR, else /tmp/tessel-demo-pages
  std::string backendHost;     // another backend ("https://host:port"); empty: the embedded backend peer
  std::string gatewayHost;     // another Razotel gateway ("https://host:port"); empty: the embedded gateway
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
  // Every secret the road handled (credentials, issued tokens and gw_auth values, the verified number), so
  // a test can check that none was printed. Never printed itself.
  std::vector<std::string> secrets;
};

// Runs the road on the current device profile. Every step's answer is printed with numbers and tokens
// masked. `report.ok` is false, and the failures say why, when any step did not go as a host expects.
RoadReport runRoad(const RoadOptions& options);

// Masks a token or number for printing: the first three and last two characters of a long text.
std::string maskSecret(const std::string& text);

}  // namespace demo
