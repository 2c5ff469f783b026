/*
 * Passes each line to the installed sink, or to standard error when none is set, with a mutex
 * guarding the sink.
 */
#include "tessel_login_ios_sdk/TesselConsole.h"

#include <cstdio>
#include <mutex>

namespace tessel {
namespace {
std::mutex& sinkMutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void consoleLog(const std::string& line) {
  std::function<void(const std::string&)> s;
  {
    // Copied under the lock but called after it, so a sink may itself log or replace the sink
    // without deadlock.
    std::lock_guard lock(sinkMutex());
    s = sink();
  }
  if (s) {
    s(line);
  } else {
    std::fprintf(stderr, "[tessel] %s\n", line.c_str());
  }
}

void setConsoleSink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

}  // namespace tessel
