// What one stretch of the bench process cost: CPU of every thread (user + system), context switches of every
// thread, threads created (counted where every thread of the process is made: pthread_create), and the
// process's threads and resident memory now.
#pragma once

#include <cstdint>

namespace bench {

struct Counters {
  double cpuMs = 0;                 // user + system, every thread
  std::int64_t contextSwitches = 0;  // voluntary + involuntary, every thread
  std::int64_t threadsCreated = 0;

  static Counters now();
  Counters operator-(const Counters& o) const {
    return {cpuMs - o.cpuMs, contextSwitches - o.contextSwitches, threadsCreated - o.threadsCreated};
  }
  Counters& operator+=(const Counters& o) {
    cpuMs += o.cpuMs;
    contextSwitches += o.contextSwitches;
    threadsCreated += o.threadsCreated;
    return *this;
  }
};

// Threads of this process now, and its resident memory in MB (from /proc/self/status).
int liveThreads();
double residentMb();

}  // namespace bench
