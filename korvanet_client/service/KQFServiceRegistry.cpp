#include "korvanet_client/service/KQFServiceRegistry.h"

#include <map>
#include <mutex>

#include "korvanet_client/service/KQFService.h"
#include "korvanet_client/service/KQFServiceBuiltIns.h"

namespace korvanet {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, KQFServiceRegistry::ServiceFactory> services;
  std::map<std::string, KQFServiceRegistry::NetworkFactory> networks;
};

Registry& registry() {
  static Registry* r = [] {
    auto* made = new Registry;  // lives for the process: chains may still run during static destruction
    registerBuiltInServices(
        [made](const std::string& name, KQFServiceRegistry::ServiceFactory f) { made->services[name] = std::move(f); },
        [made](const std::string& name, KQFServiceRegistry::NetworkFactory f) { made->networks[name] = std::move(f); });
    return made;
  }();
  return *r;
}

}  // namespace

void KQFServiceRegistry::registerService(const std::string& className, ServiceFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.services[className] = std::move(factory);
}

void KQFServiceRegistry::registerNetwork(const std::string& className, NetworkFactory factory) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.networks[className] = std::move(factory);
}

std::shared_ptr<KQFService> KQFServiceRegistry::makeService(const std::string& className) {
  ServiceFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.services.find(className);
    if (it == r.services.end()) return nullptr;
    factory = it->second;
  }
  auto service = factory ? factory() : nullptr;
  if (service) service->className_ = className;
  return service;
}

std::shared_ptr<KQFServiceNetwork> KQFServiceRegistry::makeNetwork(const std::string& className) {
  NetworkFactory factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.networks.find(className);
    if (it == r.networks.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory() : nullptr;
}

}  // namespace korvanet
