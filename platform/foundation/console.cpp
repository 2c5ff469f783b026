#include "platform/foundation/console.h"

#include <cstdio>
#include <mutex>

namespace platform::console {
namespace {

struct Console {
  std::mutex mutex;  // held while a text is written: one text at a time
  std::function<void(const std::string&)> sink;
};

Console& console() {
  static Console& c = *new Console;  // never destroyed: worker threads may write during exit
  return c;
}

}  // namespace

void write(std::string_view text) {
  Console& c = console();
  std::lock_guard lock(c.mutex);
  if (c.sink) {
    c.sink(std::string(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void setSink(std::function<void(const std::string&)> sink) {
  Console& c = console();
  std::lock_guard lock(c.mutex);
  c.sink = std::move(sink);
}

}  // namespace platform::console
