// A pair of network namespaces for one test: a client namespace holding a cellular-like "pdp_ip0" and a
// Wi-Fi-like "en0", each a veth to a server namespace, default route via en0 (and a second, costlier one via
// pdp_ip0). Names carry the process id, so parallel test processes never meet; only 198.18.0.0/15 is used.
// The namespaces are removed in the destructor, also when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace netns {

// The addresses of the lab.
inline constexpr const char* kServerAddress = "198.18.0.1";   // on the server's loopback, reached over either link
inline constexpr const char* kClientPdpAddress = "198.18.1.2";
inline constexpr const char* kServerPdpAddress = "198.18.1.1";
inline constexpr const char* kClientWifiAddress = "198.18.2.2";
inline constexpr const char* kServerWifiAddress = "198.18.2.1";

class Lab {
 public:
  // Builds the namespaces; ok() is false (with skipReason()) where that is not possible here.
  // Call from a thread-free process state: the test's main thread before anything started threads.
  Lab();
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  bool ok() const { return ok_; }
  const std::string& skipReason() const { return reason_; }
  const std::string& client() const { return client_; }
  const std::string& server() const { return server_; }

  // Runs `ip -n <client> args...`; true when it exited 0. Any thread.
  bool ipClient(const std::vector<std::string>& args) const;
  bool ipServer(const std::vector<std::string>& args) const;

  // Runs `body` in a forked child that has entered the client namespace (its main thread before any other
  // thread exists, so every thread it starts lives there too). `body` returns the failures it found, one per
  // line; empty means passed. Returns them, or why the child did not finish (crash, time-out).
  std::string runInClient(const std::function<std::string()>& body,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) const;

  // Runs `f` on a new thread that has entered the server namespace and waits for it (sockets made there stay
  // in the server namespace; threads started there live there).
  void inServer(const std::function<void()>& f) const;

 private:
  bool build();
  std::string client_, server_;
  bool ok_ = false;
  bool created_ = false;
  std::string reason_;
};

// Failures found in the client process, one per line (what a runInClient body returns).
struct Checks {
  std::ostringstream out;
  template <typename A, typename B>
  void eq(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) out << what << ": got " << actual << ", expected " << expected << "\n";
  }
  void truth(bool ok, const std::string& what) {
    if (!ok) out << what << "\n";
  }
  std::string str() const { return out.str(); }
};

// Runs a program (no shell) and returns its exit status, -1 when it could not start.
int run(const std::vector<std::string>& argv);
// Enters network namespace `name` on the calling thread; false on failure.
bool enter(const std::string& name);

// A test that runs in a lab of its own; skipped where no lab can be made.
class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_ = std::make_unique<Lab>();
    if (!lab_->ok()) GTEST_SKIP() << lab_->skipReason();
  }
  std::unique_ptr<Lab> lab_;
};

}  // namespace netns
