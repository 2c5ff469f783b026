// The two ways the client's core reaches the network, as seams: the general API request (signed GET of
// the server time; VexorNetworkReq in the full client) and the fire-and-forget log upload (the platform's
// shared URL session). The transports install the real ones; tests install fakes. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace razotel {

class VexorLogEntity;

// The answer block every transport takes: (answer, body, response, error, tag); either an answer or an
// error. Called once, on the main queue.
using VexorResponseBlock =
    std::function<void(const platform::Value& answer, const platform::Bytes& body,
                       platform::net::ResponsePtr response, const std::optional<platform::Error>& error,
                       const std::string& tag)>;

class VexorAPIRequestTransport {
 public:
  virtual ~VexorAPIRequestTransport() = default;
  // Any thread. Sends `request` with request id `reqId` and its record; `block` runs once on the main queue.
  virtual void startRequest(platform::net::URLRequest request, std::string reqId,
                            std::shared_ptr<VexorLogEntity> record, std::string tag, VexorResponseBlock block) = 0;

  // The installed transport (none until one is installed).
  static std::shared_ptr<VexorAPIRequestTransport> shared();
  static void setShared(std::shared_ptr<VexorAPIRequestTransport> transport);
};

class VexorLogUploadTransport {
 public:
  virtual ~VexorLogUploadTransport() = default;
  // Any thread. Posts `request`; `completion` runs once on a thread of the transport's choosing, at the
  // latest when the upload's deadline (the setting "razotel_log_upload_timeout") has passed.
  virtual void post(platform::net::URLRequest request, platform::net::DataTaskCompletion completion) = 0;

  static std::shared_ptr<VexorLogUploadTransport> shared();
  static void setShared(std::shared_ptr<VexorLogUploadTransport> transport);
};

}  // namespace razotel
