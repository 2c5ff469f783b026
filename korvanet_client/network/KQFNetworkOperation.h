// What both Korvanet transports are to KQFNetworking: an operation made for one URL request, with an optional
// pinned certificate and a completion that receives (data, response, error) once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/operation.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace korvanet {

// (data, response, error): called once at the end of an operation, on the thread that ends it.
using KQFOperationCompletion = std::function<void(std::optional<platform::Bytes> data, platform::net::ResponsePtr response,
                                                  std::optional<platform::Error> error)>;

class KQFNetworkOperation : public platform::dispatch::Operation {
 public:
  // Any thread, before the operation is queued.
  void setCertData(std::optional<platform::Bytes> certData) { certData_ = std::move(certData); }
  const std::optional<platform::Bytes>& certData() const { return certData_; }
  void setCompletion(KQFOperationCompletion completion) { completion_ = std::move(completion); }
  bool hasCompletion() const { return static_cast<bool>(completion_); }
  // The request, when the operation has one.
  const std::optional<platform::net::URLRequest>& request() const { return request_; }

 protected:
  explicit KQFNetworkOperation(std::optional<platform::net::URLRequest> request) : request_(std::move(request)) {}
  bool asynchronous() const override { return true; }
  // Calls the completion (at most once) and releases it.
  void callCompletion(std::optional<platform::Bytes> data, platform::net::ResponsePtr response,
                      std::optional<platform::Error> error) {
    KQFOperationCompletion completion;
    {
      std::lock_guard lock(completionMutex_);
      completion = std::move(completion_);
      completion_ = nullptr;
    }
    if (completion) completion(std::move(data), std::move(response), std::move(error));
  }

 private:
  std::optional<platform::net::URLRequest> request_;
  std::optional<platform::Bytes> certData_;
  std::mutex completionMutex_;
  KQFOperationCompletion completion_;
};

}  // namespace korvanet
