// The client's three endpoints (time stamp, pre-login, log upload): default addresses from the settings,
// whose domain part the host may override (VexorSDK setDomainName). Any thread (guarded).
#pragma once

#include <string>

#include "razotel_client/VexorRZEConfig.h"

namespace razotel {

class VexorRZEUtil {
 public:
  // An empty text is ignored; otherwise it becomes the override.
  static void setVexorTSdo(const std::string& domain);
  static void setVexorPREdo(const std::string& domain);
  static void setVexorLUdo(const std::string& domain);
  // The override when not empty, else the default domain.
  static std::string getVexorTSdo();
  static std::string getVexorPREdo();
  static std::string getVexorLUdo();
  // The default address with every occurrence of the default domain replaced by the override.
  static std::string getVexorTSURL();
  static std::string getVexorPREURL();
  static std::string getVexorLUURL();
  // Each domain of `config` that is not empty (spaces and tabs only count as empty) sets its override.
  static void setDomainName(const VexorRZEConfig& config);

  // Tests: drops the overrides.
  static void reset();
};

}  // namespace razotel
