// A recording delegate for the asynchronous socket tests: every event becomes one line of a log, so a test
// states the whole sequence it expects (each event exactly once, in order).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/async_socket.h"

namespace sockettest {

using platform::net::AsyncSocket;

inline std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

struct Recorder {
  std::shared_ptr<platform::net::AsyncSocketDelegate> delegate = std::make_shared<platform::net::AsyncSocketDelegate>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::optional<platform::Error> error;
  bool disconnected = false;

  // Hooks run inside the events, after the event is logged.
  std::function<void(AsyncSocket&, long tag)> onRead;
  std::function<void(AsyncSocket&)> onConnect;

  Recorder() {
    delegate->didConnect = [this](AsyncSocket& s, const std::string& host, std::uint16_t port) {
      add("connect");
      if (onConnect) onConnect(s);
    };
    delegate->didSecure = [this](AsyncSocket&) { add("secure"); };
    delegate->didRead = [this](AsyncSocket& s, const platform::Bytes& data, long tag) {
      add("read " + std::to_string(tag) + ": " + text(data));
      if (onRead) onRead(s, tag);
    };
    delegate->didWrite = [this](AsyncSocket&, long tag) { add("write " + std::to_string(tag)); };
    delegate->didDisconnect = [this](AsyncSocket&, const std::optional<platform::Error>& e) {
      std::lock_guard lock(mutex);
      log.push_back(e ? "disconnect " + e->domain + " " + std::to_string(e->code) : "disconnect");
      error = e;
      disconnected = true;
      changed.notify_all();
    };
  }

  void add(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
    changed.notify_all();
  }

  bool waitDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return disconnected; });
  }

  bool waitLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return log.size() >= n; });
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return log;
  }
};

}  // namespace sockettest
