/*
 * Keeps two tables of factories, one for services and one for network objects, behind a single
 * mutex. Registration replaces a table entry, while the make functions copy the factory out under
 * the lock and call it afterwards. The first use of either kind fills in the built-in classes, so
 * a registration made from outside comes after them and can replace them.
 */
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
  // The language runs this initialiser once, with other threads waiting. The built-ins therefore
  // write to the maps without the mutex, and must use the given callbacks: registerService would
  // re-enter the unfinished initialisation.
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

namespace {

// The factory registered under `name` in `table`, called outside the registry's lock.
template <typename Table>
auto make(Table Registry::*table, const std::string& name) -> decltype(std::declval<typename Table::mapped_type>()()) {
  // A copy lets the factory use the registry itself without deadlock, and keeps it intact if
  // another thread replaces the entry during the call.
  typename Table::mapped_type factory;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = (r.*table).find(name);
    if (it == (r.*table).end()) return nullptr;
    factory = it->second;
  }
  // An empty std::function would throw when called, so it counts as an unknown name.
  return factory ? factory() : nullptr;
}

}  // namespace

std::shared_ptr<KQFService> KQFServiceRegistry::makeService(const std::string& className) {
  auto service = make(&Registry::services, className);
  // The service carries the name it was asked for, so one factory registered under two names gives
  // objects that can be told apart.
  if (service) service->className_ = className;
  return service;
}

std::shared_ptr<KQFServiceNetwork> KQFServiceRegistry::makeNetwork(const std::string& className) {
  return make(&Registry::networks, className);
}

}  // namespace korvanet
