// The services' side of the network layer: starts one KQFNetworking task for a service, hands a redirect
// on the cellular road back to the service, and turns every transport outcome into exactly one answer
// dictionary, with transport errors mapped to result codes (the service never sees an error object).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvanet_client/service/KQFServiceNetwork.h"
#include "platform/foundation/error.h"

namespace korvanet {

class KQFNetworking;

// A copy of a dictionary without its null values, depth first; anything but a dictionary gives {}.
platform::Value KQFJSONObjectByChangeKeysWithNullValues(const platform::Value& object);

class KQFNetworkingServiceNetwork : public KQFServiceNetwork {
 public:
  KQFNetworkingServiceNetwork();
  ~KQFNetworkingServiceNetwork() override;

  void startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                             const std::optional<platform::net::URLRequest>& request, Answer completion) override;
  void startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                             const std::optional<platform::net::URLRequest>& request,
                             const platform::Value& configuration,
                             Answer completion) override;
  void cancelNetwork() override;

  // The result code of a transport error.
  static std::string resultCodeForError(const platform::Error& error);
  // The answer of a transport outcome: an error's code, the raw bytes when asked for, or the body's JSON
  // dictionary cleaned of null values; "200064" for anything else.
  static platform::Value answerForOutcome(const std::optional<platform::Bytes>& data,
                                          const std::optional<platform::Error>& error, bool rawBytes);

 private:
  std::shared_ptr<KQFNetworking> networking_;
};

}  // namespace korvanet
