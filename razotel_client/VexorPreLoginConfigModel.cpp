/*
 * Builds the preset model, in which connecting may take as long as the resource, 6 s, inside an 8
 * s total.
 */
#include "razotel_client/VexorPreLoginConfigModel.h"

namespace razotel {

VexorPreLoginConfigModel VexorPreLoginConfigModel::initWithDefaultConfig() {
  VexorPreLoginConfigModel m;
  m.setTimeoutIntervalForResource(6.0);
  m.setConnectTimeoutInterval(6.0);
  m.setTotalTimeoutInterval(8.0);
  return m;
}

}  // namespace razotel
