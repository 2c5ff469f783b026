#include "bench/peer_host.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "peers/backend/backend_peer.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "peers/pelunet/pelunet_gateway_peer.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/device/profile.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/security/rsa.h"

namespace bench {
namespace {

using platform::Value;

bool writeLine(int fd, const Value& v) {
  std::string line = platform::json::write(v) + "\n";
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t n = ::write(fd, line.data() + at, line.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Value> readLine(int fd, std::string& buffer) {
  for (;;) {
    const auto end = buffer.find('\n');
    if (end != std::string::npos) {
      auto v = platform::json::read(std::string_view(buffer).substr(0, end));
      buffer.erase(0, end + 1);
      return v;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// One carrier's peers, the servers they run (by name), and the requests each had received at the mark.
struct Peers {
  std::unique_ptr<peers::BackendPeer> backend;
  std::unique_ptr<peers::razotel::RazotelGatewayPeer> razotel;
  std::unique_ptr<peers::pelunet::PelunetGatewayPeer> pelunet;
  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> korvanet;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> korvanetConfig;
  std::unique_ptr<peers::korvanet::KorvanetLogPeer> korvanetLog;
  std::vector<std::pair<std::string, peers::HttpServer*>> servers;
  std::vector<std::size_t> marks;
  std::string carrier;
};

Value settingsOf(const std::vector<std::string>& keys) {
  Value s = Value::object();
  for (const auto& k : keys) s[k] = platform::settings::value(k);
  return s;
}

Value fail(const std::string& what) { return Value{{"ok", false}, {"error", what}}; }

Value start(Peers& p, const std::string& carrier) {
  p = Peers{};
  p.carrier = carrier;
  auto backend = [&](peers::BackendPeer::Channel channel, const std::string& app) -> bool {
    p.backend = std::make_unique<peers::BackendPeer>();
    if (!p.backend->ok()) return false;
    p.backend->useAsBackend();
    p.backend->addApp(app, "bench-secret");
    p.backend->setChannel(std::move(channel));
    peers::trustTestCA();
    p.servers.emplace_back("backend", &p.backend->server());
    return true;
  };
  std::vector<std::string> keys = {"ca_file", "tessel_backend_host"};
  if (carrier == "razotel") {
    if (!platform::device::load("razotel")) return fail("no razotel device profile");
    peers::razotel::GatewayOptions o;
    o.appId = "bench-client";
    o.appSecret = "bench-client-secret";
    o.bundleId = platform::device::current().bundleIdentifier;
    o.freshCodes = true;
    p.razotel = std::make_unique<peers::razotel::RazotelGatewayPeer>(o);
    if (!p.razotel->ok() ||
        !backend({.operatorType = "RZ", .clientId = "bench-client", .clientSecret = "bench-client-secret"}, "bench-app"))
      return fail("the peers did not start");
    auto& s = p.razotel->server();
    platform::settings::set("razotel_prelogin_url", s.url(peers::razotel::kPreLoginPath));
    platform::settings::set("razotel_timestamp_url", s.url(peers::razotel::kTimeStampPath));
    platform::settings::set("razotel_log_upload_url", s.url(peers::razotel::kLogPath));
    keys.insert(keys.end(), {"razotel_prelogin_url", "razotel_timestamp_url", "razotel_log_upload_url"});
    p.servers.emplace_back("gateway", &s);
  } else if (carrier == "pelunet") {
    peers::pelunet::GatewayOptions o;
    o.apiKey = "bench-pj-app";
    o.key = platform::security::RsaPrivateKey::generate(1024);
    p.pelunet = std::make_unique<peers::pelunet::PelunetGatewayPeer>(o);
    if (!p.pelunet->ok() ||
        !backend({.operatorType = "PJ", .clientId = "bench-pj-app", .clientSecret = p.pelunet->publicKeyBase64()},
                 "bench-app"))
      return fail("the peers did not start");
    p.pelunet->useAsGateway();
    keys.push_back("pelunet_gateway_host");
    p.servers.emplace_back("gateway", &p.pelunet->server());
  } else if (carrier == "korvanet") {
    peers::korvanet::PeerOptions o;
    o.appid = "kv-bench-app";
    o.appkey = "kv-bench-appkey";
    p.korvanet = std::make_unique<peers::korvanet::KorvanetGatewayPeer>(o);
    p.korvanetConfig = std::make_unique<peers::korvanet::KorvanetConfigPeer>(o);
    p.korvanetLog = std::make_unique<peers::korvanet::KorvanetLogPeer>(o);
    if (!p.korvanet->ok() || !p.korvanetConfig->ok() || !p.korvanetLog->ok() ||
        !backend({.operatorType = "KV", .clientId = o.appid, .clientSecret = o.appkey}, "bench-app"))
      return fail("the peers did not start");
    platform::settings::set("korvanet_gateway_host", p.korvanet->domain());
    platform::settings::set("korvanet_config_host", p.korvanetConfig->domain());
    platform::settings::set("korvanet_log_host", p.korvanetLog->domain());
    platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);
    keys.insert(keys.end(),
                {"korvanet_gateway_host", "korvanet_config_host", "korvanet_log_host", "korvanet_rsa_public_cert_hex"});
    p.servers.emplace_back("gateway", &p.korvanet->server());
    p.servers.emplace_back("config", &p.korvanetConfig->server());
    p.servers.emplace_back("log", &p.korvanetLog->server());
  } else {
    return fail("no such carrier: " + carrier);
  }
  p.marks.assign(p.servers.size(), 0);
  return Value{{"ok", true}, {"settings", settingsOf(keys)}};
}

// Requests a call sends after its answer: statistics to the backend, the Razotel log upload, the Korvanet
// usage report.
bool afterAnswer(const std::string& server, const std::string& path) {
  return server == "backend" || server == "log" || path == peers::razotel::kLogPath;
}

Value since(Peers& p) {
  Value list = Value::array();
  for (std::size_t i = 0; i < p.servers.size(); ++i) {
    const auto& [name, server] = p.servers[i];
    const auto requests = server->requests();
    for (std::size_t k = p.marks[i]; k < requests.size(); ++k) {
      const auto& r = requests[k];
      list.push_back(Value{{"server", name},
                           {"path", r.path},
                           {"address", server->address()},
                           {"port", server->port()},
                           {"raw", platform::base64Encode(std::string_view(r.raw))},
                           {"afterAnswer", afterAnswer(name, r.path)}});
    }
  }
  return Value{{"ok", true}, {"requests", list}};
}

std::string summary(const Peers& p) {
  std::string text = p.carrier + " peers:";
  for (const auto& [name, server] : p.servers) {
    text += " " + name + " " + std::to_string(server->requestCount()) + " requests on " +
            std::to_string(server->connectionCount()) + " connections;";
  }
  return text;
}

// The peers' process: answers commands until the bench closes its end.
[[noreturn]] void serve(int fd) {
  Peers peers;
  std::string buffer;
  while (auto command = readLine(fd, buffer)) {
    const std::string op = platform::stringOf(platform::get(*command, "op"));
    Value reply;
    if (op == "start") {
      reply = start(peers, platform::stringOf(platform::get(*command, "carrier")));
    } else if (op == "mark") {
      for (std::size_t i = 0; i < peers.servers.size(); ++i) peers.marks[i] = peers.servers[i].second->requestCount();
      reply = Value{{"ok", true}};
    } else if (op == "since") {
      reply = since(peers);
    } else if (op == "count") {
      std::size_t n = 0;
      for (const auto& s : peers.servers) n += s.second->requestCount();
      reply = Value{{"ok", true}, {"count", n}};
    } else if (op == "summary") {
      reply = Value{{"ok", true}, {"text", summary(peers)}};
    } else {
      break;
    }
    if (!writeLine(fd, reply)) break;
  }
  peers = Peers{};
  std::exit(0);  // the test certificates' directory goes with the process's exit handlers
}

}  // namespace

PeerHost PeerHost::fork() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return PeerHost(-1, -1);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return PeerHost(-1, -1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    serve(fds[1]);
  }
  ::close(fds[1]);
  return PeerHost(fds[0], pid);
}

PeerHost::PeerHost(PeerHost&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), pid_(std::exchange(o.pid_, -1)), buffer_(std::move(o.buffer_)) {}

PeerHost::~PeerHost() {
  if (fd_ >= 0) {
    writeLine(fd_, Value{{"op", "quit"}});
    ::close(fd_);
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

Value PeerHost::call(const Value& command) {
  if (fd_ < 0 || !writeLine(fd_, command)) return fail("the peers' process is gone");
  auto reply = readLine(fd_, buffer_);
  return reply ? *reply : fail("the peers' process did not answer");
}

Value PeerHost::start(const std::string& carrier) { return call(Value{{"op", "start"}, {"carrier", carrier}}); }

void PeerHost::mark() { call(Value{{"op", "mark"}}); }

std::vector<SeenRequest> PeerHost::since() {
  std::vector<SeenRequest> out;
  const Value reply = call(Value{{"op", "since"}});
  const Value& list = platform::get(reply, "requests");
  if (!list.is_array()) return out;
  for (const auto& r : list) {
    SeenRequest s;
    s.server = platform::stringOf(platform::get(r, "server"));
    s.path = platform::stringOf(platform::get(r, "path"));
    s.address = platform::stringOf(platform::get(r, "address"));
    s.port = static_cast<int>(platform::integerOf(platform::get(r, "port")).value_or(0));
    const auto raw = platform::base64Decode(platform::stringOf(platform::get(r, "raw")));
    if (raw) s.raw.assign(raw->begin(), raw->end());
    s.afterAnswer = platform::get(r, "afterAnswer").is_boolean() && platform::get(r, "afterAnswer").get<bool>();
    out.push_back(std::move(s));
  }
  return out;
}

std::string PeerHost::summary() { return platform::stringOf(platform::get(call(Value{{"op", "summary"}}), "text")); }

std::size_t PeerHost::requestCount() {
  return static_cast<std::size_t>(platform::integerOf(platform::get(call(Value{{"op", "count"}}), "count")).value_or(0));
}

}  // namespace bench
