// The loopback peers of the latency bench, in a process of their own: the bench forks it before it starts a
// thread, then asks it over a socket pair (one JSON line each way) to start a carrier's peers, to hand back the
// settings that point the framework at them, and to hand back the requests they received. So the bench
// process's CPU, threads and context switches are the framework's (and the floor client's) alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace bench {

// One request a peer received, as the floor client sends it again.
struct SeenRequest {
  std::string server;   // "gateway", "backend", "config", "log"
  std::string path;
  std::string address;  // "127.0.0.1"
  int port = 0;
  std::string raw;      // every byte as received
  bool afterAnswer = false;  // work the call starts after its answer (log uploads, statistics, usage reports)
};

class PeerHost {
 public:
  // Forks the peers' process. Call it first in main(), before any thread exists.
  static PeerHost fork();
  PeerHost(PeerHost&&) noexcept;
  ~PeerHost();  // asks the peers' process to end and waits for it

  bool ok() const { return fd_ >= 0; }
  // Starts `carrier`'s peers ("razotel", "pelunet", "korvanet"; a previous carrier's peers stop first) and
  // answers {"ok", "settings": {key: value}} or {"ok": false, "error"}.
  platform::Value start(const std::string& carrier);
  // Remembers how many requests each server has received; since() hands back those received after.
  void mark();
  std::vector<SeenRequest> since();
  // One line about what the peers saw (requests, connections, uploads).
  std::string summary();
  // Requests received by every server of the carrier so far.
  std::size_t requestCount();

 private:
  explicit PeerHost(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  platform::Value call(const platform::Value& command);

  int fd_ = -1;
  pid_t pid_ = -1;
  std::string buffer_;
};

}  // namespace bench
