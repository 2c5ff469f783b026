// A loopback HTTP/1.1 server (plain or TLS) that tests, peers and the demo start in-process: routes by method and
// path, answers that can be scripted to fail (delay, stall, early close, reset, garbage, raw bytes), and a log of
// every request received. One accept thread and one thread per connection; everything stops in the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "peers/kit/test_certs.h"

namespace peers {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of header `name` (case-insensitive, first match), or empty.
std::string headerValue(const Headers& headers, std::string_view name);
bool hasHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method;       // "GET", "POST", ...
  std::string target;       // the request target as sent: "/path?query"
  std::string path;         // target before '?', still percent-encoded
  std::string query;        // target after '?', empty when there is none
  std::string version;      // "HTTP/1.1"
  Headers headers;          // in the order received
  std::string body;         // decoded (Content-Length or chunked)
  std::string raw;          // every byte of the request as received
  std::string peerAddress;  // "127.0.0.1", "::1", ...
  std::uint16_t peerPort = 0;
  bool tls = false;
  std::uint64_t connection = 0;  // the server's number for the connection it came on (1, 2, ...)

  std::string header(std::string_view name) const { return headerValue(headers, name); }
  bool hasHeader(std::string_view name) const { return peers::hasHeader(headers, name); }
  // The decoded value of query parameter `name` ('+' and %XX decoded), or empty.
  std::string queryParam(std::string_view name) const;
};

// What a handler answers: a normal response, or a scripted fault.
struct Response {
  enum class Framing {
    Length,   // Content-Length (added unless the handler set one)
    Chunked,  // Transfer-Encoding: chunked, the body in chunks of `chunkSize`
    Close,    // no length: the body ends when the server closes the connection
  };
  enum class Fault {
    None,              // answer normally
    Stall,             // never answer; the connection stays open until the client closes it or the server stops
    CloseBeforeAnswer, // close the connection without a byte
    CloseAfterHeader,  // send the status line and headers (with the body's length), then close
    CloseMidBody,      // send the headers and half the body, then close
    Reset,             // abort the connection (TCP RST) without answering
    Garbage,           // send `raw` (or a default run of non-HTTP bytes), then close
    Raw,               // send exactly `raw`, then keep serving unless `closeAfter`
  };

  int status = 200;
  std::string reason;  // empty: the standard text for the status
  Headers headers;
  std::string body;
  Framing framing = Framing::Length;
  std::size_t chunkSize = 16;
  Fault fault = Fault::None;
  std::string raw;
  // Fault::Raw: when set, these are sent instead of `raw`, one write each with `pieceGap` between them, so
  // that the client receives them in separate reads.
  std::vector<std::string> rawPieces;
  std::chrono::milliseconds pieceGap{30};
  std::chrono::milliseconds delay{0};  // wait this long before answering (or before the fault)
  bool closeAfter = false;             // close the connection after this answer

  Response& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  static Response text(int status, std::string body, std::string contentType = "text/plain");
  static Response json(std::string body, int status = 200);
  static Response redirect(int status, std::string location);
  static Response withFault(Fault fault, std::chrono::milliseconds delay = {});
  static Response rawBytes(std::string bytes, bool closeAfter = true);
  static Response rawInPieces(std::vector<std::string> pieces, bool closeAfter = true);
};

using Handler = std::function<Response(const Request&)>;

// What a connection does before any request is read (applies to connections accepted after it is set).
enum class ConnectionFault {
  None,
  CloseOnAccept,  // accept and close at once (with TLS: the handshake fails)
  ResetOnAccept,  // accept and abort with a TCP reset
  StallOnAccept,  // accept and never read or write (with TLS: the handshake never completes)
};

struct ServerOptions {
  std::string address = "127.0.0.1";  // "127.0.0.1", "::1", or an address of this host (198.18.x.y in a netns)
  std::uint16_t port = 0;             // 0: a free port chosen by the system
  bool tls = false;
  TlsIdentity identity;               // empty with tls: testCerts().leafIdentity()
  std::size_t maxHeaderBytes = 64 * 1024;   // request line + headers
  std::size_t maxBodyBytes = 8 * 1024 * 1024;
};

class HttpServer {
 public:
  // Starts listening at once; ok() says whether it could. The default answer to an unrouted request is 404.
  explicit HttpServer(ServerOptions options = {});
  ~HttpServer();  // stops: closes the listener and every connection, joins every thread
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  const std::string& address() const { return options_.address; }
  bool tls() const { return options_.tls; }
  // "http://127.0.0.1:PORT" or "https://[::1]:PORT"; `host` replaces the address (e.g. "localhost").
  std::string baseUrl(std::string_view host = {}) const;
  std::string url(std::string_view pathAndQuery, std::string_view host = {}) const;

  // Any thread. Routes `method` ("*": any method) + exact `path` (without query) to `handler`; a later route
  // for the same pair replaces the earlier one. Handlers run on the connection's thread.
  void route(std::string method, std::string path, Handler handler);
  // Routes every path that starts with `prefix`.
  void routePrefix(std::string method, std::string prefix, Handler handler);
  // The answer to requests no route matches.
  void setFallback(Handler handler);
  // The next `count` requests (any route) get `response` instead of their handler's answer.
  void scriptNext(Response response, std::size_t count = 1);
  void setConnectionFault(ConnectionFault fault);

  // Keeps the listener open but stops accepting (connections then wait in the backlog), and resumes.
  void pauseAccepting();
  void resumeAccepting();
  // Closes the listener: later connections are refused. Open connections go on.
  void closeListener();
  // Closes the listener and every connection, joins every thread. Idempotent.
  void stop();

  // The request log (thread-safe).
  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  // The last request, or an empty one.
  Request lastRequest() const;
  // Waits until at least `n` requests were received; false on time-out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clearRequests();
  // Connections accepted so far.
  std::size_t connectionCount() const;
  // Waits until at least `n` connections were accepted; false on time-out.
  bool waitForConnections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Connection;
  struct Route {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
  };

  void acceptLoop();
  // A connection's thread: opens it, then reads a request and writes its answer until one of them ends it.
  void serve(std::shared_ptr<Connection> conn);
  // Each of these returns whether to serve on; where it says no, it has already ended the connection.
  // The connection's scripted fault and the TLS handshake.
  bool open(Connection& conn);
  // The next request: its line and headers, then its body as its framing says.
  bool readRequest(Connection& conn, Request& req);
  bool readBody(Connection& conn, std::size_t bodyStart, Request& req, std::size_t& consumed);
  // `res` after its delay: as its framing says, or its scripted fault.
  bool writeAnswer(Connection& conn, const Request& req, const Response& res);
  bool playFault(Connection& conn, const Response& res, bool keepAlive);
  Response answer(const Request& request);
  bool waitStop(std::chrono::milliseconds d);  // true when stopped during the wait
  void reapFinished();

  ServerOptions options_;
  std::string error_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: written once on stop
  std::uint16_t port_ = 0;
  void* sslCtx_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool accepting_ = true;
  bool listenerClosed_ = false;
  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<std::pair<Response, std::size_t>> scripted_;
  ConnectionFault connectionFault_ = ConnectionFault::None;
  std::vector<Request> log_;
  std::size_t connections_ = 0;
  std::vector<std::shared_ptr<Connection>> live_;
  std::thread acceptThread_;
};

// A TCP listener on 127.0.0.1 whose accept queue is full and never drained: a connect to it gets no answer to
// its SYN and waits until the client's own time-out (a loopback stand-in for an unreachable host).
class BlackholeListener {
 public:
  BlackholeListener();
  ~BlackholeListener();
  BlackholeListener(const BlackholeListener&) = delete;
  BlackholeListener& operator=(const BlackholeListener&) = delete;
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 with nothing listening (connections are refused), found by binding and closing.
std::uint16_t closedPort();

}  // namespace peers
