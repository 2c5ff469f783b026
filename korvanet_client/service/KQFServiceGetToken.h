// Exchanges the cached scrip for a token over the default route (a URL session: the scrip already proves the
// subscriber). The scrip is removed before the request goes out; only a new scrip in the answer puts one back.
#pragma once

#include "korvanet_client/service/KQFService.h"

namespace korvanet {

class KQFServiceGetToken : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override;
  bool shouldAccessServiceGateway() override;
  std::optional<platform::net::URLRequest> serviceRequest() override;
  std::string URL() const override;
  std::string URLWithDomainConfig(const Value& domainConfig) const override;
  Value necessaryRequestHeadKeys() const override;
  Value necessaryRequestBodyKeys() const override;

  // The gateway's answer (network thread): adds the one result and passes on.
  void finishServiceWithResult(const Value& answer);
};

}  // namespace korvanet
