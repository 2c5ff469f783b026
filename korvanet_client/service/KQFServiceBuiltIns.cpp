/*
 * Passes names and factories for five service classes and one network adapter to two callbacks
 * supplied by the caller. No service is built here: an object comes into being only when a factory
 * is called, and each call makes a new one.
 */
#include "korvanet_client/service/KQFServiceBuiltIns.h"

#include "korvanet_client/service/KQFNetworkingServiceNetwork.h"
#include "korvanet_client/service/KQFServiceConfig.h"
#include "korvanet_client/service/KQFServiceGetToken.h"
#include "korvanet_client/service/KQFServiceLogReport.h"
#include "korvanet_client/service/KQFServiceNames.h"
#include "korvanet_client/service/KQFServiceNotifyGetPhone.h"

namespace korvanet {

void registerBuiltInServices(
    const std::function<void(const std::string&, KQFServiceRegistry::ServiceFactory)>& addService,
    const std::function<void(const std::string&, KQFServiceRegistry::NetworkFactory)>& addNetwork) {
  // The lambdas capture nothing, so they stay valid for as long as the receiver keeps them.
  addService(kKQFServiceConfigName, [] { return std::make_shared<KQFServiceConfig>(); });
  addService(kKQFServiceGetPhoneName, [] { return std::make_shared<KQFServiceGetPhone>(); });
  addService(kKQFServiceNotifyGetPhoneName, [] { return std::make_shared<KQFServiceNotifyGetPhone>(); });
  addService(kKQFServiceGetTokenName, [] { return std::make_shared<KQFServiceGetToken>(); });
  addService(kKQFServiceLogReportName, [] { return std::make_shared<KQFServiceLogReport>(); });
  addNetwork(kKQFNetworkingName, [] { return std::make_shared<KQFNetworkingServiceNetwork>(); });
}

}  // namespace korvanet
