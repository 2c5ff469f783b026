// The Korvanet client's one way onto the network: each request goes over the cellular socket transport
// (KQFHTTPOperation: the number fetch, which must leave through the cellular interface) or over the URL session
// on the default route (KQFSessionOperation), as an operation on the queue "korv.network.queue", and its
// outcome becomes one of three answers: data (status 200), a redirect handed to the caller (300-308), or an
// error in the domains and codes the result-code mapping reads.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "korvanet_client/network/KQFNetworkOperation.h"
#include "platform/dispatch/operation.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace korvanet {

// Keys of a request's configuration dictionary.
inline constexpr const char* kKQFNetworkHTTPSCertData = "HTTPS-Cert-Data";    // data: the DER certificate to pin
inline constexpr const char* kKQFNetworkSocketCellular = "Socket-Cellular";   // bool: bind to cellular (default YES)
inline constexpr const char* kKQFNetworkSocketWiFiWWan = "Socket-WiFi-WWan";  // bool: a failed binding is an error
// bool (default NO): the URL session may send the request on a connection kept from an earlier one. Only for
// requests whose answer nobody reads (the log report): a kept connection that dies before it answers is retried
// on a fresh one, which can send the same request twice.
inline constexpr const char* kKQFNetworkSessionKeptConnection = "Session-Kept-Connection";

inline constexpr const char* kKQFNetworkingDomain = "KQFNetworking";
inline constexpr const char* kKQFSocketErrorDomain = "KQFSocketErrorDomain";
inline constexpr std::int64_t kKQFNetworkingInvalidRequest = -1;   // "Invalidate request"
inline constexpr std::int64_t kKQFNetworkingBadStatus = -1008;     // "URL <%@> http status code is <%@>"
inline constexpr std::int64_t kKQFNetworkingNilResponse = -1011;   // "Nil response"
inline constexpr std::int64_t kKQFNetworkingNilRedirection = -1017;  // "Nil redirection"

// (data, error): exactly one of them is set.
using KQFNetworkingCompletion = std::function<void(std::optional<platform::Bytes> data, std::optional<platform::Error> error)>;
// The 300-308 answer; the completion is not called then.
using KQFNetworkingRedirection = std::function<void(const platform::net::HTTPURLResponse& response)>;

class KQFNetworking {
 public:
  KQFNetworking();
  // Operations still running finish on their own; their completions still run.
  ~KQFNetworking();
  KQFNetworking(const KQFNetworking&) = delete;
  KQFNetworking& operator=(const KQFNetworking&) = delete;

  // Any thread. Runs `request` over the cellular socket (`socket` YES) or the URL session. The completion (or
  // the redirection) runs once, on the thread the transport ends on. Nothing happens without a completion.
  void startTask(bool socket, std::optional<platform::net::URLRequest> request, const platform::Value& configuration,
                 KQFNetworkingRedirection redirection, KQFNetworkingCompletion completion);
  // Any thread. Cancels every operation of the queue (each still answers once, with its cancel error).
  void cancel();

  // The block that turns an operation's (data, response, error) into the answer.
  static KQFOperationCompletion taskCallbackForType(bool socket, std::optional<platform::net::URLRequest> request,
                                                    KQFNetworkingRedirection redirection,
                                                    KQFNetworkingCompletion completion);

  platform::dispatch::OperationQueue& networkQueue() { return *networkQueue_; }

 private:
  std::shared_ptr<platform::dispatch::OperationQueue> networkQueue_;
};

}  // namespace korvanet
