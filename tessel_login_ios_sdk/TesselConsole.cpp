#include "tessel_login_ios_sdk/TesselConsole.h"

#include <atomic>

#include "platform/foundation/console.h"

namespace tessel {
namespace {
std::atomic<bool> enabled{true};
}  // namespace

void consoleLog(const std::string& line) {
  if (enabled.load()) platform::console::write("[tessel] " + line);
}

void setConsoleEnabled(bool on) { enabled.store(on); }

bool consoleEnabled() { return enabled.load(); }

}  // namespace tessel
