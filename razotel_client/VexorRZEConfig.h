// The host's endpoint description: the domains of the time-stamp, pre-login and log-collector endpoints.
#pragma once

#include <string>

namespace razotel {

struct VexorRZEConfig {
  std::string timestampDomain;
  std::string preLoginDomain;
  std::string uploadLogDomain;

  // The carrier's three default domains (settings).
  static VexorRZEConfig initWithDefaultConfig();
};

}  // namespace razotel
