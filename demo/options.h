// The demo's command line: what each option sets, and the checks that refuse a malformed one at once (the demo
// then exits 2 with the message) instead of failing later in a step.
#pragma once

#include <optional>
#include <string>

#include "demo/road_step.h"

namespace demo {

struct DemoOptions {
  std::string profile = "razotel";  // --profile
  RoadOptions road;
  bool pages = true;                // --no-pages turns it off
  bool help = false;                // --help or -h
};

// The options of `argv`, checked: an unknown option, a missing value, a host option that is neither "settings"
// nor an https://host[:port] address, a key or CA file that can't be read (or a private key that is none), and a
// private key without the backend it belongs to. Nothing, with `problem` saying what is wrong, when one is.
std::optional<DemoOptions> parseOptions(int argc, const char* const* argv, std::string* problem);

// Why `text` can't name a host for --backend-host or --gateway-host ("settings", or https://host[:port] with
// nothing after the port but an optional "/"), or nothing when it can.
std::optional<std::string> hostOptionProblem(const std::string& text);

}  // namespace demo
