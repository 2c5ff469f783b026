// The main loop's virtual clock for the length of one test (the clock is process-wide).
#pragma once

#include "platform/dispatch/dispatch.h"

namespace dispatchtest {

struct VirtualClock {
  VirtualClock() { platform::dispatch::setVirtualClock(true); }
  ~VirtualClock() { platform::dispatch::setVirtualClock(false); }
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
};

}  // namespace dispatchtest
