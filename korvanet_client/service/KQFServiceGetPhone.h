// The number fetch: asks the gateway over the cellular interface who the subscriber is. Answers from the
// cached scrip when it is valid; otherwise builds the signed plaintext, encrypts it with the chain's AES key
// (wrapped with the gateway certificate's RSA key), decrypts the answer and caches the fresh scrip.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvanet_client/service/KQFService.h"

namespace korvanet {

class KQFServiceGetPhone : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override;
  bool shouldAccessServiceGateway() override;
  std::optional<platform::net::URLRequest> serviceRequest() override;
  std::string URL() const override;
  std::string URLWithDomainConfig(const Value& domainConfig) const override;
  Value necessaryRequestHeadKeys() const override;
  Value necessaryRequestBodyKeys() const override;
  // The 23 keys of the sign, in order; the 26 keys of the plaintext, in order.
  static const std::vector<std::string>& signKeys();
  static const std::vector<std::string>& defendEOFKeys();
  // The scrip record's keys (identity map).
  static Value phoneScripCacheKeys();

  // The gateway's answer (network thread): adds the one result and passes on.
  void finishServiceWithResult(const Value& answer);
  // The decrypted "resultdata" as the chain's result; `funcType` is the one the request was sent with.
  static Value decodeResultData(const Value& resultdata, const Value& key, const Value& funcType);

 protected:
  // The cellular road's configuration: on Wi-Fi and cellular ("networktype" "3") a failed binding is an error.
  Value cellularConfiguration() const;
  // Sends `request` on the cellular road with `configuration`; the answer goes to `answer`.
  void sendCellular(const platform::net::URLRequest& request, const Value& configuration,
                    std::function<void(const Value&)> answer);
  // The funcType the last request was sent with.
  Value sentFuncType() const;
  void setSentFuncType(Value funcType);
  // The number fetch request, kept for the cross-carrier notify.
  std::optional<platform::net::URLRequest> originalRequest() const;

 private:
  Value sentFuncType_;
  std::optional<platform::net::URLRequest> originalRequest_;
};

}  // namespace korvanet
