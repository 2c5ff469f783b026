// The demo refuses what it can't use before any step, with a message and exit 2: an unknown option or one
// without its value, a host option that is no https://host[:port] address, a key or CA file that can't be
// read, a key without its backend, a device profile or settings file that can't be read; --real-network
// without the cellular interface says so. Each road asks only for what its own peers need.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/options.h"
#include "demo/road_step.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"
#include "platform/security/rsa.h"

namespace {

struct DemoRun {
  int status = -1;     // the exit code, -1 when the demo did not exit by itself
  std::string output;  // standard output and standard error
};

// Runs the demo with `args` (and `env` added to the environment), its output collected.
DemoRun runDemo(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(TESSEL_DEMO_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  DemoRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// A loopback port nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class DemoOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tessel-demo-options-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    platform::device::reset();
    platform::settings::reset();
  }
  std::string file(const std::string& name, std::string_view text) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(platform::files::writeFileAtomically(path, text));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(DemoOptionsTest, AMalformedOptionIsRefusedAtOnceWithExit2) {
  const std::string key = file("key.pem", platform::security::RsaPrivateKey::generate(1024)->pkcs8Pem());
  const std::string notKey = file("not-key.pem", "not a key");
  const std::string missing = (dir_ / "missing.pem").string();
  const std::string backend = "https://127.0.0.1:" + std::to_string(closedPort());
  const struct {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> env;
  } cases[] = {
      {{"--backend-host", "not a url"}, "--backend-host not a url: not an address"},
      {{"--backend-host", "ftp://x"}, "--backend-host ftp://x: not an https address"},
      {{"--backend-host", "https://127.0.0.1:99999"}, "--backend-host https://127.0.0.1:99999: not an address"},
      {{"--backend-host", "https://user@127.0.0.1"}, "an address with a user name"},
      {{"--gateway-host", "not a url"}, "--gateway-host not a url: not an address"},
      {{"--gateway-host", "ftp://x"}, "--gateway-host ftp://x: not an https address"},
      {{"--gateway-host", "https://gw.example:99999"}, "--gateway-host https://gw.example:99999: not an address"},
      {{"--gateway-host", "https://gw.example:8443/api?x=1"}, "an address with a path"},
      {{"--backend-host", backend, "--backend-private-key", missing},
       "--backend-private-key " + missing + " can't be read"},
      {{"--backend-host", backend, "--backend-private-key", notKey}, "is not an RSA private key"},
      {{"--backend-private-key", key}, "the embedded backend opens its bundles with its own"},
      {{"--ca-file", missing}, "--ca-file " + missing + " can't be read"},
      {{"--profile", "razotl"}, "cannot load device profile razotl"},
      {{"--backend-host"}, "--backend-host needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{}, "the settings file " + missing + " can't be read", {"TESSEL_SETTINGS_FILE=" + missing}},
  };
  for (const auto& c : cases) {
    const DemoRun run = runDemo(c.args, c.env);
    const std::string what = c.args.empty() ? c.env.front() : c.args.front() + " " + c.args.back();
    EXPECT_EQ(run.status, 2) << what << ":\n" << run.output;
    const auto line = run.output.find("tessel_demo: ");
    ASSERT_NE(line, std::string::npos) << what << ":\n" << run.output;
    EXPECT_NE(run.output.substr(line, run.output.find('\n', line) - line).find(c.message), std::string::npos)
        << what << ":\n" << run.output;
    EXPECT_EQ(run.output.find("== "), std::string::npos) << what << ": no step ran\n" << run.output;
  }
}

// What the demo takes: each option sets what it names, and nothing else changes from the defaults.
TEST_F(DemoOptionsTest, AWellFormedCommandLineSetsWhatItNames) {
  const std::string key = file("key.pem", platform::security::RsaPrivateKey::generate(1024)->pkcs8Pem());
  const std::string ca = file("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  std::string problem;
  const char* none[] = {"tessel_demo"};
  auto plain = demo::parseOptions(1, none, &problem);
  ASSERT_TRUE(plain) << problem;
  EXPECT_EQ(plain->profile, "razotel");
  EXPECT_TRUE(plain->pages);
  EXPECT_FALSE(plain->help || plain->road.realNetwork || plain->road.consoleOn);
  EXPECT_TRUE(plain->road.backendHost.empty() && plain->road.gatewayHost.empty());

  const std::vector<std::string> args = {"tessel_demo", "--profile", "pelunet", "--backend-host", "https://[::1]:8443/",
                                         "--backend-private-key", key, "--gateway-host", "settings", "--ca-file", ca,
                                         "--console", "--no-pages", "--real-network", "--phone", "13900000000"};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  auto o = demo::parseOptions(static_cast<int>(argv.size()), argv.data(), &problem);
  ASSERT_TRUE(o) << problem;
  EXPECT_EQ(o->profile, "pelunet");
  EXPECT_EQ(o->road.backendHost, "https://[::1]:8443/");
  EXPECT_EQ(o->road.backendPrivateKeyFile, key);
  EXPECT_EQ(o->road.gatewayHost, "settings");
  EXPECT_EQ(o->road.caFile, ca);
  EXPECT_EQ(o->road.phoneNumber, "13900000000");
  EXPECT_TRUE(o->road.consoleOn && o->road.realNetwork);
  EXPECT_FALSE(o->pages);
  const char* help[] = {"tessel_demo", "--bogus-after-help", "-h"};
  EXPECT_FALSE(demo::parseOptions(3, help, &problem)) << "options are read in order";
  const char* helpFirst[] = {"tessel_demo", "--help", "--bogus"};
  ASSERT_TRUE(demo::parseOptions(3, helpFirst, &problem));
  EXPECT_TRUE(demo::parseOptions(3, helpFirst, &problem)->help);
}

TEST_F(DemoOptionsTest, TheRealNetworkWithoutACellularInterfaceSaysSo) {
  if (::if_nametoindex("pdp_ip0") != 0) GTEST_SKIP() << "this machine has a pdp_ip0";
  const DemoRun run = runDemo({"--real-network", "--no-pages"});
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.status, -1) << run.output;
  EXPECT_NE(run.output.find("no cellular interface pdp_ip0"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("== "), std::string::npos) << "no step ran\n" << run.output;
}

// With both the backend and the gateway outside, the Pelunet road needs no key of the embedded peers: the
// outside backend hands out its own. With the embedded gateway the development key is needed, and said so.
TEST_F(DemoOptionsTest, EachRoadNeedsOnlyWhatItsOwnPeersNeed) {
  platform::settings::set("pelunet_peer_gateway_private_key_file", (dir_ / "no-such-key.pem").string());
  platform::Error error;
  ASSERT_TRUE(platform::device::load("pelunet", &error)) << error.localizedDescription();
  const std::string outside = "https://127.0.0.1:" + std::to_string(closedPort());
  const struct {
    std::string backendHost, gatewayHost;
    bool needsKey;
  } cases[] = {{outside, outside, false}, {outside, "", true}, {"", outside, true}};
  for (const auto& c : cases) {
    std::string all;
    demo::RoadOptions options;
    options.imageDirectory = dir_.string();
    options.backendHost = c.backendHost;
    options.gatewayHost = c.gatewayHost;
    options.print = [&](const std::string& line) { all += line + "\n"; };
    const demo::RoadReport report = demo::runPelunetRoad(options);
    EXPECT_FALSE(report.ok) << "nothing listens at " << outside;
    EXPECT_EQ(all.find("development key could not be read") != std::string::npos, c.needsKey)
        << "backend " << c.backendHost << ", gateway " << c.gatewayHost << ":\n" << all;
  }
}

}  // namespace
