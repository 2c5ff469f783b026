// One Korvanet request as HTTP/1.1 over a cellular-bound socket (the number fetch and another carrier's
// redirect): the request message is written by hand, the answer read by platform/net's HTTP answer reader
// (the whole header block first; then Content-Length, chunked coding, no body for 1xx/204/304, or the body up
// to the close), and the server's chain is judged with the pinned certificate as the only anchor when one is
// given. The socket class follows the device's system version: the network-connection socket from 13.0 on,
// else TLS over BSD for https and the plain BSD socket for http.
//
// With the blocking sockets the whole exchange runs inside main on the queue's thread; with the
// network-connection socket main returns once the connect has started. Every blocking step ends no later
// than the request's time-out; cancel from another thread stops the socket and the completion runs once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "korvanet_client/network/KQFNetworkOperation.h"
#include "korvanet_client/network/KQFSocket.h"
#include "platform/foundation/url.h"
#include "platform/net/http_answer_reader.h"

namespace korvanet {

inline constexpr const char* kKQFHTTPOperationDomain = "KQFHTTPOperation";
inline constexpr std::int64_t kKQFHTTPOperationCancelled = -999;         // "Cancelled request"
inline constexpr std::int64_t kKQFHTTPOperationInvalidRequest = -1;      // "Invalidate request"
inline constexpr std::int64_t kKQFHTTPOperationInvalidSchemeOrHost = -1000;  // "Invalidate scheme or host"
inline constexpr std::int64_t kKQFHTTPOperationNoSocketClass = -1004;    // "SocketClass is nil"
inline constexpr std::int64_t kKQFHTTPOperationIncompleteAnswer = -1005; // "Incomplete response": cut short
inline constexpr std::int64_t kKQFHTTPOperationBadAnswer = -1011;        // "Bad server response": not HTTP/1.x

class KQFHTTPOperation : public KQFNetworkOperation {
 public:
  enum class SocketClass { BSD, SSL, NW };

  // Any thread.
  static std::shared_ptr<KQFHTTPOperation> initWithRequest(std::optional<platform::net::URLRequest> request);
  ~KQFHTTPOperation() override;

  // Set before the operation is queued.
  bool useCellular = true;
  bool wifiwwanNetwork = false;

  // Any thread: the platform's cancel, then the operation finishes with -999 (unless it has finished).
  void cancel() override;

  // The class that serves `tls` on a device of `systemVersion`.
  static SocketClass socketClassFor(std::string_view systemVersion, bool tls);
  // The request message: request line, Host ("[v6]" for an IPv6 host, ":port" when the address names one),
  // User-Agent, Connection, the request's own fields (a field of the same name replaces one set here) and
  // for a POST with a body its Content-Length and the body. Nothing when a method, field name or value holds
  // a character a header may not (CR, LF, NUL, other controls).
  static std::optional<platform::Bytes> requestData(const platform::net::URLRequest& request, const platform::URL& url);

  // After the operation finished (any thread).
  platform::net::ResponsePtr response() const;
  const std::string& systemVersion() const { return systemVersion_; }

 protected:
  void main() override;

 private:
  explicit KQFHTTPOperation(std::optional<platform::net::URLRequest> request);
  void failAndFinish(std::int64_t code, const std::string& description);
  void finishTask();
  void onConnected(KQFSocket& socket);
  void onWriteComplete(KQFSocket& socket);
  void onRead(KQFSocket& socket, const platform::Bytes& data);
  void onError(const platform::Error& error);
  void onClosed();
  void onTrust(const KQFServerTrust& trust, const std::function<void(bool)>& authResult);
  // After each read: makes the response once the header block is in; true when the answer is complete.
  bool serializeHTTPResponseMessage();

  std::string systemVersion_;
  std::shared_ptr<KQSocketDelegate> socketDelegate_;
  std::optional<platform::URL> url_;
  std::atomic<std::thread::id> ownerThread_{};  // the thread a blocking socket works on
  // The socket queues reads apart from writes (the NW socket): the answer's first read goes with the request.
  bool readWithWrite_ = false;

  mutable std::mutex mutex_;
  std::shared_ptr<KQFSocket> socket_;
  platform::net::HttpAnswerReader responseSerializer_;
  std::size_t bytesRead_ = 0;
  platform::net::ResponsePtr response_;
  std::optional<platform::Bytes> body_;
  std::optional<platform::Error> error_;
  bool finished_ = false;
  bool ran_ = false;
};

}  // namespace korvanet
