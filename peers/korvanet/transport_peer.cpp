#include "peers/korvanet/transport_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/kit/connections.h"

namespace peers::korvanet {

namespace {

constexpr const char* kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// The second chunk's six bytes include the leading space of " world", so the two chunks join to
// "hello world". The extensions after the sizes and the trailer after the zero chunk must not
// reach the body.
constexpr const char* kChunkedBody = "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nX-Checksum: 1\r\n\r\n";

ScriptedAnswer answer(std::string name, Response response, int status, std::string body, bool complete = true) {
  return ScriptedAnswer{std::move(name), std::move(response), status, std::move(body), complete};
}

}  // namespace

const std::vector<ScriptedAnswer>& scriptedAnswers() {
  static const std::vector<ScriptedAnswer> table = [] {
    std::vector<ScriptedAnswer> t;
    t.push_back(answer("length", Response::text(200, "{\"resultCode\":\"103000\"}", "application/json"), 200,
                       "{\"resultCode\":\"103000\"}"));
    // The cuts fall inside a header name, between header and body, and in the middle of the ten
    // body bytes.
    t.push_back(answer("length-split",
                       Response::rawInPieces({"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 10\r\n\r\n", "01234", "56789"}),
                       200, "0123456789"));
    t.push_back(answer("length-empty", Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false),
                       200, ""));
    t.push_back(answer("chunked", Response::rawBytes(std::string(kChunkedHead) + kChunkedBody, false), 200,
                       "hello world"));
    // The cuts fall inside a header name, a chunk extension and the chunk data, between the CR and
    // LF after the zero size, and before the final blank line.
    t.push_back(answer("chunked-split",
                       Response::rawInPieces({"HTTP/1.1 200 OK\r\nTransfer-", "Encoding: chunked\r\n\r\n5;na",
                                              "me=value\r\nhel", "lo\r\n6 ; x\r\n world\r\n0\r", "\nX-Checksum: 1\r\n",
                                              "\r\n"},
                                             false),
                       200, "hello world"));
    t.push_back(answer("chunked-empty", Response::rawBytes(std::string(kChunkedHead) + "0\r\n\r\n", false), 200, ""));
    t.push_back(answer("no-content", Response::rawBytes("HTTP/1.1 204 No Content\r\n\r\n", false), 204, ""));
    // A 304 has no body whatever its Content-Length says; a reader that trusted the 7 would wait
    // for bytes that never come.
    t.push_back(answer("not-modified", Response::rawBytes("HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", false),
                       304, ""));
    // The interim 100 arrives in the same write as the real answer, so a reader must drop it and
    // parse on from the bytes it already holds.
    t.push_back(answer("continue-then-ok",
                       Response::rawBytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false),
                       200, "ok"));
    t.push_back(answer("until-close", Response::rawInPieces({"HTTP/1.1 200 OK\r\n\r\nfirst ", "second"}, true), 200,
                       "first second"));
    t.push_back(answer("redirect", Response::redirect(302, "https://gw.other.test/next"), 302, ""));
    t.push_back(answer("redirect-no-location", Response::rawBytes("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false),
                       302, ""));
    t.push_back(answer("redirect-pplocation",
                       Response::rawBytes("HTTP/1.1 302 Found\r\npplocation: https://gw.other.test/pp\r\n"
                                          "Content-Length: 0\r\n\r\n",
                                          false),
                       302, ""));
    // Long answers: hundreds of reads of one exchange (length), thousands of small chunks (chunked).
    std::string large(512 * 1024, 'k');
    // A changing letter at each 61st byte (index 0 is 'a', index 61 is 'j') breaks up the run of
    // 'k', which helps the comparison show blocks that were lost or misplaced.
    for (std::size_t i = 0; i < large.size(); i += 61) large[i] = static_cast<char>('a' + i % 26);
    t.push_back(answer("large", Response::text(200, large), 200, large));
    Response chunked = Response::text(200, large.substr(0, 96 * 1024));
    chunked.framing = Response::Framing::Chunked;
    // 98304 bytes in sevens make 14043 full chunks and a last one of 3 bytes.
    chunked.chunkSize = 7;
    t.push_back(answer("large-chunked", chunked, 200, large.substr(0, 96 * 1024)));
    t.push_back(answer("not-found", Response::text(404, "missing"), 404, "missing"));
    // Ten bytes are promised and five sent. The expected body is empty because a partial one must
    // not be passed on; the status is 200 here since the header was whole, but 0 in
    // "cut-in-header".
    t.push_back(answer("cut-in-body", Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", true), 200,
                       "", false));
    t.push_back(answer("cut-in-chunk", Response::rawBytes(std::string(kChunkedHead) + "5\r\nhel", true), 200, "", false));
    t.push_back(answer("cut-in-header", Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Len", true), 0, "", false));
    return t;
  }();
  return table;
}

TransportPeer::TransportPeer(bool tls, TlsIdentity identity, std::string address) {
  server_ = std::make_unique<HttpServer>(
      ServerOptions{.address = std::move(address), .tls = tls, .identity = std::move(identity)});
  for (const auto& a : scriptedAnswers()) {
    // Each handler owns a copy of its answer and captures nothing of this object.
    Response r = a.response;
    server_->route("*", "/" + a.name, [r](const Request&) { return r; });
  }
  server_->route("*", "/silent", [](const Request&) { return Response::withFault(Response::Fault::Stall); });
  server_->route("*", "/close-after-header",
                 [](const Request&) { return Response::withFault(Response::Fault::CloseAfterHeader); });
  server_->route("*", "/reset", [](const Request&) { return Response::withFault(Response::Fault::Reset); });
  server_->route("*", "/close-at-once",
                 [](const Request&) { return Response::withFault(Response::Fault::CloseBeforeAnswer); });
}

std::string TransportPeer::url(const std::string& name, const std::string& host) const {
  return server_->url("/" + name, host);
}

// --- FloodPeer -----------------------------------------------------------------------------------------

FloodPeer::FloodPeer(std::string head, std::string unit) : head_(std::move(head)), unit_(std::move(unit)) {
  listener_ = listenOnLoopback(16, port_);
  if (listener_ < 0) return;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FloodPeer::~FloodPeer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : open_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string FloodPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FloodPeer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FloodPeer::serve(int fd) {
  // The request's header block, then the flood.
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  auto send = [&](const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size() && !stopping_) {
      ssize_t n = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (n <= 0) return false;
      offset += static_cast<std::size_t>(n);
      sent_ += static_cast<std::uint64_t>(n);
    }
    return !stopping_;
  };
  if (send(head_)) {
    while (send(unit_)) {
    }
  }
  ++finished_;
}

}  // namespace peers::korvanet
