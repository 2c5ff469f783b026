// One Korvanet request on the default route (remote configuration, token, log report) over the platform's URL
// session: the request goes out unchanged, redirects are followed by the session, and with a pinned
// certificate that certificate is the only anchor (a server it does not vouch for ends with -1012).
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
  // Any thread. The operation's own URL session (default configuration, a serial delegate queue of its own).
  static std::shared_ptr<KQFSessionOperation> initWithRequest(std::optional<platform::net::URLRequest> request);
  ~KQFSessionOperation() override;

  // Any thread: the platform's cancel, then the session is invalidated with its task cancelled (-999).
  void cancel() override;
  bool certError() const;

 protected:
  void main() override;

 private:
  explicit KQFSessionOperation(std::optional<platform::net::URLRequest> request);
  void onChallenge(const platform::net::AuthenticationChallenge& challenge,
                   std::function<void(platform::net::ChallengeDisposition)> answer);
  void onComplete(const std::optional<platform::Error>& error);

  std::shared_ptr<platform::net::URLSession> session_;
  std::shared_ptr<platform::net::URLSessionDelegate> sessionDelegate_;
  mutable std::mutex mutex_;
  platform::Bytes receiveData_;
  platform::net::ResponsePtr response_;
  bool certError_ = false;
  bool completed_ = false;
};

}  // namespace korvanet
