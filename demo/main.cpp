// The host app of the one-tap login demo. On a Razotel device (the default profile) it runs the whole
// one-tap login against the embedded peers; on the other carriers' devices it runs their init.
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

#include "demo/demo_host.h"
#include "demo/init_step.h"
#include "demo/korvanet_road_step.h"
#include "demo/options.h"
#include "demo/pages_step.h"
#include "demo/road_step.h"
#include "platform/device/device.h"
#include "platform/device/profile.h"
#include "platform/device/telephony.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"

namespace {

// Writes the help to stderr. Both texts are printf formats, so a literal percent sign in them must
// be doubled.
void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--profile <name|path>] [--backend-host <url|settings>] [--backend-private-key <pem>]\n"
               "          [--ca-file <pem>] [--gateway-host <url|settings>] [--real-network] [--app-id <id>]\n"
               "          [--app-secret <secret>] [--image-dir <dir>] [--phone <number>] [--console] [--no-pages]\n",
               argv0);
  std::fprintf(stderr,
               "  --profile              device profile: razotel (default), pelunet, korvanet, korvanet-triplenet (a\n"
               "                         Razotel SIM on the Korvanet channel), unknown, or a JSON file\n"
               "  --backend-host         this aggregator backend (\"https://host:port\"; \"settings\": the\n"
               "                         tessel_backend_host setting) instead of the embedded peer\n"
               "  --backend-private-key  that backend's private key (PEM): the demo opens the bundles with it\n"
               "                         (without it they are printed for the host's server, unopened)\n"
               "  --ca-file              a CA file trusted beside the embedded peers' test CA (default: ca_file)\n"
               "  --gateway-host         the profile's carrier gateway (\"https://host:port\" replaces the scheme,\n"
               "                         host and port of that client's URL settings; \"settings\": they stand)\n"
               "                         instead of the embedded peer\n"
               "  --real-network         no stand-in cellular interface or route: the machine's own decide\n"
               "  --app-id, --app-secret the app at the backend (default: the demo_app_id, demo_app_secret settings)\n"
               "  --image-dir            where the login page images go (default $TESSEL_DEMO_PAGES_DIR or\n"
               "                         /tmp/tessel-demo-pages)\n"
               "  --phone                the number verified at the end of the road (default 13800138000)\n"
               "  --console              every carrier client's console output on\n"
               "  --no-pages             skip rendering the sample page descriptions\n");
}

// The one-tap road of each carrier the demo drives, by operator code; a carrier without one runs its init.
using RoadFunction = demo::RoadReport (*)(const demo::RoadOptions&);
// Built on the first call and returned by reference. Callers compare find() with end() from
// separate calls, which is valid because both calls reach the same map.
const std::map<std::string, RoadFunction>& roads() {
  static const std::map<std::string, RoadFunction> table = {
      {"RZ", &demo::runRoad},
      {"PJ", &demo::runPelunetRoad},
      {"KV", &demo::runKorvanetRoad},
  };
  return table;
}

// Profiles whose road is not their SIM's carrier's: a Razotel SIM on the Korvanet channel (the cross-carrier road).
const std::map<std::string, RoadFunction>& profileRoads() {
  // The key is the name inside the loaded profile, not the text given to --profile. main() looks
  // here before roads(), since the SIM's operator code alone would pick the Razotel road.
  static const std::map<std::string, RoadFunction> table = {
      {"korvanet-triplenet", &demo::runKorvanetRoad},
  };
  return table;
}

// Linux gives ru_maxrss in KiB, so the value is passed on unscaled; -1 means the call failed.
long peakMemoryKiB() {
  struct rusage usage {};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

// Gives "none" for a missing carrier, otherwise a text such as "Name (MCC 001, MNC 01)".
std::string describe(const std::optional<platform::device::Carrier>& c) {
  if (!c) return "none";
  return c->carrierName + " (MCC " + c->mobileCountryCode + ", MNC " + c->mobileNetworkCode + ")";
}

// Prints the loaded profile as the telephony interface reports it, so load() must have succeeded
// before.
void printProfile() {
  namespace dev = platform::device;
  dev::Profile p = dev::current();
  dev::TelephonyNetworkInfo info;
  std::string data = info.dataServiceIdentifier();
  std::string radio = info.currentRadioAccessTechnology();
  if (!data.empty()) {
    // On a device with several services the technology of the data service replaces the general
    // one. If that service is not in the map, the general value stands.
    for (const auto& [service, tech] : info.serviceCurrentRadioAccessTechnology()) {
      if (service == data) radio = tech;
    }
  }
  std::printf("device profile: %s\n", p.name.c_str());
  std::printf("  system:   %s %s\n", p.systemName.c_str(), p.systemVersion.c_str());
  std::printf("  model:    %s (%s)\n", p.model.c_str(), p.machine.c_str());
  // Without a data service the carrier comes from the subscriber's provider instead.
  std::printf("  carrier:  %s\n", describe(data.empty() ? info.subscriberCellularProvider() : info.dataServiceCarrier()).c_str());
  std::printf("  radio:    %s\n", radio.empty() ? "none" : radio.c_str());
  std::printf("  data SIM: %s\n", data.empty() ? "none" : data.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const auto parsed = demo::parseOptions(argc, argv, &problem);
  if (!parsed) {
    std::fprintf(stderr, "tessel_demo: %s\n", problem.c_str());
    usage(argv[0]);
    return 2;
  }
  if (parsed->help) {
    usage(argv[0]);
    return 0;
  }
  const std::string& profile = parsed->profile;
  demo::RoadOptions road = parsed->road;
  const bool pages = parsed->pages;
  // A host's settings file that can't be read stops the demo before any step (the framework has named it).
  if (auto error = platform::settings::loadError()) {
    std::fprintf(stderr, "tessel_demo: %s\n", error->localizedDescription().c_str());
    return 2;
  }

  std::printf("tessel %s\n", tessel::TesselLoginManage::instance().getVersion().c_str());
  platform::Error error;
  if (!platform::device::load(profile, &error)) {
    std::fprintf(stderr, "tessel_demo: cannot load device profile %s: %s\n", profile.c_str(),
                 error.localizedDescription().c_str());
    return 2;
  }
  // The real network needs the machine's own cellular interface: without it no carrier request could leave.
  const std::string cellular = platform::net::cellularInterfaceName();
  if (road.realNetwork && platform::net::interfaces().indexOf(cellular) == 0) {
    std::fprintf(stderr, "tessel_demo: no cellular interface %s (--real-network needs the machine's own)\n",
                 cellular.c_str());
    return 1;
  }
  printProfile();
  int rc = 0;
  if (auto it = profileRoads().find(platform::device::current().name); it != profileRoads().end()) {
    rc = it->second(road).ok ? 0 : 1;
  } else if (auto it = roads().find(demo::simCarrier()); it != roads().end()) {
    rc = it->second(road).ok ? 0 : 1;
  } else {
    std::printf("\nthe one-tap road of this carrier is not part of the demo yet; running its init\n");
    rc = demo::runInitStep(road);
  }
  if (pages) {
    const int pagesRc = demo::runPagesStep(road.imageDirectory);
    if (rc == 0) rc = pagesRc;
  }
  std::printf("\npeak memory: %ld KiB\n", peakMemoryKiB());
  return rc;
}
