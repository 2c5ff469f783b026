// The scripted HTTP/HTTPS peer the Korvanet transports are tested against: one loopback server (plain, or TLS
// with an identity of the test CA) that answers "/<name>" with the scripted answer of that name. The table
// holds every framing the socket transport must read, each also split across several writes, the redirects
// and the faults.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/kit/http_server.h"

namespace peers::korvanet {

struct ScriptedAnswer {
  std::string name;   // the path is "/" + name
  Response response;  // what the peer sends
  // What a reader must make of it.
  int status = 200;
  std::string body;
  bool complete = true;  // false: the answer is cut short (an error for the client)
};

// Every scripted answer: length-framed (also split between header and body, and inside the header), empty
// length, chunked with extensions and trailers (whole and split), empty chunked, 204, 304, 100 before 200,
// no length then close, long answers (length and many small chunks), 302 with Location, 302 without, 302 with
// "pplocation", 404, and the cut-short ones.
const std::vector<ScriptedAnswer>& scriptedAnswers();

// Faults that give no answer at all: "silent" (never answers), "close-after-header", "reset", "close-at-once".
class TransportPeer {
 public:
  // A plain peer, or a TLS one presenting `identity` (empty: the test leaf, signed by the test CA).
  explicit TransportPeer(bool tls = false, TlsIdentity identity = {}, std::string address = "127.0.0.1");
  bool ok() const { return server_->ok(); }
  HttpServer& server() { return *server_; }
  // The address of answer `name` ("http://127.0.0.1:PORT/name"); `host` replaces the address.
  std::string url(const std::string& name, const std::string& host = {}) const;

 private:
  std::unique_ptr<HttpServer> server_;
};

// A peer that never stops sending: on each connection it reads the request's header block, sends `head` once
// and then `unit` again and again, as fast as the client takes it, until the client closes or the peer stops.
// Plain TCP on 127.0.0.1. It counts what it sent, so a test can see how long the client kept reading.
class FloodPeer {
 public:
  // An endless run of interim answers: "HTTP/1.1 100 Continue" with its empty line, over and over.
  static FloodPeer interimAnswers() { return FloodPeer("", "HTTP/1.1 100 Continue\r\n\r\n"); }
  // A final answer without a length whose body never ends.
  static FloodPeer endlessBody() { return FloodPeer("HTTP/1.1 200 OK\r\n\r\n", std::string(4096, 'x')); }

  FloodPeer(std::string head, std::string unit);
  FloodPeer(FloodPeer&& other) = delete;
  ~FloodPeer();
  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/flood") const;
  // Bytes sent on all connections so far.
  std::uint64_t bytesSent() const { return sent_.load(); }
  // Connections whose client has closed (the send failed), and all connections accepted.
  std::size_t finishedConnections() const { return finished_.load(); }
  std::size_t connections() const { return accepted_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);

  std::string head_, unit_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::size_t> finished_{0}, accepted_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace peers::korvanet
