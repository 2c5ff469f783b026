// The client's own service classes and its network adapter, handed to the registry when it is first used.
#pragma once

#include <functional>
#include <string>

#include "korvanet_client/service/KQFServiceRegistry.h"

namespace korvanet {

void registerBuiltInServices(
    const std::function<void(const std::string&, KQFServiceRegistry::ServiceFactory)>& addService,
    const std::function<void(const std::string&, KQFServiceRegistry::NetworkFactory)>& addNetwork);

}  // namespace korvanet
