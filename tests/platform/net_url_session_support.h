// What the URL session tests collect of one data task: its completions (checked to come exactly once by the
// tests), the body, response and error, when it came and whether it ran on the delegate queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/url_session.h"

namespace sessiontest {

struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::optional<platform::Error> error;
  platform::net::ResponsePtr response;
  platform::Bytes body;
  std::chrono::steady_clock::time_point at;
  bool onDelegateQueue = false;

  // `queue`: the delegate queue the completion is expected on (none: not checked).
  platform::net::DataTaskCompletion handler(platform::dispatch::Queue* queue = nullptr) {
    return [this, queue](platform::Bytes b, platform::net::ResponsePtr r, std::optional<platform::Error> e) {
      std::lock_guard lock(mutex);
      ++calls;
      body = std::move(b);
      response = std::move(r);
      error = std::move(e);
      at = std::chrono::steady_clock::now();
      onDelegateQueue = queue == nullptr || queue->isCurrent();
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return calls > 0; });
  }
  std::int64_t code() {
    std::lock_guard lock(mutex);
    return error ? error->code : 0;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return std::string(body.begin(), body.end());
  }
};

}  // namespace sessiontest
