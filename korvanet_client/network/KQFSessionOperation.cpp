/*
 * Sends one HTTP request as a task on a URL session that belongs to the operation, and gathers the
 * answer from the session's callbacks. main starts the task and returns; the response and the body
 * pieces collect under mutex_ until onComplete hands them over and finishes the operation. The
 * completed_ flag is shared by main, onComplete and cancel, so that the caller is answered once
 * whichever comes first.
 */
#include "korvanet_client/network/KQFSessionOperation.h"

#include "platform/net/url_errors.h"
#include "platform/security/trust.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;

std::shared_ptr<KQFSessionOperation> KQFSessionOperation::initWithRequest(std::optional<pn::URLRequest> request) {
  // Built in two steps: the callbacks need a weak pointer to the operation, which exists only once
  // a shared pointer owns it.
  std::shared_ptr<KQFSessionOperation> op(new KQFSessionOperation(std::move(request)));
  std::weak_ptr<KQFSessionOperation> weak = op;
  op->sessionDelegate_ = std::make_shared<pn::URLSessionDelegate>();
  op->sessionDelegate_->didReceiveChallenge = [weak](pn::URLSessionTask&, const pn::AuthenticationChallenge& challenge,
                                                     std::function<void(pn::ChallengeDisposition)> answer) {
    if (auto self = weak.lock()) return self->onChallenge(challenge, std::move(answer));
    // With the operation gone the challenge still gets an answer, and the connection is refused.
    answer(pn::ChallengeDisposition::CancelAuthenticationChallenge);
  };
  op->sessionDelegate_->didReceiveResponse = [weak](pn::URLSessionTask&, const pn::HTTPURLResponse& response) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->response_ = std::make_shared<const pn::HTTPURLResponse>(response);
    }
  };
  op->sessionDelegate_->didReceiveData = [weak](pn::URLSessionTask&, const Bytes& data) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      // The body can arrive in several pieces, which are joined in order of arrival.
      self->receiveData_.insert(self->receiveData_.end(), data.begin(), data.end());
    }
  };
  op->sessionDelegate_->didCompleteWithError = [weak](pn::URLSessionTask&, const std::optional<Error>& error) {
    if (auto self = weak.lock()) self->onComplete(error);
  };
  op->session_ = pn::URLSession::make(pn::URLSessionConfiguration::defaultConfiguration(), op->sessionDelegate_);
  return op;
}

KQFSessionOperation::KQFSessionOperation(std::optional<pn::URLRequest> request)
    : KQFNetworkOperation(std::move(request)) {}

KQFSessionOperation::~KQFSessionOperation() {
  if (session_) session_->invalidateAndCancel();
}

bool KQFSessionOperation::certError() const {
  std::lock_guard lock(mutex_);
  return certError_;
}

void KQFSessionOperation::main() {
  {
    std::lock_guard lock(mutex_);
    // A cancel that came first has already answered, so no task is started.
    if (completed_) return;
  }
  if (!request()) {
    {
      std::lock_guard lock(mutex_);
      // Marked before the completion runs, and the lock is released by then, so the callback may
      // itself call cancel or certError without blocking on mutex_.
      completed_ = true;
    }
    callCompletion(std::nullopt, nullptr, Error(kKQFSessionOperationDomain, kKQFSessionOperationInvalidRequest,
                                                "Invalidate request"));
    session_->invalidateAndCancel();
    finish();
    return;
  }
  session_->dataTask(*request())->resume();
}

void KQFSessionOperation::onChallenge(const pn::AuthenticationChallenge& challenge,
                                      std::function<void(pn::ChallengeDisposition)> answer) {
  if (!certData()) {
    {
      std::lock_guard lock(mutex_);
      certError_ = false;
    }
    answer(pn::ChallengeDisposition::PerformDefaultHandling);
    return;
  }
  auto anchors = platform::security::certificatesFrom(*certData());
  // Data that yields no certificate counts as a refusal. Otherwise evaluate returns an error when
  // the chain fails, so a value here means refused.
  bool refused = anchors.empty() ||
                 challenge.serverTrust.evaluate(platform::security::TrustPolicy::pinned(std::move(anchors))).has_value();
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is given, because cancelling the challenge ends the task and
    // onComplete reads this flag to report -1012 in place of the session's own error.
    certError_ = refused;
  }
  answer(refused ? pn::ChallengeDisposition::CancelAuthenticationChallenge : pn::ChallengeDisposition::UseCredential);
}

void KQFSessionOperation::onComplete(const std::optional<Error>& error) {
  Bytes body;
  pn::ResponsePtr response;
  bool refused;
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    completed_ = true;
    // The body is taken out under the lock but passed on only on success; after an error the
    // partial data is dropped.
    body.swap(receiveData_);
    response = response_;
    refused = certError_;
  }
  if (!error) {
    callCompletion(std::move(body), std::move(response), std::nullopt);
  } else if (refused) {
    callCompletion(std::nullopt, nullptr, Error(kKQFSessionOperationDomain, kKQFSessionOperationCertRefused,
                                                "authentication of https cert is failed"));
  } else {
    callCompletion(std::nullopt, nullptr, *error);
  }
  session_->finishTasksAndInvalidate();
  finish();
}

void KQFSessionOperation::cancel() {
  bool neverRan;
  {
    std::lock_guard lock(mutex_);
    neverRan = !isExecuting() && !completed_;
  }
  KQFNetworkOperation::cancel();
  session_->invalidateAndCancel();
  // Asked again because the queue may have started main since the first look. In that case the
  // cancelled task reports through onComplete.
  if (neverRan && !isExecuting()) {
    // Cancelled before it ran: main never comes, so the caller hears of the cancel here.
    {
      std::lock_guard lock(mutex_);
      // Two cancels can both get this far, and only the first one answers.
      if (completed_) return;
      completed_ = true;
    }
    callCompletion(std::nullopt, nullptr, pn::makeURLError(pn::kURLErrorCancelled, request() ? request()->url : std::string()));
  }
}

}  // namespace korvanet
