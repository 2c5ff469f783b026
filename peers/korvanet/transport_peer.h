// The scripted HTTP/HTTPS peer the Korvanet transports are tested against: one loopback server (plain, or TLS
// with an identity of the test CA) that answers "/<name>" with the scripted answer of that name. The table
// holds every framing the socket transport must read, each also split across several writes, the redirects
// and the faults.
#pragma once

#include <memory>
#include <string>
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

}  // namespace peers::korvanet
