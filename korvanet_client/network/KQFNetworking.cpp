#include "korvanet_client/network/KQFNetworking.h"

#include "korvanet_client/network/KQFHTTPOperation.h"
#include "korvanet_client/network/KQFSessionOperation.h"
#include "platform/dispatch/dispatch.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;
using platform::Value;

namespace {

Error networkingError(std::int64_t code, const std::string& description) {
  Value info = Value::object();
  info["NSLocalizedDescription"] = description;
  return Error(kKQFNetworkingDomain, code, description, std::move(info));
}

// A value that answers a BOOL: bool, number or text; `fallback` for anything else.
bool boolValue(const Value& v, bool fallback) {
  if (v.is_boolean() || platform::isNumber(v) || platform::isString(v)) return platform::boolOf(v);
  return fallback;
}

}  // namespace

KQFNetworking::KQFNetworking()
    : networkQueue_(std::make_shared<platform::dispatch::OperationQueue>("korv.network.queue")) {}

// Each operation holds the queue until it has finished (see startTask), so the queue goes with the last of
// them, on the thread that finishes it, where dropping it waits for nobody.
KQFNetworking::~KQFNetworking() = default;

void KQFNetworking::cancel() { networkQueue_->cancelAllOperations(); }

// The order of the tests matters: an error wins even if a response came with it, and the status is
// read only once a response is known to exist.
KQFOperationCompletion KQFNetworking::taskCallbackForType(bool socket, std::optional<pn::URLRequest> request,
                                                          KQFNetworkingRedirection redirection,
                                                          KQFNetworkingCompletion completion) {
  return [socket, request = std::move(request), redirection = std::move(redirection),
          completion = std::move(completion)](std::optional<Bytes> data, pn::ResponsePtr response,
                                              std::optional<Error> error) {
    if (error) {
      // Only the domain changes; the code and text stay, so a cancelled socket operation still
      // shows -999.
      if (socket) error->domain = kKQFSocketErrorDomain;
      return completion(std::nullopt, std::move(error));
    }
    if (!response) return completion(std::nullopt, networkingError(kKQFNetworkingNilResponse, "Nil response"));
    std::int64_t status = response->statusCode;
    // Success always carries data, empty if there was no body. Other 2xx codes, such as 204, end
    // as a bad status below.
    if (status == 200) return completion(data.value_or(Bytes{}), std::nullopt);
    if (status >= 300 && status <= 308) {
      // The redirection handler is called instead of the completion, so it has to carry the
      // request on or end it. For a 302 without a handler the completion gets "Nil redirection".
      if (redirection) return redirection(*response);
      return completion(std::nullopt, networkingError(kKQFNetworkingNilRedirection, "Nil redirection"));
    }
    std::string url = request ? request->url : std::string("(null)");
    return completion(std::nullopt, networkingError(kKQFNetworkingBadStatus, "URL <" + url + "> http status code is <" +
                                                                                 std::to_string(status) + ">"));
  };
}

void KQFNetworking::startTask(bool socket, std::optional<pn::URLRequest> request, const Value& configuration,
                              KQFNetworkingRedirection redirection, KQFNetworkingCompletion completion) {
  if (!completion) return;
  if (!request) {  // reported in this layer's own domain, whichever transport was asked for
    completion(std::nullopt, networkingError(kKQFNetworkingInvalidRequest, "Invalidate request"));
    return;
  }
  auto callback = taskCallbackForType(socket, request, std::move(redirection), std::move(completion));
  const Value& cert = platform::get(configuration, kKQFNetworkHTTPSCertData);
  std::optional<Bytes> certData;
  if (platform::isData(cert)) certData = platform::bytesOf(cert);
  std::shared_ptr<KQFNetworkOperation> operation;
  if (socket) {
    auto op = KQFHTTPOperation::initWithRequest(std::move(request));
    op->useCellular = boolValue(platform::get(configuration, kKQFNetworkSocketCellular), true);
    op->wifiwwanNetwork = boolValue(platform::get(configuration, kKQFNetworkSocketWiFiWWan), false);
    operation = op;
  } else {
    auto op = KQFSessionOperation::initWithRequest(std::move(request));
    op->keptConnection = boolValue(platform::get(configuration, kKQFNetworkSessionKeptConnection), false);
    operation = op;
  }
  operation->setCertData(std::move(certData));
  operation->setCompletion(std::move(callback));
  operation->setCompletionBlock([queue = networkQueue_] {});
  networkQueue_->addOperation(operation);
}

}  // namespace korvanet
