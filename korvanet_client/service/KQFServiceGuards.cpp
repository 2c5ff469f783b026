// The guards every service checks before it calls the gateway, and the scrip record writer.
#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFService.h"

namespace korvanet {
bool KQFService::isNetworkReachable() {
  if (integerValueForKey("networktype") != 0) return true;
  failGuard(codeResult(kKQFNoNetwork));
  return false;
}

// A real boolean is read directly, other types through platform::boolOf. The failure result also
// carries the operator type.
bool KQFService::deviceCellOpened() {
  const Value cell = dataForKey("cellOpened");
  if (cell.is_boolean() ? cell.get<bool>() : platform::boolOf(cell)) return true;
  Value result = codeResult(kKQFCellularOff);
  result["operatortype"] = dataForKey("operatortype");
  failGuard(result);
  return false;
}

// A null or empty record counts as no scrip. On false the failure has already been reported, so
// the caller just returns.
bool KQFService::isScripAvailable() {
  if (!phoneScripCacheWithOperatorType(dataForKey("operatortype")).empty()) return true;
  failGuard(codeResult(kKQFDataParseFailed));
  return false;
}

// True means closed, the opposite sense of the guards above, so callers negate it. A missing
// configuration or switch leaves the service open.
bool KQFService::shouldCloseForKey(std::string_view key) {
  const Value config = dataForKey("SDK_CONFIG");
  if (!config.is_object() || !platform::boolOf(platform::get(config, key))) return false;
  failGuard(codeResult(kKQFServerBusy));
  return true;
}

bool KQFService::shouldCloseSDK() { return shouldCloseForKey("CLOSE_SDK"); }
bool KQFService::shoulCloseWaps() { return shouldCloseForKey("CLOSE_FRIEND_WAPKS"); }
bool KQFService::shouldCloseLogReport() { return shouldCloseForKey("CLOSE_LOGS_VERSION"); }

// A record without a non-empty scrip string is ignored, which leaves the earlier record in place.
// Otherwise the persistent and memory copies are written together and stay equal.
void KQFService::storeScripRecord(const Value& record) {
  const Value& scrip = platform::get(record, "phonescrip");
  if (!scrip.is_string() || scrip.get<std::string>().empty()) return;
  if (chainControl_) chainControl_->noteScrip(scrip.get<std::string>());
  KQFSDKStorage::setPersistentObject(record, kKQFScripKey);
  KQFSDKStorage::setMemoryObject(record, kKQFScripKey);
}

}  // namespace korvanet
