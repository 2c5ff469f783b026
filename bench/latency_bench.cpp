// End-to-end latency and cost of one login on loopback, against the network's own cost. For each carrier's
// road: the framework's pre-login (host call to answer) and the login tap that fetches a fresh token (tap to
// answer, bundle included), interleaved in the same run with the floor: a bare OpenSSL client in this process
// sending the exact bytes the framework sent for that call (every request before its answer, each on a fresh
// TLS connection, the same CA file and peer). The curl command line making the first of those requests is a
// second reference (its process start included). The peers run in a process of their own (bench/peer_host.h),
// so every CPU millisecond, context switch and thread counted here is the framework's or the floor's.
//
// The framework's calls run back to back in blocks, so the work a call starts after its answer (Razotel's log
// upload, Korvanet's usage report, the statistics) competes with the next call's time, as it does in an app;
// each block then waits for the process to go quiet, and its whole CPU is divided among its calls (the steps
// that only prepare a call, such as opening a page, are left out). Then 1000 calls of each carrier's
// pre-login: time, threads and memory at 100 calls and at 1000.
//
// Usage: tessel_bench_latency [--json FILE] [--runs N] [--calls N] [--carrier NAME]
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/call_counters.h"
#include "bench/peer_host.h"
#include "bench/tls_floor.h"
#include "platform/crypto/crypto.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "platform/ui/testing.h"
#include "platform/ui/window.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "korvanet_client/KQFSDKLogin.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/RZAuthPage/PopupController.h"
#include "tessel_login_ios_sdk/TesselLoginManage.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

extern char** environ;

namespace {

namespace ui = platform::ui;
using bench::Counters;
using bench::SeenRequest;
using platform::Value;
using Clock = std::chrono::steady_clock;

int gRuns = 40;           // measured calls of each row (Pelunet: its own, under its rate limit)
int gEnduranceCalls = 1000;
constexpr int kBlock = 5;  // framework calls back to back, then as many floor exchanges, then curl runs
constexpr int kWarmUp = 3;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p90(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

bool await(const std::function<bool()>& done) {
  return platform::dispatch::runUntil(done, platform::dispatch::seconds(20));
}

// CPU of the whole process (every thread), ms, at nanosecond resolution.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// With TESSEL_BENCH_PERF_CTL="CONTROL_FIFO,ACK_FIFO" (perf record --control fifo:CONTROL_FIFO,ACK_FIFO -D -1),
// perf samples only what a call's cost counts: the framework's blocks, without the untimed steps.
class PerfControl {
 public:
  PerfControl() {
    const char* fifos = std::getenv("TESSEL_BENCH_PERF_CTL");
    if (!fifos) return;
    const std::string s = fifos;
    const auto comma = s.find(',');
    if (comma == std::string::npos) return;
    control_ = std::fopen(s.substr(0, comma).c_str(), "w");
    ack_ = std::fopen(s.substr(comma + 1).c_str(), "r");
    const char* what = std::getenv("TESSEL_BENCH_PERF_WHAT");  // "floor": the floor's blocks; "both"
    framework = !what || std::strcmp(what, "floor") != 0;
    floor = what && (std::strcmp(what, "floor") == 0 || std::strcmp(what, "both") == 0);
  }
  bool framework = true, floor = false;
  void set(bool on) {
    if (!control_ || !ack_) return;
    std::fputs(on ? "enable\n" : "disable\n", control_);
    std::fflush(control_);
    char line[16];
    if (!std::fgets(line, sizeof line, ack_)) control_ = nullptr;
  }

 private:
  FILE* control_ = nullptr;
  FILE* ack_ = nullptr;
};
PerfControl& perfControl() {
  static PerfControl control;
  return control;
}
bool gProfiling = false;

// What the steps that only prepare a call cost (opening a page, clearing a cache): left out of the call's cost.
Counters gUntimed;
template <class F>
auto untimed(F&& f) {
  const bool profiling = gProfiling;
  if (profiling) perfControl().set(false);
  const Counters before = Counters::now();
  struct Add {
    Counters before;
    bool profiling;
    ~Add() {
      gUntimed += Counters::now() - before;
      if (profiling) perfControl().set(true);
    }
  } add{before, profiling};
  return f();
}

// Runs the main loop until the process has been quiet (under 5 % of one core) for three 2 ms windows, at
// most 300 ms: the work a call started after its answer has ended.
void settle() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(300);
  for (int quiet = 0; quiet < 3 && Clock::now() < deadline;) {
    const double before = processCpuMs();
    platform::dispatch::runFor(platform::dispatch::seconds(0.002));
    quiet = processCpuMs() - before < 0.1 ? quiet + 1 : 0;
  }
}

// One framework call: its wall time in ms (its answer), nothing when it failed.
using Run = std::function<std::optional<double>()>;

// A request as the peer received it, split for the curl command line.
struct ParsedRequest {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

ParsedRequest parse(const std::string& raw) {
  ParsedRequest p;
  const auto headEnd = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, headEnd);
  p.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
  std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto sp = line.find(' ');
  p.method = line.substr(0, sp);
  const auto targetStart = line.find_first_not_of(' ', sp);
  p.target = line.substr(targetStart, line.find(' ', targetStart) - targetStart);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string h = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon), value = h.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (strcasecmp(name.c_str(), "Host") != 0 && strcasecmp(name.c_str(), "Content-Length") != 0 &&
        strcasecmp(name.c_str(), "Accept-Encoding") != 0)
      p.headers.emplace_back(name, value);
  }
  return p;
}

// The `curl` command line sending one request: its own process, its own fresh TLS connection, the CA file
// the framework trusts. Wall time from spawn to exit.
class CurlFloor {
 public:
  CurlFloor(const SeenRequest& seen, std::string caFile) {
    const ParsedRequest r = parse(seen.raw);
    args_ = {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", std::move(caFile), "-X", r.method,
             "--max-time", "8"};
    for (const auto& [name, value] : r.headers) {
      args_.push_back("-H");
      args_.push_back(name + ": " + value);
    }
    if (!r.body.empty()) {
      args_.push_back("--data-binary");
      args_.push_back(r.body);
    } else if (r.method == "POST") {
      args_.push_back("-H");
      args_.push_back("Content-Length: 0");
    }
    args_.push_back("https://" + seen.address + ":" + std::to_string(seen.port) + r.target);
  }

  std::optional<double> operator()() const {
    std::vector<char*> argv;
    for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    const double wall = ms(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() != 3) return std::nullopt;
    return wall;
  }

 private:
  std::vector<std::string> args_;
};

// One row: a framework operation, and the requests its call sent before its answer, for the floor.
struct Row {
  std::string operation;  // "pre-login", "tap"
  Run framework;
  std::vector<SeenRequest> floor;
  std::shared_ptr<CurlFloor> curl;
  int runs = 40;
};

struct RowResult {
  std::vector<double> framework, floor, curl;
  Counters frameworkCost, floorCost;
  int frameworkCalls = 0, floorCalls = 0;
};

// Runs the row: blocks of kBlock framework calls, floor exchanges and curl runs, their order rotating.
std::optional<RowResult> measure(const Row& row, const bench::TlsFloor& floor) {
  RowResult r;
  for (int round = 0; round * kBlock < row.runs; ++round) {
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: {
          gUntimed = {};
          gProfiling = perfControl().framework;
          perfControl().set(gProfiling);
          const Counters start = Counters::now();
          for (int i = 0; i < kBlock; ++i) {
            auto t = row.framework();
            if (!t) return std::nullopt;
            r.framework.push_back(*t);
          }
          settle();
          r.frameworkCost += Counters::now() - start - gUntimed;
          perfControl().set(false);
          gProfiling = false;
          r.frameworkCalls += kBlock;
          break;
        }
        case 1: {
          perfControl().set(perfControl().floor);
          const Counters start = Counters::now();
          for (int i = 0; i < kBlock; ++i) {
            const auto t0 = Clock::now();
            for (const auto& req : row.floor) {
              std::string why;
              if (!floor.exchange(req.address, req.port, req.raw, &why)) {
                std::fprintf(stderr, "floor %s %s: %s failed\n", req.server.c_str(), req.path.c_str(), why.c_str());
                return std::nullopt;
              }
            }
            r.floor.push_back(ms(Clock::now() - t0));
          }
          r.floorCost += Counters::now() - start;
          perfControl().set(false);
          r.floorCalls += kBlock;
          break;
        }
        case 2:
          for (int i = 0; i < kBlock; ++i) {
            auto t = (*row.curl)();
            if (!t) return std::nullopt;
            r.curl.push_back(*t);
          }
          break;
      }
    }
  }
  return r;
}

// One carrier's road on the peers' process.
class CarrierBench {
 public:
  explicit CarrierBench(bench::PeerHost& peers) : peers_(peers) {}
  virtual ~CarrierBench() = default;
  virtual std::string name() const = 0;
  // Starts the peers, runs init and the warm-up calls; false (with a message) when that fails.
  virtual bool setUp() = 0;
  // The rows, measured in order (a row may depend on the state the one before left, e.g. an open page).
  virtual std::vector<Row> rows() = 0;
  // The pre-login as a long run calls it: any answer counts (Pelunet's rate limit answers too).
  virtual Run endurance() = 0;
  virtual void tearDown() {}

 protected:
  // Starts the carrier's peers and takes their settings.
  bool startPeers(const std::string& carrier) {
    const Value started = peers_.start(carrier);
    if (!platform::get(started, "ok").is_boolean() || !platform::get(started, "ok").get<bool>()) {
      std::fprintf(stderr, "%s bench: %s\n", name().c_str(), platform::stringOf(platform::get(started, "error")).c_str());
      return false;
    }
    for (const auto& [key, value] : platform::get(started, "settings").items()) platform::settings::set(key, value);
    return true;
  }

  // The requests one more call of `run` sends before its answer (the call itself is a warm-up).
  std::optional<std::vector<SeenRequest>> floorOf(const Run& run) {
    peers_.mark();
    if (!run()) return std::nullopt;
    settle();
    std::vector<SeenRequest> sent;
    std::string line;
    for (auto& s : peers_.since()) {
      line += " " + s.server + " " + s.path + (s.afterAnswer ? " (after the answer)" : "") + ";";
      if (!s.afterAnswer) sent.push_back(std::move(s));
    }
    std::printf("  one call sends:%s\n", line.c_str());
    if (sent.empty()) return std::nullopt;
    return sent;
  }

  // A row for `run`, with the floor of one more call of it.
  std::optional<Row> row(const std::string& operation, Run run, int runs) {
    std::printf("%s %s\n", name().c_str(), operation.c_str());
    auto sent = floorOf(run);
    if (!sent) return std::nullopt;
    Row r{operation, std::move(run), *sent, nullptr, runs};
    r.curl = std::make_shared<CurlFloor>(r.floor.front(), platform::settings::string("ca_file"));
    return r;
  }

  // One pre-login through the facade, host call to answer; `anyAnswer` takes a failure too.
  static std::optional<double> timedPreLogin(bool anyAnswer = false) {
    std::optional<Value> a;
    const auto start = Clock::now();
    tessel::TesselLoginManage::instance().preLogin(8, [&](const Value& v) { a = v; });
    if (!await([&] { return a.has_value(); })) return std::nullopt;
    const double t = ms(Clock::now() - start);
    if (!anyAnswer && platform::get(*a, "resultCode") != "0") return std::nullopt;
    return t;
  }

  // The stand-in network: the default route reported as cellular and, with `loopbackAsCellular`, the loopback
  // standing in for the cellular interface (its index and 127.0.0.1), so that a socket bound to it reaches the
  // loopback peers; `carrierAddress` (when not empty) on the cellular interface tells the carrier.
  void standInNetwork(bool loopbackAsCellular, const std::string& carrierAddress) {
    interfaces_ = std::make_shared<platform::net::FakeInterfaces>();
    interfaces_->addAddress("lo", "127.0.0.1");
    const std::string cellular = platform::net::cellularInterfaceName();
    if (loopbackAsCellular) {
      interfaces_->addInterface(cellular, true, if_nametoindex("lo"));
      interfaces_->addAddress(cellular, "127.0.0.1");
    }
    if (!carrierAddress.empty()) interfaces_->addAddress(cellular, carrierAddress);
    platform::net::setInterfaces(interfaces_);
    reachability_ = std::make_shared<platform::net::FakeReachability>();
    reachability_->setDefaultRouteFlags(platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN);
    platform::net::setReachability(reachability_);
  }

  // Puts the machine's interfaces and reachability back.
  static void restoreNetwork() {
    platform::net::setInterfaces(nullptr);
    platform::net::setReachability(nullptr);
  }

  // The facade's init with the bench app: true when it answered "200".
  static bool init() {
    std::optional<Value> answer;
    tessel::TesselLoginManage::instance().initLogin("bench-app", "bench-secret", [&](const Value& v) { answer = v; });
    return await([&] { return answer.has_value(); }) && platform::get(*answer, "code") == "200";
  }

  // Says which step failed; false.
  bool say(const char* what) const {
    std::fprintf(stderr, "%s bench: %s failed\n", name().c_str(), what);
    return false;
  }

  bench::PeerHost& peers_;
  std::shared_ptr<platform::net::FakeInterfaces> interfaces_;
  std::shared_ptr<platform::net::FakeReachability> reachability_;
};

// Taps on the aggregator's pop-up page, each fetching a fresh token. The first call opens the page and
// ticks the box; its first tap (the stored answer) is not measured.
class PopupTaps {
 public:
  std::optional<double> operator()() {
    if (!page_) {
      const bool opened = untimed([&] {
        host_ = std::make_shared<ui::ViewController>();
        window_ = ui::testing::showInWindow(host_);
        auto config = std::make_shared<tessel::ClickLogConfig>();
        config->logIsPopup = true;
        tessel::TesselLoginManage::instance().loginToken(host_, config, 8,
                                                         [this](const Value& v) { answers_.push_back(v); });
        platform::dispatch::runFor(platform::dispatch::seconds(0.5));
        page_ = std::dynamic_pointer_cast<tessel::PopupController>(host_->presentedViewController());
        if (!page_) return false;
        ui::testing::tap(*page_->checkBtn);
        return tapOnce().has_value();
      });
      if (!opened) return std::nullopt;
    }
    return tapOnce();
  }

  void close() {
    if (page_) tessel::TesselLoginManage::instance().closeAuthViewController();
    page_ = nullptr;
    platform::dispatch::runFor(platform::dispatch::seconds(0.5));
  }

 private:
  std::optional<double> tapOnce() {
    const std::size_t before = answers_.size();
    const auto start = Clock::now();
    ui::testing::tap(*page_->authBtn);
    if (!await([&] { return answers_.size() > before; })) return std::nullopt;
    const double t = ms(Clock::now() - start);
    if (platform::get(answers_.back(), "resultCode") != "0" || !platform::has(answers_.back(), "encrypt"))
      return std::nullopt;
    return t;
  }

  std::shared_ptr<ui::ViewController> host_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<tessel::PopupController> page_;
  std::vector<Value> answers_;
};

// Razotel: pre-login over the URL-session form (the default route reported as cellular), and the tap of a
// pop-up page that fetches a fresh token each time (the first tap hands out the stored answer).
class RazotelBench : public CarrierBench {
 public:
  using CarrierBench::CarrierBench;
  std::string name() const override { return "Razotel"; }

  bool setUp() override {
    if (!platform::device::load("razotel")) return say("no razotel device profile");
    standInNetwork(false, "240e:0400:0:1::2");
    if (!startPeers("razotel")) return false;
    if (!init()) return say("init");
    for (int i = 0; i < kWarmUp; ++i) {
      if (!timedPreLogin()) return say("warm-up pre-login");
    }
    return true;
  }

  std::vector<Row> rows() override {
    std::vector<Row> rows;
    if (auto r = row("pre-login", [] { return timedPreLogin(); }, gRuns)) rows.push_back(std::move(*r));
    if (auto r = row("tap", [this] { return taps_(); }, gRuns)) rows.push_back(std::move(*r));
    return rows;
  }

  Run endurance() override {
    taps_.close();
    return [] { return timedPreLogin(true); };
  }

  void tearDown() override {
    taps_.close();
    restoreNetwork();
  }

 private:
  PopupTaps taps_;
};

// Pelunet: pre-login over the client's socket bound to the cellular interface, and the tap of the pop-up page
// that logs in afresh each time. Fewer runs: the client admits 50 gateway requests per ten minutes.
class PelunetBench : public CarrierBench {
 public:
  using CarrierBench::CarrierBench;
  std::string name() const override { return "Pelunet"; }

  bool setUp() override {
    if (!platform::device::load("pelunet")) return say("no pelunet device profile");
    standInNetwork(true, "");
    if (!startPeers("pelunet")) return false;
    if (!init()) return say("init");
    if (!timedPreLogin()) return say("warm-up pre-login");
    return true;
  }

  // 2 warm-up pre-logins, the tap's first (the stored answer sends nothing) and second, and 20 of each row:
  // 43 of the 50.
  std::vector<Row> rows() override {
    std::vector<Row> rows;
    if (auto r = row("pre-login", [] { return timedPreLogin(); }, kPelunetRuns)) rows.push_back(std::move(*r));
    if (auto r = row("tap", [this] { return taps_(); }, kPelunetRuns)) rows.push_back(std::move(*r));
    return rows;
  }

  Run endurance() override {
    taps_.close();
    return [] { return timedPreLogin(true); };
  }

  void tearDown() override {
    taps_.close();
    restoreNetwork();
  }

 private:
  static constexpr int kPelunetRuns = 20;
  PopupTaps taps_;
};

// Korvanet: the pre-login's number fetch over the socket bound to the cellular interface (the cached scrip
// cleared before each run, so every run reaches the gateway), and the tap of the client's own full-screen page
// (the privacy box ticked), each ending in a token. A page takes five taps; the bench opens a new one then.
class KorvanetBench : public CarrierBench {
 public:
  using CarrierBench::CarrierBench;
  std::string name() const override { return "Korvanet"; }

  bool setUp() override {
    if (!platform::device::load("korvanet")) return say("no korvanet device profile");
    standInNetwork(true, "2409:8a00:0:1::2");
    if (!startPeers("korvanet")) return false;
    if (!init()) return say("init");
    tessel::TesselLoginManage::instance().setPrintLoggerEnable(false);
    for (int i = 0; i < kWarmUp; ++i) {
      if (!preLogin()) return say("warm-up pre-login");
    }
    return true;
  }

  std::vector<Row> rows() override {
    std::vector<Row> rows;
    if (auto r = row("pre-login", [this] { return preLogin(); }, gRuns)) rows.push_back(std::move(*r));
    if (auto r = row("tap", [this] { return tap(); }, gRuns)) rows.push_back(std::move(*r));
    return rows;
  }

  Run endurance() override {
    closePage();
    return [this] { return preLogin(true); };
  }

  void tearDown() override {
    closePage();
    restoreNetwork();
  }

 private:
  void closePage() {
    tessel::TesselLoginManage::instance().closeAuthViewController();
    platform::dispatch::runFor(platform::dispatch::seconds(0.5));
    tapsOnPage_ = 0;
  }

  std::optional<double> preLogin(bool anyAnswer = false) {
    untimed([] { tessel::TesselLoginManage::instance().clearLoginCache(); });  // every run fetches the number
    return timedPreLogin(anyAnswer);
  }

  // Opens a page when there is none or the one up has taken its five taps (not timed), then one tap.
  std::optional<double> tap() {
    auto& facade = tessel::TesselLoginManage::instance();
    const bool ready = untimed([&] {
      if (!host_) {
        host_ = std::make_shared<ui::ViewController>();
        window_ = ui::testing::showInWindow(host_);
      }
      if (tapsOnPage_ == 0 || tapsOnPage_ >= 5) {
        if (tapsOnPage_ >= 5) closePage();
        auto config = std::make_shared<tessel::ClickLogConfig>();
        config->checkedStatus = true;
        facade.loginToken(host_, config, 8, [this](const Value& v) { answers_.push_back(v); });
        if (!await([&] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; })) return false;
        platform::dispatch::runFor(platform::dispatch::seconds(0.5));
        tapsOnPage_ = 0;
      }
      return true;
    });
    auto page = korvanet::KQFSDKLogin::shareLogin().authVC();
    if (!ready || !page) return std::nullopt;
    const std::size_t before = answers_.size();
    const auto start = Clock::now();
    ui::testing::tap(*page->authView()->loginButton());
    if (!await([&] { return answers_.size() > before; })) return std::nullopt;
    const double t = ms(Clock::now() - start);
    ++tapsOnPage_;
    if (platform::get(answers_.back(), "resultCode") != "0" || !platform::has(answers_.back(), "encrypt"))
      return std::nullopt;
    // The loading overlay leaves: the page's own work after the answer, counted in the call's CPU.
    platform::dispatch::runFor(platform::dispatch::seconds(0.6));
    return t;
  }

  std::shared_ptr<ui::ViewController> host_;
  std::shared_ptr<ui::Window> window_;
  std::vector<Value> answers_;
  int tapsOnPage_ = 0;
};

// One measured row, as printed and written to the JSON file.
struct Record {
  std::string carrier, operation;
  double median = 0, p90 = 0, floorMedian = 0, floorP90 = 0, curlMedian = 0;
  double cpu = 0, floorCpu = 0, contextSwitches = 0, floorContextSwitches = 0, threads = 0;
};

Record recordOf(const std::string& carrier, const Row& row, const RowResult& r) {
  Record rec{carrier, row.operation};
  rec.median = median(r.framework);
  rec.p90 = p90(r.framework);
  rec.floorMedian = median(r.floor);
  rec.floorP90 = p90(r.floor);
  rec.curlMedian = median(r.curl);
  const double n = std::max(1, r.frameworkCalls), fn = std::max(1, r.floorCalls);
  rec.cpu = r.frameworkCost.cpuMs / n;
  rec.floorCpu = r.floorCost.cpuMs / fn;
  rec.contextSwitches = static_cast<double>(r.frameworkCost.contextSwitches) / n;
  rec.floorContextSwitches = static_cast<double>(r.floorCost.contextSwitches) / fn;
  rec.threads = static_cast<double>(r.frameworkCost.threadsCreated) / n;
  return rec;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

void printRecord(const Record& r) {
  std::printf("%-9s %-9s %7.2f %7.2f %7.2f %7.2f %6.2f | %6.2f %6.2f %6.2f | %6.1f %6.1f %6.2f | %7.2f\n",
              r.carrier.c_str(), r.operation.c_str(), r.median, r.p90, r.floorMedian, r.floorP90,
              ratio(r.median, r.floorMedian), r.cpu, r.floorCpu, ratio(r.cpu, r.floorCpu), r.contextSwitches,
              r.floorContextSwitches, r.threads, r.curlMedian);
}

bool writeJson(const std::string& path, const std::vector<Record>& records) {
  Value list = Value::array();
  for (const auto& r : records) {
    list.push_back(Value{{"carrier", r.carrier},
                         {"operation", r.operation},
                         {"median_ms", round3(r.median)},
                         {"p90_ms", round3(r.p90)},
                         {"floor_median_ms", round3(r.floorMedian)},
                         {"ratio", round3(ratio(r.median, r.floorMedian))},
                         {"cpu_ms", round3(r.cpu)},
                         {"floor_cpu_ms", round3(r.floorCpu)},
                         {"cpu_ratio", round3(ratio(r.cpu, r.floorCpu))},
                         {"context_switches", round3(r.contextSwitches)},
                         {"threads_created", round3(r.threads)}});
  }
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const std::string text = platform::json::writePretty(list) + "\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// `calls` pre-logins back to back: time, threads and memory after the first 100 and after all of them.
bool endurance(const std::string& carrier, const Run& run, int calls) {
  std::vector<double> walls;
  int threads100 = 0;
  double rss100 = 0;
  const Counters start = Counters::now();
  for (int i = 0; i < calls; ++i) {
    auto t = run();
    if (!t) {
      std::fprintf(stderr, "%s: call %d of %d failed\n", carrier.c_str(), i + 1, calls);
      return false;
    }
    walls.push_back(*t);
    if (i + 1 == std::min(100, calls)) {
      settle();
      threads100 = bench::liveThreads();
      rss100 = bench::residentMb();
    }
  }
  settle();
  const Counters cost = Counters::now() - start;
  const auto first = std::vector<double>(walls.begin(), walls.begin() + std::min<std::size_t>(100, walls.size()));
  const auto last = std::vector<double>(walls.end() - std::min<std::size_t>(100, walls.size()), walls.end());
  std::printf("%-9s %5d calls: median %6.2f ms (first 100) %6.2f ms (last 100); threads %3d -> %3d; RSS %5.1f -> %5.1f MB;"
              " %.2f threads made and %.1f context switches per call\n",
              carrier.c_str(), calls, median(first), median(last), threads100, bench::liveThreads(), rss100,
              bench::residentMb(), static_cast<double>(cost.threadsCreated) / calls,
              static_cast<double>(cost.contextSwitches) / calls);
  return true;
}

// The parameter text and the token bundle, each beside its RSA operation alone (the same key, the same
// plain-text length, the key already parsed).
double cpuPerCall(int calls, const std::function<void()>& body) {
  body();
  const double start = processCpuMs();
  for (int i = 0; i < calls; ++i) body();
  return (processCpuMs() - start) / calls;
}

void measureCpu() {
  constexpr int kCalls = 200;
  std::string wrapped;
  auto paramText = [&] {
    razotel::VexorParasWrapperBridge::pspams("bench-app", "bench-secret", "wzb", "", "2", "0",
                                             [&](const std::string& w, const std::string&) { wrapped = w; });
  };
  const double params = cpuPerCall(kCalls, paramText);
  auto gatewayKey = platform::security::RsaPublicKey::fromPem(platform::settings::string("razotel_gateway_public_key"));
  const std::size_t wrappedBytes = wrapped.size() / 2;  // hex
  const std::size_t blocks = gatewayKey ? std::max<std::size_t>(1, wrappedBytes / gatewayKey->sizeInBytes()) : 1;
  const std::string keyPlain(16 * blocks, 'k');
  const double paramsRsa = gatewayKey ? cpuPerCall(kCalls, [&] { gatewayKey->encrypt(std::string_view(keyPlain)); }) : 0;

  std::optional<std::string> bundle;
  const double bundleCpu = cpuPerCall(kCalls, [&] {
    bundle = tessel::ToolMethod::getloginTokenEncryptType("RZ", "V1.2.7", std::string("A1B2C3D4E5F60718293A4B5C6D7E8F90"),
                                                          std::string("gw-auth-0123456789abcdef"));
  });
  auto backendKey = platform::security::RsaPublicKey::fromPem(platform::settings::string("tessel_backend_public_key"));
  const std::size_t cipherBytes = bundle ? platform::crypto::base64Decode(*bundle).value_or(platform::Bytes{}).size() : 0;
  const std::size_t bundleBlocks = backendKey ? cipherBytes / backendKey->sizeInBytes() : 0;
  const std::string bundlePlain(bundleBlocks * (backendKey ? backendKey->sizeInBytes() - 11 : 0), 'b');
  const double bundleRsa =
      backendKey ? cpuPerCall(kCalls, [&] { backendKey->encrypt(std::string_view(bundlePlain)); }) : 0;

  std::printf("\nCPU per call of two steps (ms, whole process)  %8s %8s %8s\n", "total", "RSA", "beyond");
  std::printf("%-46s %8.3f %8.3f %8.3f\n", ("pre-login parameter text (" + std::to_string(blocks) + " RSA block)").c_str(),
              params, paramsRsa, params - paramsRsa);
  std::printf("%-46s %8.3f %8.3f %8.3f\n", ("token bundle (" + std::to_string(bundleBlocks) + " RSA blocks)").c_str(),
              bundleCpu, bundleRsa, bundleCpu - bundleRsa);
}

std::string loadAverage() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  char text[128] = {};
  if (f) {
    if (!std::fgets(text, sizeof text, f)) text[0] = 0;
    std::fclose(f);
  }
  std::string s = text;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread: the peers' process.
  auto peers = bench::PeerHost::fork();
  if (!peers.ok()) {
    std::fprintf(stderr, "the peers' process did not start\n");
    return 1;
  }
  std::string jsonPath, only, onlyOperation;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--json") == 0) jsonPath = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) gRuns = std::max(kBlock, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--calls") == 0) gEnduranceCalls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--carrier") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--operation") == 0) onlyOperation = argv[i + 1];  // "pre-login" or "tap"
  }
  const std::string sandbox = platform::files::makeFreshSandbox("bench-latency");
  platform::security::Keychain::shared().useDirectory("");
  int rc = 0;
  std::printf("load average at the start: %s\n", loadAverage().c_str());
  std::vector<Record> records;
  std::vector<std::pair<std::string, Run>> longRuns;
  std::vector<std::unique_ptr<CarrierBench>> benches;
  benches.push_back(std::make_unique<RazotelBench>(peers));
  benches.push_back(std::make_unique<PelunetBench>(peers));
  benches.push_back(std::make_unique<KorvanetBench>(peers));
  for (auto& b : benches) {
    if (!only.empty() && strcasecmp(only.c_str(), b->name().c_str()) != 0) continue;
    if (!b->setUp()) {
      rc = 1;
      continue;
    }
    const auto rows = b->rows();
    if (rows.size() != 2) rc = 1;
    const bench::TlsFloor floor(platform::settings::string("ca_file"));
    for (const Row& row : rows) {
      if (!onlyOperation.empty() && row.operation != onlyOperation) continue;
      const auto r = floor.ok() ? measure(row, floor) : std::nullopt;
      if (!r) {
        std::fprintf(stderr, "%s %s: a run failed\n", b->name().c_str(), row.operation.c_str());
        rc = 1;
        break;
      }
      records.push_back(recordOf(b->name(), row, *r));
    }
    if (!endurance(b->name(), b->endurance(), gEnduranceCalls)) rc = 1;
    std::printf("  %s\n", peers.summary().c_str());
    b->tearDown();
  }
  std::printf("load average at the end: %s\n\n", loadAverage().c_str());
  std::printf("blocks of %d calls, interleaved with the floor (in-process OpenSSL, the same bytes) and curl\n", kBlock);
  std::printf("%-19s %7s %7s %7s %7s %6s | %6s %6s %6s | %6s %6s %6s | %7s\n", "", "median", "p90", "floor", "fl p90",
              "ratio", "cpu", "fl cpu", "ratio", "cs", "fl cs", "thr", "curl");
  for (const auto& r : records) printRecord(r);
  std::printf("(ms; cpu: the whole process per call, user + system; cs: context switches per call; thr: threads\n"
              " made per call; curl: the curl command line's median for the first request, its process start included)\n");
  measureCpu();
  if (!jsonPath.empty() && !writeJson(jsonPath, records)) {
    std::fprintf(stderr, "could not write %s\n", jsonPath.c_str());
    rc = 1;
  }
  platform::files::removeItem(sandbox);
  return rc;
}
