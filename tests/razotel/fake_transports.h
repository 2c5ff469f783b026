// Fakes of the client's two network seams: they record what is sent and let the test answer later.
#pragma once

#include <mutex>
#include <vector>

#include "razotel_client/VexorTransportSeams.h"

namespace razotel::testing {

// Both classes stand in for a transport by storing each request with its callback in `sent` under
// a mutex and sending nothing. No callback runs until a test invokes it, which lets a test check
// the state while a request is still open. For uploads, `answer` picks a stored completion by its
// zero-based position and calls it with a body.
class FakeAPITransport : public VexorAPIRequestTransport {
 public:
  struct Sent {
    platform::net::URLRequest request;
    std::string reqId, tag;
    std::shared_ptr<VexorLogEntity> record;
    VexorResponseBlock block;
  };
  void startRequest(platform::net::URLRequest request, std::string reqId, std::shared_ptr<VexorLogEntity> record,
                    std::string tag, VexorResponseBlock block) override {
    std::lock_guard lock(mutex);
    sent.push_back({std::move(request), std::move(reqId), std::move(tag), std::move(record), std::move(block)});
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

class FakeUploadTransport : public VexorLogUploadTransport {
 public:
  struct Sent {
    platform::net::URLRequest request;
    platform::net::DataTaskCompletion completion;
  };
  void post(platform::net::URLRequest request, platform::net::DataTaskCompletion completion) override {
    std::lock_guard lock(mutex);
    sent.push_back({std::move(request), std::move(completion)});
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sent.size();
  }
  // Answers upload `i` with `body`.
  void answer(std::size_t i, const std::string& body) {
    platform::net::DataTaskCompletion c;
    {
      std::lock_guard lock(mutex);
      // The completion is copied so that it can run after the lock is released: if it led to
      // another `post` on the same thread, the non-recursive mutex would be locked twice. The
      // entry stays in `sent`, so one upload can be answered again, and an index beyond the list
      // throws from `at`.
      c = sent.at(i).completion;
    }
    c(platform::Bytes(body.begin(), body.end()), nullptr, std::nullopt);
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

}  // namespace razotel::testing
