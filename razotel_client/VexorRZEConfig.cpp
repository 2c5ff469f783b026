/*
 * Fills the struct by position, so reordering its three text members would swap the default
 * domains without a compile error.
 */
#include "razotel_client/VexorRZEConfig.h"

#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"

namespace razotel {

VexorRZEConfig VexorRZEConfig::initWithDefaultConfig() {
  return {VexorParasWrapperBridge::tsddd(), VexorParasWrapperBridge::prloo(), VexorParasWrapperBridge::lupdo()};
}

}  // namespace razotel
