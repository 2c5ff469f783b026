// The number fetch with the cross-carrier road: on a SIM of another carrier the gateway answers with a
// redirect; the client fetches the other carrier's data from its "Location" and posts it to the notify
// address of "pplocation", whose answer then counts as the gateway's. One such redirect is followed; any
// further one ends the service with "200038".
#pragma once

#include "korvanet_client/service/KQFServiceGetPhone.h"

namespace korvanet {

class KQFServiceNotifyGetPhone : public KQFServiceGetPhone {
 public:
  void serviceNetworkDisposedRedirectionResponse(const platform::net::HTTPURLResponse& response) override;
  // The POST of the other carrier's data to "pplocation", or nothing.
  std::optional<platform::net::URLRequest> notifyRequest();
  // The answer of the GET to "Location": raw bytes, or a transport failure.
  void startNotifyWithWapData(const Value& wapData);

 private:
  bool redirectFollowed_ = false;  // under the service lock
};

}  // namespace korvanet
