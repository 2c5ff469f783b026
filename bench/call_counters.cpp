#include "bench/call_counters.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<std::int64_t> created{0};
}

// Every thread of the process (std::thread, libcurl's resolver, the framework's queues) starts here.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int rc = real(thread, attr, start, arg);
  if (rc == 0) created.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

namespace bench {

Counters Counters::now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw, created.load(std::memory_order_relaxed)};
}

namespace {
long statusField(const char* name) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long value = 0;
  const std::size_t len = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
      value = std::strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}
}  // namespace

int liveThreads() { return static_cast<int>(statusField("Threads")); }
double residentMb() { return static_cast<double>(statusField("VmRSS")) / 1024.0; }

}  // namespace bench
