// One Korvanet request on the default route (remote configuration, token, log report) over the platform's URL
// session, on its engine shared by every task: the request goes out unchanged, redirects are followed by the
// session, and the peer's chain and name are checked once, in the handshake. Without a pinned certificate the
// session's own trust decides; with one, that certificate is the only anchor (a server it does not vouch for,
// or one of another name, ends with -1012). Each request has a fresh connection of its own, unless it may take
// a kept one (keptConnection, no pinned certificate): then it is a task of the shared session, on a connection
// of the pool of the session's trust configuration.
#pragma once

#include <memory>
#include <mutex>

#include "korvanet_client/network/KQFNetworkOperation.h"

namespace korvanet {

inline constexpr const char* kKQFSessionOperationDomain = "KQFSessionOperation";
inline constexpr std::int64_t kKQFSessionOperationInvalidRequest = -1;   // "Invalidate request"
inline constexpr std::int64_t kKQFSessionOperationCertRefused = -1012;   // "authentication of https cert is failed"

class KQFSessionOperation : public KQFNetworkOperation {
 public:
  // Any thread.
  static std::shared_ptr<KQFSessionOperation> initWithRequest(std::optional<platform::net::URLRequest> request);
  ~KQFSessionOperation() override;

  // Any thread: the platform's cancel, then the task is cancelled (-999).
  void cancel() override;
  bool certError() const;
  // Set before the operation is queued: the request may go on a kept connection of the shared session.
  bool keptConnection = false;

 protected:
  void main() override;

 private:
  explicit KQFSessionOperation(std::optional<platform::net::URLRequest> request);
  void onComplete(platform::Bytes body, platform::net::ResponsePtr response, const std::optional<platform::Error>& error);

  mutable std::mutex mutex_;
  std::shared_ptr<platform::net::URLSessionTask> task_;  // while it runs
  bool certError_ = false;
  bool completed_ = false;
};

}  // namespace korvanet
