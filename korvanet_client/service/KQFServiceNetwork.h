// What a service needs from the network layer: start one request on the cellular socket road or on a URL
// session over the default route, and get exactly one answer dictionary back (a transport failure arrives
// as a result code, never as an error object). A redirect seen on the cellular road goes to the service's
// serviceNetworkDisposedRedirectionResponse instead of the answer block.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace korvanet {

class KQFService;

class KQFServiceNetwork {
 public:
  // The answer: a result-shaped dictionary, or raw bytes (a data value) when the configuration asked for them.
  using Answer = std::function<void(const platform::Value& answer)>;

  virtual ~KQFServiceNetwork() = default;

  // Any thread. forType true: the cellular socket road; false: a URL session on the default route.
  // `completion` runs once, on a thread of the network layer (never for a redirect handed to the service); a
  // request that could not be built (none) is answered at once with the invalid-request failure.
  virtual void startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                                     const std::optional<platform::net::URLRequest>& request, Answer completion) = 0;
  virtual void startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                                     const std::optional<platform::net::URLRequest>& request,
                                     const platform::Value& configuration, Answer completion) = 0;
  // Any thread. Ends every request this object started; each still answers once (with its failure).
  virtual void cancelNetwork() {}
};

}  // namespace korvanet
