#include "korvanet_client/network/KQFSessionOperation.h"

#include "platform/net/url_errors.h"
#include "platform/security/trust.h"

namespace korvanet {

namespace pn = platform::net;
using platform::Bytes;
using platform::Error;

namespace {

// The global queue as a session's delegate queue (a non-owning handle): the completion of a session of the
// operation's own runs where the shared session's do, with no queue of its own.
std::shared_ptr<platform::dispatch::Queue> globalQueueHandle() {
  return std::shared_ptr<platform::dispatch::Queue>(&platform::dispatch::globalQueue(),
                                                    [](platform::dispatch::Queue*) {});
}

Error certRefused() {
  return Error(kKQFSessionOperationDomain, kKQFSessionOperationCertRefused, "authentication of https cert is failed");
}

}  // namespace

std::shared_ptr<KQFSessionOperation> KQFSessionOperation::initWithRequest(std::optional<pn::URLRequest> request) {
  return std::shared_ptr<KQFSessionOperation>(new KQFSessionOperation(std::move(request)));
}

KQFSessionOperation::KQFSessionOperation(std::optional<pn::URLRequest> request)
    : KQFNetworkOperation(std::move(request)) {}

KQFSessionOperation::~KQFSessionOperation() = default;

bool KQFSessionOperation::certError() const {
  std::lock_guard lock(mutex_);
  return certError_;
}

void KQFSessionOperation::main() {
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
  }
  if (!request()) {
    {
      std::lock_guard lock(mutex_);
      completed_ = true;
    }
    callCompletion(std::nullopt, nullptr, Error(kKQFSessionOperationDomain, kKQFSessionOperationInvalidRequest,
                                                "Invalidate request"));
    finish();
    return;
  }
  auto configuration = pn::URLSessionConfiguration::defaultConfiguration();
  if (certData()) {
    // The pinned certificate is the session's only anchor; the host name is checked as under any trust.
    auto anchors = platform::security::certificatesFrom(*certData());
    if (anchors.empty()) {
      {
        std::lock_guard lock(mutex_);
        completed_ = true;
        certError_ = true;
      }
      callCompletion(std::nullopt, nullptr, certRefused());
      finish();
      return;
    }
    configuration.trust = platform::security::TrustPolicy::pinned(std::move(anchors));
  }
  // A session of its own (its connection serves this task only) unless the request may take a kept connection.
  auto session = keptConnection && !certData() ? pn::URLSession::shared()
                                               : pn::URLSession::make(std::move(configuration), nullptr, globalQueueHandle());
  // The task holds the operation until it has completed (exactly once, also when cancelled).
  auto self = std::static_pointer_cast<KQFSessionOperation>(shared_from_this());
  auto task = session->dataTask(*request(), [self](Bytes body, pn::ResponsePtr response, std::optional<Error> error) {
    self->onComplete(std::move(body), std::move(response), error);
  });
  {
    std::lock_guard lock(mutex_);
    task_ = task;
  }
  task->resume();
  session->finishTasksAndInvalidate();  // a session of its own serves this task only; the shared one stays
  if (isCancelled()) task->cancel();    // a cancel that came before the task was there
}

void KQFSessionOperation::onComplete(Bytes body, pn::ResponsePtr response, const std::optional<Error>& error) {
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    completed_ = true;
    task_.reset();
  }
  if (!error) {
    callCompletion(std::move(body), std::move(response), std::nullopt);
  } else if (certData() && error->code == pn::kURLErrorServerCertificateUntrusted) {
    {
      std::lock_guard lock(mutex_);
      certError_ = true;
    }
    callCompletion(std::nullopt, nullptr, certRefused());
  } else {
    callCompletion(std::nullopt, nullptr, *error);
  }
  finish();
}

void KQFSessionOperation::cancel() {
  bool neverRan;
  std::shared_ptr<pn::URLSessionTask> task;
  {
    std::lock_guard lock(mutex_);
    neverRan = !isExecuting() && !completed_;
  }
  KQFNetworkOperation::cancel();
  {
    std::lock_guard lock(mutex_);
    task = task_;
  }
  if (task) task->cancel();
  if (neverRan && !isExecuting()) {
    // Cancelled before it ran: main never comes, so the caller hears of the cancel here.
    {
      std::lock_guard lock(mutex_);
      if (completed_) return;
      completed_ = true;
    }
    callCompletion(std::nullopt, nullptr, pn::makeURLError(pn::kURLErrorCancelled, request() ? request()->url : std::string()));
  }
}

}  // namespace korvanet
