// The host app of the one-tap login demo.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/device/device.h"
#include "platform/device/profile.h"
#include "platform/device/telephony.h"
#include "demo/init_step.h"
#include "demo/pages_step.h"

namespace {

void usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--profile <name|path>]\n", argv0);
  std::fprintf(stderr, "  profiles: razotel, pelunet, korvanet, unknown (demo/profiles/), or a JSON file\n");
}

std::string describe(const std::optional<platform::device::Carrier>& c) {
  if (!c) return "none";
  return c->carrierName + " (MCC " + c->mobileCountryCode + ", MNC " + c->mobileNetworkCode + ")";
}

void printProfile() {
  namespace dev = platform::device;
  dev::Profile p = dev::current();
  dev::TelephonyNetworkInfo info;
  std::string data = info.dataServiceIdentifier();
  std::string radio = info.currentRadioAccessTechnology();
  if (!data.empty()) {
    for (const auto& [service, tech] : info.serviceCurrentRadioAccessTechnology()) {
      if (service == data) radio = tech;
    }
  }
  std::printf("device profile: %s\n", p.name.c_str());
  std::printf("  system:   %s %s\n", p.systemName.c_str(), p.systemVersion.c_str());
  std::printf("  model:    %s (%s)\n", p.model.c_str(), p.machine.c_str());
  std::printf("  carrier:  %s\n", describe(data.empty() ? info.subscriberCellularProvider() : info.dataServiceCarrier()).c_str());
  std::printf("  radio:    %s\n", radio.empty() ? "none" : radio.c_str());
  std::printf("  data SIM: %s\n", data.empty() ? "none" : data.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
      profile = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(argv[0]);
      return 0;
    } else {
      usage(argv[0]);
      return 2;
    }
  }

  std::printf("tessel %s\n", TESSEL_VERSION);
  if (!profile.empty()) {
    platform::Error error;
    if (!platform::device::load(profile, &error)) {
      std::fprintf(stderr, "cannot load device profile %s: %s\n", profile.c_str(), error.localizedDescription().c_str());
      return 1;
    }
  }
  printProfile();
  const int init = demo::runInitStep();
  const int pages = demo::runPagesStep();
  return init != 0 ? init : pages;
}
