// The keychain and the user defaults shared by several processes of one sandbox: writers that run at once
// keep each other's items, and a writer killed in the middle of a write leaves no temporary copy behind once
// the store is opened again. The writers are real processes: this executable started again, which does its
// child's work before main and exits.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"

extern char** environ;

namespace {

using platform::Bytes;
using platform::UserDefaults;
using platform::security::Keychain;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The child's work, chosen by the environment: "coalesced" makes coalesced changes and exits at once, "writer"
// makes TESSEL_STORE_COUNT writes of its own keys and items (writer TESSEL_STORE_WRITER), "forever" rewrites a
// secret until it is killed.
int runChild(const char* mode) {
  platform::settings::set("sandbox_directory", std::string(std::getenv("TESSEL_STORE_SANDBOX")));
  UserDefaults::reloadFromDisk();
  UserDefaults& defaults = UserDefaults::standard();
  Keychain& keychain = Keychain::shared();
  const std::string writer = std::getenv("TESSEL_STORE_WRITER") ? std::getenv("TESSEL_STORE_WRITER") : "0";
  if (std::string(mode) == "coalesced") {
    // Changes whose write is still to come when the process ends as a program does, through exit.
    defaults.set("first", 1);
    for (int i = 1; i <= 10; ++i) defaults.setCoalesced("count", i);
    std::exit(0);
  }
  if (std::string(mode) == "writer") {
    const int count = std::atoi(std::getenv("TESSEL_STORE_COUNT"));
    for (int i = 0; i < count; ++i) {
      const std::string key = "w" + writer + "-" + std::to_string(i);
      if (defaults.set(key, i) != platform::kDefaultsSuccess) return 2;
      if (keychain.setPassword("w" + writer, std::to_string(i), bytes(key)) != platform::security::kKeychainSuccess) {
        return 3;
      }
    }
    return 0;
  }
  for (long i = 0;; ++i) {
    const std::string secret = "secret-" + std::to_string(i);
    defaults.set("token", secret);
    keychain.setPassword("svc", "token", bytes(secret));
  }
}

// Runs before main in a child started by startChild, never in the test process itself.
const int kChildExit = [] {
  if (const char* mode = std::getenv("TESSEL_STORE_CHILD")) std::_Exit(runChild(mode));
  return 0;
}();

pid_t startChild(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> temporaryCopies(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) found.push_back(name);
  }
  return found;
}

class StoreProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kChildExit;
    sandbox_ = platform::files::makeFreshSandbox("store-processes");
    Keychain::shared().useDirectory("");
  }
  void TearDown() override { platform::files::removeItem(sandbox_); }
  std::string sandbox_;
};

TEST_F(StoreProcessesTest, CoalescedChangesReachTheFileWhenTheProcessExits) {
  const pid_t child = startChild({"TESSEL_STORE_CHILD=coalesced", "TESSEL_STORE_SANDBOX=" + sandbox_});
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitForExit(child), 0);
  UserDefaults::reloadFromDisk();
  EXPECT_EQ(UserDefaults::standard().integer("count"), 10);
}

TEST_F(StoreProcessesTest, WritersAtOnceKeepEachOthersValues) {
  constexpr int kWriters = 4, kWrites = 100;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(startChild({"TESSEL_STORE_CHILD=writer", "TESSEL_STORE_SANDBOX=" + sandbox_,
                                   "TESSEL_STORE_WRITER=" + std::to_string(w),
                                   "TESSEL_STORE_COUNT=" + std::to_string(kWrites)}));
    ASSERT_GT(children.back(), 0);
  }
  for (pid_t child : children) EXPECT_EQ(waitForExit(child), 0) << "every write of every writer was reported saved";

  UserDefaults::reloadFromDisk();
  Keychain::shared().reload();
  int missingDefaults = 0, missingItems = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "w" + std::to_string(w) + "-" + std::to_string(i);
      if (UserDefaults::standard().integer(key, -1) != i) ++missingDefaults;
      if (Keychain::shared().password("w" + std::to_string(w), std::to_string(i)) != bytes(key)) ++missingItems;
    }
  }
  EXPECT_EQ(missingDefaults, 0);
  EXPECT_EQ(missingItems, 0);
}

TEST_F(StoreProcessesTest, AWriterKilledMidWriteLeavesNoTemporaryCopyOnceTheStoresOpen) {
  const std::string keychains = sandbox_ + "/Library/Keychains", preferences = sandbox_ + "/Library/Preferences";
  // Kill writers until one died between writing its temporary copy and renaming it (each write of the
  // keychain waits for the disk there, so this comes soon).
  bool leftOver = false;
  for (int kill = 0; kill < 60 && !leftOver; ++kill) {
    const ino_t before = inodeOf(keychains + "/default.keychain");
    pid_t child = startChild({"TESSEL_STORE_CHILD=forever", "TESSEL_STORE_SANDBOX=" + sandbox_});
    ASSERT_GT(child, 0);
    // Let it write a while: until it has replaced the keychain file once, then a little more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (inodeOf(keychains + "/default.keychain") == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + kill % 7));
    ::kill(child, SIGKILL);
    waitForExit(child);
    leftOver = !temporaryCopies(keychains).empty() || !temporaryCopies(preferences).empty();
  }
  ASSERT_TRUE(leftOver) << "no writer died mid-write: nothing to show";
  // Another store's copy in the same directory is not this store's to remove. The defaults' writer seldom
  // dies mid-write (it does not wait for the disk): one of its copies as a killed writer leaves it.
  const std::string foreign = keychains + "/other.keychain.tmp.1.0";
  ASSERT_TRUE(platform::files::writeFileAtomically(foreign, std::string_view("other store")));
  ASSERT_TRUE(platform::files::writeFileAtomically(preferences + "/_standard.json.tmp.999999.0",
                                                   std::string_view("{\"token\":\"secret\"}")));

  Keychain opened("default", keychains);
  UserDefaults::reloadFromDisk();
  EXPECT_TRUE(UserDefaults::standard().string("token").rfind("secret-", 0) == 0);
  EXPECT_EQ(temporaryCopies(keychains), std::vector<std::string>{"other.keychain.tmp.1.0"});
  EXPECT_TRUE(temporaryCopies(preferences).empty());
  auto secret = opened.password("svc", "token");
  ASSERT_TRUE(secret);
  EXPECT_EQ(std::string(secret->begin(), secret->end()).rfind("secret-", 0), 0u) << "the last whole write is kept";
}

}  // namespace
