// End-to-end latency on loopback, against an honest floor: for each carrier's road, the framework's
// pre-login (host call to host completion) and the login tap that fetches a fresh token (tap to
// completion, bundle included), each interleaved in the same run with the `curl` command line making the
// same TLS request, with the same CA file, to the same peer, on one fresh connection per run (process start
// included: that is what an independent client costs). A bare URL-session client making the same request
// is shown beside them. Then the CPU per call of the parameter text and of the token bundle, beside the
// CPU of their RSA operations alone.
//
// Each carrier is one CarrierBench: it starts its peers, puts the device on its road and hands back its
// rows. A carrier's bench is added to carrierBenches() below.
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/backend/backend_peer.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/crypto/crypto.h"
#include "platform/device/profile.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/net/reachability.h"
#include "platform/net/url_session.h"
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
using platform::Value;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 40;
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

// One run of something measured: its wall time in ms, nothing when it failed.
using Run = std::function<std::optional<double>()>;

// The `curl` command line sending one request: its own process, its own fresh TLS connection, the CA file
// the framework trusts. Wall time from spawn to exit; `curlTotal` gets curl's own time_total (the exchange
// without its process start).
class CurlFloor {
 public:
  CurlFloor(platform::net::URLRequest request, std::string caFile) : request_(std::move(request)) {
    args_ = {"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "--cacert", std::move(caFile),
             "-X", request_.method, "--max-time", "8"};
    for (const auto& [name, value] : request_.headers) {
      args_.push_back("-H");
      args_.push_back(name + ": " + value);
    }
    const std::string body(request_.body.begin(), request_.body.end());
    if (!body.empty()) {
      args_.push_back("--data-binary");
      args_.push_back(body);
    } else if (request_.method == "POST") {
      args_.push_back("-H");
      args_.push_back("Content-Length: 0");
    }
    args_.push_back(request_.url);
  }

  std::optional<double> operator()(double* curlTotal) const {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.rfind("200 ", 0) != 0) return std::nullopt;
    if (curlTotal) *curlTotal = std::stod(text.substr(4)) * 1000.0;
    return wall;
  }

 private:
  platform::net::URLRequest request_;
  std::vector<std::string> args_;
};

// A bare URL-session client: a fresh session (so a fresh TLS connection) sending `request` once.
std::optional<double> bareSession(const platform::net::URLRequest& request) {
  const auto start = Clock::now();
  auto session = platform::net::URLSession::make();
  bool done = false, ok = false;
  session
      ->dataTask(request,
                 [&](platform::Bytes body, platform::net::ResponsePtr response, std::optional<platform::Error> error) {
                   platform::dispatch::mainQueue().async([&, good = !error && response && response->statusCode == 200 &&
                                                                     !body.empty()] {
                     ok = good;
                     done = true;
                   });
                 })
      ->resume();
  if (!await([&] { return done; }) || !ok) return std::nullopt;
  const double t = ms(Clock::now() - start);
  session->finishTasksAndInvalidate();
  return t;
}

// One row of the table: a framework operation and the same request on the wire by the floor clients.
struct Row {
  std::string name;
  Run framework;
  std::shared_ptr<CurlFloor> curl;
  platform::net::URLRequest request;  // for the bare URL-session client
  int runs = kRuns;
};

struct RowResult {
  std::vector<double> framework, curl, curlTotal, bare;
};

// Runs every row `row.runs` times, the framework, curl and the bare client interleaved (their order rotating),
// so that none gains from another's warm caches or loses to a busy moment of the machine.
std::optional<RowResult> measure(const Row& row) {
  RowResult r;
  for (int i = 0; i < row.runs; ++i) {
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0: {
          auto t = row.framework();
          if (!t) return std::nullopt;
          r.framework.push_back(*t);
          break;
        }
        case 1: {
          double total = 0;
          auto t = (*row.curl)(&total);
          if (!t) return std::nullopt;
          r.curl.push_back(*t);
          r.curlTotal.push_back(total);
          break;
        }
        case 2: {
          auto t = bareSession(row.request);
          if (!t) return std::nullopt;
          r.bare.push_back(*t);
          break;
        }
      }
    }
  }
  return r;
}

// The request a peer logged, as the floor clients send it again to `url`.
platform::net::URLRequest replayOf(const std::string& url, const peers::Request& log) {
  platform::net::URLRequest request;
  request.url = url;
  request.method = log.method;
  for (const auto& [name, value] : log.headers) {
    if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding") request.headers.emplace_back(name, value);
  }
  request.setBody(log.body);
  request.timeoutInterval = 8;
  return request;
}

// One carrier's road on the loopback peers.
class CarrierBench {
 public:
  virtual ~CarrierBench() = default;
  virtual std::string name() const = 0;
  // Starts the peers and runs init; false (with a message) when that fails.
  virtual bool setUp() = 0;
  // The rows, measured in order (a row may depend on the state the one before left, e.g. an open page).
  virtual std::vector<Row> rows() = 0;
  virtual void tearDown() {}

 protected:
  // The two rows every carrier measures, both beside the same floor request (replay()).
  std::vector<Row> loginRows(Run preLogin, Run tap, int runs = kRuns) const {
    return {{"pre-login (host call -> answer)", std::move(preLogin), curl_, request_, runs},
            {"tap, fresh token (tap -> answer)", std::move(tap), curl_, request_, runs}};
  }

  // One pre-login through the facade, host call to answer.
  static std::optional<double> timedPreLogin() {
    std::optional<Value> a;
    const auto start = Clock::now();
    tessel::TesselLoginManage::instance().preLogin(8, [&](const Value& v) { a = v; });
    if (!await([&] { return a.has_value(); }) || platform::get(*a, "resultCode") != "0") return std::nullopt;
    return ms(Clock::now() - start);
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

  // The backend peer, knowing the bench app and answering `channel`, and trust in the peers' test CA. False
  // when the peer did not start.
  bool startBackend(const peers::BackendPeer::Channel& channel) {
    backend_ = std::make_unique<peers::BackendPeer>();
    if (!backend_->ok()) return false;
    backend_->useAsBackend();
    backend_->addApp("bench-app", "bench-secret");
    backend_->setChannel(channel);
    peers::trustTestCA();
    return true;
  }

  // The facade's init with the bench app: true when it answered "200".
  static bool init() {
    std::optional<Value> answer;
    tessel::TesselLoginManage::instance().initLogin("bench-app", "bench-secret", [&](const Value& v) { answer = v; });
    return await([&] { return answer.has_value(); }) && platform::get(*answer, "code") == "200";
  }

  // The floor clients send `seen`, the request a gateway logged, again to `url`.
  void replay(const std::string& url, const peers::Request& seen) {
    request_ = replayOf(url, seen);
    curl_ = std::make_shared<CurlFloor>(request_, platform::settings::string("ca_file"));
  }

  // Says which step failed; false.
  bool say(const char* what) const {
    std::fprintf(stderr, "%s bench: %s failed\n", name().c_str(), what);
    return false;
  }

  std::shared_ptr<platform::net::FakeInterfaces> interfaces_;
  std::shared_ptr<platform::net::FakeReachability> reachability_;
  std::unique_ptr<peers::BackendPeer> backend_;
  platform::net::URLRequest request_;
  std::shared_ptr<CurlFloor> curl_;
};

// Taps on the aggregator's pop-up page, each fetching a fresh token. The first call opens the page and
// ticks the box; its first tap (the stored answer) is not measured.
class PopupTaps {
 public:
  std::optional<double> operator()() {
    if (!page_) {
      host_ = std::make_shared<ui::ViewController>();
      window_ = ui::testing::showInWindow(host_);
      auto config = std::make_shared<tessel::ClickLogConfig>();
      config->logIsPopup = true;
      tessel::TesselLoginManage::instance().loginToken(host_, config, 8,
                                                       [this](const Value& v) { answers_.push_back(v); });
      platform::dispatch::runFor(platform::dispatch::seconds(0.5));
      page_ = std::dynamic_pointer_cast<tessel::PopupController>(host_->presentedViewController());
      if (!page_) return std::nullopt;
      ui::testing::tap(*page_->checkBtn);
      if (!tapOnce()) return std::nullopt;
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
    if (platform::get(answers_.back(), "resultCode") != "0" || !platform::has(answers_.back(), "encrypt"))
      return std::nullopt;
    return ms(Clock::now() - start);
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
  std::string name() const override { return "Razotel"; }

  bool setUp() override {
    if (!platform::device::load("razotel")) return say("no razotel device profile");
    standInNetwork(false, "240e:0400:0:1::2");

    peers::razotel::GatewayOptions gatewayOptions;
    gatewayOptions.appId = "bench-client";
    gatewayOptions.appSecret = "bench-client-secret";
    gatewayOptions.bundleId = platform::device::current().bundleIdentifier;
    gatewayOptions.freshCodes = true;
    gateway_ = std::make_unique<peers::razotel::RazotelGatewayPeer>(gatewayOptions);
    if (!gateway_->ok() ||
        !startBackend({.operatorType = "RZ", .clientId = "bench-client", .clientSecret = "bench-client-secret"})) {
      return say("the peers did not start");
    }
    platform::settings::set("razotel_prelogin_url", gateway_->server().url(peers::razotel::kPreLoginPath));
    platform::settings::set("razotel_timestamp_url", gateway_->server().url(peers::razotel::kTimeStampPath));
    platform::settings::set("razotel_log_upload_url", gateway_->server().url(peers::razotel::kLogPath));

    if (!init()) return say("init");
    for (int i = 0; i < kWarmUp; ++i) {
      if (!timedPreLogin()) return say("warm-up pre-login");
    }
    // The request the framework sent, replayed by the floor clients.
    const auto seen = gateway_->preLogins();
    if (seen.empty()) return say("no pre-login request seen");
    replay(gateway_->baseUrl() + seen.back().request.target, seen.back().request);
    return true;
  }

  std::vector<Row> rows() override { return loginRows(timedPreLogin, [this] { return taps_(); }); }

  void tearDown() override {
    taps_.close();
    // Both sides open one TLS connection per request: count the connections the gateway saw.
    std::size_t requests = 0;
    std::vector<std::uint64_t> connections;
    for (const auto& r : gateway_->server().requests()) {
      if (r.path != peers::razotel::kPreLoginPath) continue;
      ++requests;
      if (std::find(connections.begin(), connections.end(), r.connection) == connections.end())
        connections.push_back(r.connection);
    }
    std::printf("Razotel gateway: %zu pre-login requests on %zu TLS connections\n", requests, connections.size());
    restoreNetwork();
  }

 private:
  std::unique_ptr<peers::razotel::RazotelGatewayPeer> gateway_;
  PopupTaps taps_;
};

// Pelunet: pre-login over the client's socket bound to the cellular interface, and the tap of the pop-up page
// that logs in afresh each time. Fewer runs: the client admits 50 gateway requests per ten minutes.
class PelunetBench : public CarrierBench {
 public:
  std::string name() const override { return "Pelunet"; }

  bool setUp() override {
    if (!platform::device::load("pelunet")) return say("no pelunet device profile");
    standInNetwork(true, "");

    peers::pelunet::GatewayOptions gatewayOptions;
    gatewayOptions.apiKey = "bench-pj-app";
    gatewayOptions.key = platform::security::RsaPrivateKey::generate(1024);
    gateway_ = std::make_unique<peers::pelunet::PelunetGatewayPeer>(gatewayOptions);
    if (!gateway_->ok() ||
        !startBackend({.operatorType = "PJ", .clientId = "bench-pj-app", .clientSecret = gateway_->publicKeyBase64()})) {
      return say("the peers did not start");
    }
    gateway_->useAsGateway();

    if (!init()) return say("init");
    for (int i = 0; i < kPelunetWarmUp; ++i) {
      if (!timedPreLogin()) return say("warm-up pre-login");
    }
    // The gateway request the framework sent, replayed by the floor clients.
    const auto seen = gateway_->requests();
    if (seen.empty()) return say("no gateway request seen");
    replay(gateway_->baseUrl() + seen.back().request.target, seen.back().request);
    return true;
  }

  std::vector<Row> rows() override { return loginRows(timedPreLogin, [this] { return taps_(); }, kPelunetRuns); }

  void tearDown() override {
    taps_.close();
    std::printf("Pelunet gateway: %zu requests\n", gateway_->requestCount());
    restoreNetwork();
  }

 private:
  // 2 warm-up pre-logins and 20 of each row (the first tap's stored answer sends nothing): 42 of the 50.
  static constexpr int kPelunetWarmUp = 2;
  static constexpr int kPelunetRuns = 20;

  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> gateway_;
  PopupTaps taps_;
};

// Korvanet: the pre-login's number fetch over the socket bound to the cellular interface (the cached scrip
// cleared before each run, so every run reaches the gateway), and the tap of the client's own full-screen page
// (the privacy box ticked), each ending in a token. A page takes five taps; the bench opens a new one then.
class KorvanetBench : public CarrierBench {
 public:
  std::string name() const override { return "Korvanet"; }

  bool setUp() override {
    if (!platform::device::load("korvanet")) return say("no korvanet device profile");
    standInNetwork(true, "2409:8a00:0:1::2");

    peers::korvanet::PeerOptions options;
    options.appid = "kv-bench-app";
    options.appkey = "kv-bench-appkey";
    gateway_ = std::make_unique<peers::korvanet::KorvanetGatewayPeer>(options);
    config_ = std::make_unique<peers::korvanet::KorvanetConfigPeer>(options);
    log_ = std::make_unique<peers::korvanet::KorvanetLogPeer>(options);
    if (!gateway_->ok() || !config_->ok() || !log_->ok() ||
        !startBackend({.operatorType = "KV", .clientId = options.appid, .clientSecret = options.appkey})) {
      return say("the peers did not start");
    }
    platform::settings::set("korvanet_gateway_host", gateway_->domain());
    platform::settings::set("korvanet_config_host", config_->domain());
    platform::settings::set("korvanet_log_host", log_->domain());
    platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);

    if (!init()) return say("init");
    tessel::TesselLoginManage::instance().setPrintLoggerEnable(false);
    for (int i = 0; i < kWarmUp; ++i) {
      if (!preLogin()) return say("warm-up pre-login");
    }
    // The number fetch the framework sent, replayed by the floor clients.
    const auto seen = gateway_->seen();
    if (seen.empty()) return say("no number fetch seen");
    replay(gateway_->server().url(seen.back().request.target), seen.back().request);
    return true;
  }

  std::vector<Row> rows() override { return loginRows([this] { return preLogin(); }, [this] { return tap(); }); }

  void tearDown() override {
    tessel::TesselLoginManage::instance().closeAuthViewController();
    platform::dispatch::runFor(platform::dispatch::seconds(0.5));
    std::printf("Korvanet gateway: %zu requests, log collector: %zu usage reports\n", gateway_->seenCount(),
                log_->reports());
    restoreNetwork();
  }

 private:

  std::optional<double> preLogin() {
    auto& facade = tessel::TesselLoginManage::instance();
    facade.clearLoginCache();  // not timed: every run fetches the number
    return timedPreLogin();
  }

  // Opens a page when there is none or the one up has taken its five taps (not timed), then one tap.
  std::optional<double> tap() {
    auto& facade = tessel::TesselLoginManage::instance();
    if (!host_) {
      host_ = std::make_shared<ui::ViewController>();
      window_ = ui::testing::showInWindow(host_);
    }
    if (tapsOnPage_ == 0 || tapsOnPage_ >= 5) {
      if (tapsOnPage_ >= 5) {
        facade.closeAuthViewController();
        platform::dispatch::runFor(platform::dispatch::seconds(0.5));
      }
      auto config = std::make_shared<tessel::ClickLogConfig>();
      config->checkedStatus = true;
      facade.loginToken(host_, config, 8, [this](const Value& v) { answers_.push_back(v); });
      if (!await([&] { return korvanet::KQFSDKLogin::shareLogin().authVC() != nullptr; })) return std::nullopt;
      platform::dispatch::runFor(platform::dispatch::seconds(0.5));
      tapsOnPage_ = 0;
    }
    auto page = korvanet::KQFSDKLogin::shareLogin().authVC();
    if (!page) return std::nullopt;
    const std::size_t before = answers_.size();
    const auto start = Clock::now();
    ui::testing::tap(*page->authView()->loginButton());
    if (!await([&] { return answers_.size() > before; })) return std::nullopt;
    const double t = ms(Clock::now() - start);
    ++tapsOnPage_;
    if (platform::get(answers_.back(), "resultCode") != "0" || !platform::has(answers_.back(), "encrypt"))
      return std::nullopt;
    platform::dispatch::runFor(platform::dispatch::seconds(0.6));  // the loading overlay leaves (not timed)
    return t;
  }

  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway_;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config_;
  std::unique_ptr<peers::korvanet::KorvanetLogPeer> log_;
  std::shared_ptr<ui::ViewController> host_;
  std::shared_ptr<ui::Window> window_;
  std::vector<Value> answers_;
  int tapsOnPage_ = 0;
};

std::vector<std::unique_ptr<CarrierBench>> carrierBenches() {
  std::vector<std::unique_ptr<CarrierBench>> benches;
  benches.push_back(std::make_unique<RazotelBench>());
  benches.push_back(std::make_unique<PelunetBench>());
  benches.push_back(std::make_unique<KorvanetBench>());
  return benches;
}

// CPU time of the whole process (every thread) in ms.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU per call of `body`, over `calls` calls after one warm-up call.
double cpuPerCall(int calls, const std::function<void()>& body) {
  body();
  const double start = processCpuMs();
  for (int i = 0; i < calls; ++i) body();
  return (processCpuMs() - start) / calls;
}

void printCpu(const char* name, double total, double rsa) {
  std::printf("%-36s %8.3f %8.3f %8.3f %s\n", name, total, rsa, total - rsa, total - rsa <= 0.3 ? "" : "(over 0.3)");
}

// The parameter text and the token bundle, each beside its RSA operation alone (the same key, the same
// plain-text length, the key already parsed).
void measureCpu() {
  constexpr int kCalls = 200;
  std::string wrapped;
  auto paramText = [&] {
    razotel::VexorParasWrapperBridge::pspams("bench-app", "bench-secret", "wzb", "", "2", "0",
                                             [&](const std::string& w, const std::string&) { wrapped = w; });
  };
  const double params = cpuPerCall(kCalls, paramText);
  // The parameter text's RSA operation wraps its random key: one block under the gateway's key.
  auto gatewayKey = platform::security::RsaPublicKey::fromPem(platform::settings::string("razotel_gateway_public_key"));
  const std::size_t wrappedBytes = wrapped.size() / 2;  // hex
  const std::size_t blocks = gatewayKey ? std::max<std::size_t>(1, wrappedBytes / gatewayKey->sizeInBytes()) : 1;
  const std::string keyPlain(16 * blocks, 'k');
  const double paramsRsa = gatewayKey ? cpuPerCall(kCalls, [&] { gatewayKey->encrypt(std::string_view(keyPlain)); }) : 0;

  std::optional<std::string> bundle;
  auto bundleCall = [&] {
    bundle = tessel::ToolMethod::getloginTokenEncryptType("RZ", "V1.2.7", std::string("A1B2C3D4E5F60718293A4B5C6D7E8F90"),
                                                          std::string("gw-auth-0123456789abcdef"));
  };
  const double bundleCpu = cpuPerCall(kCalls, bundleCall);
  auto backendKey = platform::security::RsaPublicKey::fromPem(platform::settings::string("tessel_backend_public_key"));
  const std::size_t cipherBytes = bundle ? platform::crypto::base64Decode(*bundle).value_or(platform::Bytes{}).size() : 0;
  const std::size_t bundleBlocks = backendKey ? cipherBytes / backendKey->sizeInBytes() : 0;
  const std::string bundlePlain(bundleBlocks * (backendKey ? backendKey->sizeInBytes() - 11 : 0), 'b');
  const double bundleRsa =
      backendKey ? cpuPerCall(kCalls, [&] { backendKey->encrypt(std::string_view(bundlePlain)); }) : 0;

  std::printf("\nCPU per call (ms, whole process)     %8s %8s %8s\n", "total", "RSA", "beyond");
  printCpu(("pre-login parameter text (" + std::to_string(blocks) + " RSA block)").c_str(), params, paramsRsa);
  printCpu(("token bundle (" + std::to_string(bundleBlocks) + " RSA blocks)").c_str(), bundleCpu, bundleRsa);
}

}  // namespace

int main() {
  const std::string sandbox = platform::files::makeFreshSandbox("bench-latency");
  platform::security::Keychain::shared().useDirectory("");
  int rc = 0;
  std::printf("runs: %d of each, interleaved: the framework; the curl command line (its own process and TLS connection,\n"
              "the same request, CA file and peer: the floor); a bare URL session (fresh session and connection)\n\n",
              kRuns);
  std::printf("%-42s %9s %9s %9s %9s %7s %9s %9s\n", "", "median ms", "p90 ms", "curl med", "curl p90", "ratio",
              "curl exch", "bare med");
  for (auto& bench : carrierBenches()) {
    if (!bench->setUp()) {
      rc = 1;
      continue;
    }
    for (const Row& row : bench->rows()) {
      const auto r = measure(row);
      if (!r) {
        std::fprintf(stderr, "%s %s: a run failed\n", bench->name().c_str(), row.name.c_str());
        rc = 1;
        break;
      }
      const double f = median(r->framework), c = median(r->curl);
      std::printf("%-42s %9.2f %9.2f %9.2f %9.2f %7.2f %9.2f %9.2f\n", (bench->name() + " " + row.name).c_str(), f,
                  p90(r->framework), c, p90(r->curl), f / c, median(r->curlTotal), median(r->bare));
    }
    bench->tearDown();
  }
  std::printf("(ratio: the framework's median over curl's; curl exch: curl's own time_total, without its process start)\n");
  measureCpu();
  std::error_code ec;
  platform::files::removeItem(sandbox);
  return rc;
}
