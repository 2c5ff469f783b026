/*
 * Builds two network namespaces joined by two veth links and runs test code inside them, using the
 * ip tool to set up the network. A Lab does the setup in its constructor, keeping a reason when it
 * fails, and its destructor deletes the namespaces. Client code runs in a forked child that
 * reports through a pipe, and server code runs on a short-lived thread, so the caller's own thread
 * stays in the namespace it was in.
 */
#include "tests/netns/netns_lab.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/foundation/files.h"
#include "platform/security/keychain.h"

extern char** environ;

namespace netns {

// Returns the program's exit status, or -1 when it could not be started or died by a signal. argv
// must hold at least the program name, which is looked up in PATH.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // An interrupted wait is tried again; otherwise status would stay 0 and read as a successful
  // exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves only the calling thread. The descriptor can be closed at once, because the thread itself
// then keeps the namespace alive.
bool enter(const std::string& name) {
  std::string path = "/run/netns/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

namespace {
std::atomic<int> labCounter{0};
}

Lab::Lab() {
  int n = labCounter++;
  // In process 4242 the first Lab gets "tsl4242n0c" and "tsl4242n0s", and the second gets
  // "tsl4242n1c" and "tsl4242n1s".
  std::string stem = "tsl" + std::to_string(getpid()) + "n" + std::to_string(n);
  client_ = stem + "c";
  server_ = stem + "s";
  if (geteuid() != 0) {
    reason_ = "network namespaces need root";
    return;
  }
  if (run({"ip", "-V"}) != 0) {
    reason_ = "the ip tool is missing";
    return;
  }
  ok_ = build();
}

Lab::~Lab() {
  if (!created_) return;
  run({"ip", "netns", "del", client_});
  run({"ip", "netns", "del", server_});
}

bool Lab::ipClient(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", client_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

bool Lab::ipServer(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", server_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

bool Lab::build() {
  if (run({"ip", "netns", "add", client_}) != 0) {
    reason_ = "cannot create network namespaces here";
    return false;
  }
  // Set as soon as one namespace exists, so the destructor removes it even when a later step
  // fails.
  created_ = true;
  if (run({"ip", "netns", "add", server_}) != 0) {
    reason_ = "cannot create a second network namespace";
    return false;
  }
  // Links are made inside the namespaces, so their names never meet the host's or another test's.
  bool ok = ipClient({"link", "set", "lo", "up"}) && ipServer({"link", "set", "lo", "up"}) &&
            run({"ip", "link", "add", "pdp_ip0", "netns", client_, "type", "veth", "peer", "name", "srv_pdp",
                 "netns", server_}) == 0 &&
            run({"ip", "link", "add", "en0", "netns", client_, "type", "veth", "peer", "name", "srv_en0", "netns",
                 server_}) == 0 &&
            ipClient({"addr", "add", std::string(kClientPdpAddress) + "/24", "dev", "pdp_ip0"}) &&
            ipClient({"addr", "add", std::string(kClientWifiAddress) + "/24", "dev", "en0"}) &&
            ipServer({"addr", "add", std::string(kServerPdpAddress) + "/24", "dev", "srv_pdp"}) &&
            ipServer({"addr", "add", std::string(kServerWifiAddress) + "/24", "dev", "srv_en0"}) &&
            ipServer({"addr", "add", std::string(kServerAddress) + "/32", "dev", "lo"}) &&
            ipClient({"link", "set", "pdp_ip0", "up"}) && ipClient({"link", "set", "en0", "up"}) &&
            ipServer({"link", "set", "srv_pdp", "up"}) && ipServer({"link", "set", "srv_en0", "up"}) &&
            ipClient({"route", "add", "default", "via", kServerWifiAddress, "dev", "en0", "metric", "100"}) &&
            ipClient({"route", "add", "default", "via", kServerPdpAddress, "dev", "pdp_ip0", "metric", "200"});
  // The chain stops at the first failure. Its order matters: a route through a gateway is refused
  // until the link is up and has an address in the gateway's subnet. Metric 100 beats 200, so
  // unbound traffic uses en0, while a socket bound to pdp_ip0 still has a default route of its
  // own.
  if (!ok) reason_ = "cannot set up veth links in the namespaces";
  return ok;
}

std::string Lab::runInClient(const std::function<std::string()>& body, std::chrono::seconds timeout) const {
  int fds[2];
  // O_CLOEXEC keeps programs started by body from holding the write end open, which would put off
  // the end of file the parent waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string failures = enter(client_) ? body() : "cannot enter the client namespace";
    std::size_t off = 0;
    while (off < failures.size()) {
      ssize_t n = write(fds[1], failures.data() + off, failures.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    // The keychain's deferred writes go to the file first, or its timer would bring the sandbox back after it
    // has been removed; then the sandbox and files the body made go.
    platform::security::Keychain::shared().writePending();
    platform::files::removeTemporaryDirectories();
    _exit(failures.empty() ? 0 : 1);  // no static destructors: the threads of the child stop with it
  }
  close(fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      out += "\nthe client side did not finish in time";
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit state is used only when the pipe brought no text: a silent crash on signal 11 is
  // named, but after a timeout the message already in out stands and the SIGKILL is not reported.
  if (WIFSIGNALED(status) && out.empty()) out = "the client side died with signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && out.empty()) out = "the client side failed";
  return out;
}

// f may capture by reference, since the join holds the caller until it ends. Sockets it opens and
// threads it starts stay in the server namespace. When the namespace cannot be entered f does not
// run and nothing is reported, so callers must check for its effects.
void Lab::inServer(const std::function<void()>& f) const {
  std::thread([&] {
    if (enter(server_)) f();
  }).join();
}

}  // namespace netns
