// Services and network objects made by name: a chain is a list of class names, and the engine asks this
// registry for each one. The client's own services and its network adapter are registered on first use;
// a host or a test may register more.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvanet {

class KQFService;
class KQFServiceNetwork;

class KQFServiceRegistry {
 public:
  using ServiceFactory = std::function<std::shared_ptr<KQFService>()>;
  using NetworkFactory = std::function<std::shared_ptr<KQFServiceNetwork>()>;

  // Any thread. A later registration under the same name replaces the earlier one.
  static void registerService(const std::string& className, ServiceFactory factory);
  static void registerNetwork(const std::string& className, NetworkFactory factory);
  // Any thread. A new object of the named class, or nothing when no class has that name.
  static std::shared_ptr<KQFService> makeService(const std::string& className);
  static std::shared_ptr<KQFServiceNetwork> makeNetwork(const std::string& className);
};

}  // namespace korvanet
