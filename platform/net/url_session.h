// The URL session: HTTP and HTTPS data tasks over libcurl, for every request that the framework sends with the
// platform's URL session (gateway requests on the default route, configuration, tokens, logs, web pages).
// One engine thread runs every transfer with curl multi; results, redirects and challenges reach the session's
// delegate queue. Redirects are followed by the session itself (through the redirect hook when one is set),
// never by libcurl. A task or session can be bound to the cellular interface; the binding fails closed.
//
// Contract of every task: it completes exactly once (completion handler, or the delegate's
// didCompleteWithError), on the session's delegate queue (a global-queue worker for the shared session),
// also when a time-out, a cancel and an answer meet; a time-out or cancel stops the transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/security/trust.h"

namespace platform::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The platform's cache policies; the session keeps no cache, so every policy loads from the network.
enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData, ReturnCacheDataElseLoad };

struct URLRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;                 // in the order set; names compared case-insensitively
  Bytes body;
  double timeoutInterval = 60;        // seconds without progress before -1001; <= 0: the session's
  CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;  // ignored
  std::string boundInterface;         // non-empty: leave only through this interface (else the session's)

  URLRequest() = default;
  explicit URLRequest(std::string u, double timeout = 60) : url(std::move(u)), timeoutInterval(timeout) {}
  // Sets header `field` to `value`, replacing an earlier one of the same name (any case).
  void setValue(std::string value, std::string_view field);
  // Adds `value` to header `field` (joined with ", " when it is already set).
  void addValue(std::string value, std::string_view field);
  // The value of header `field` (any case), or nothing.
  std::optional<std::string> value(std::string_view field) const;
  void setBody(std::string_view text) { body.assign(text.begin(), text.end()); }
};

struct HTTPURLResponse {
  std::string url;       // the address this response came from (the final one after redirects)
  std::int64_t statusCode = 0;
  HeaderList headers;    // as received; repeated names stay separate here

  // The value of header `field` (any case); repeated headers joined with ", ". Nothing when absent.
  std::optional<std::string> value(std::string_view field) const;
  // The headers as a dictionary (the platform's allHeaderFields), repeated names joined.
  Value allHeaderFields() const;
};

using ResponsePtr = std::shared_ptr<const HTTPURLResponse>;
// (body, response, error): error set on failure (then body is empty and the response may be null).
using DataTaskCompletion = std::function<void(Bytes, ResponsePtr, std::optional<Error>)>;

struct URLSessionConfiguration {
  double timeoutIntervalForRequest = 60;      // used when a request has no time-out of its own
  double timeoutIntervalForResource = 604800; // the whole task, redirects included
  HeaderList additionalHeaders;               // added where a request does not set the same header
  std::string boundInterface;                 // every task of the session leaves only through this one
  security::TrustPolicy trust;                // the trust of default challenge handling
  int maximumRedirects = 16;                  // -1007 past this
  std::size_t maximumBodyBytes = 64u << 20;   // -1103 past this

  static URLSessionConfiguration defaultConfiguration() { return {}; }
};

class URLSessionTask;

// The server's certificate chain for a challenge, and its evaluation under a trust policy.
struct ServerTrust {
  std::string host;                 // the name (or address) the task connects to
  std::vector<Bytes> chain;         // DER, leaf first, as the server sent it
  // Nothing when the chain leads to an anchor of `policy` and names `host`; otherwise why not.
  std::optional<Error> evaluate(const security::TrustPolicy& policy) const;
};

struct AuthenticationChallenge {
  std::string host;
  int port = 0;
  ServerTrust serverTrust;
};

enum class ChallengeDisposition {
  UseCredential,           // the delegate trusts the server (the host name is still checked)
  PerformDefaultHandling,  // the session's own trust decides
  CancelAuthenticationChallenge,  // the task ends with -999
  RejectProtectionSpace,          // as cancel: there is no other protection space
};

// The session's delegate: each member is optional. All run on the delegate queue, one at a time.
struct URLSessionDelegate {
  // Once per redirect. `proposed` is the request the session would send next; answer exactly once with the
  // request to send (the proposal, or a changed one: URL, method, headers, body) or nothing to refuse the
  // redirect, whereupon the task completes with the redirect response. The answer may come from any thread.
  std::function<void(URLSessionTask& task, const HTTPURLResponse& redirect, URLRequest proposed,
                     std::function<void(std::optional<URLRequest>)> answer)>
      willPerformHTTPRedirection;
  // Once per TLS connection, before any request byte is sent. Answer exactly once, from any thread; the
  // connection waits for the answer (within the task's time-outs; a cancel ends the wait). Other transfers go
  // on meanwhile.
  std::function<void(URLSessionTask& task, const AuthenticationChallenge& challenge,
                     std::function<void(ChallengeDisposition)> answer)>
      didReceiveChallenge;
  // For tasks without a completion handler: the response, then the body, then the completion (once).
  std::function<void(URLSessionTask& task, const HTTPURLResponse& response)> didReceiveResponse;
  std::function<void(URLSessionTask& task, const Bytes& data)> didReceiveData;
  std::function<void(URLSessionTask& task, const std::optional<Error>& error)> didCompleteWithError;
  // Once, after invalidation, when the last task has completed.
  std::function<void(const std::optional<Error>& error)> didBecomeInvalid;
};

class URLSession;

enum class TaskState { Suspended, Running, Canceling, Completed };

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  ~URLSessionTask();
  // Any thread. Starts the task (once; later calls do nothing). A task keeps itself alive until it completes.
  void resume();
  // Any thread, idempotent. Ends the task with -999 unless it has completed already; stops its transfer.
  void cancel();
  // Any thread.
  TaskState state() const;
  std::uint64_t taskIdentifier() const { return id_; }
  const URLRequest& originalRequest() const { return original_; }
  // Any thread. The request being sent now (after redirects), and the last response, once there is one.
  URLRequest currentRequest() const;
  ResponsePtr response() const;
  Value userInfo;  // free for the owner; the session never touches it

  struct Core;  // the engine's side

 private:
  friend class URLSession;
  URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request, DataTaskCompletion completion,
                 std::uint64_t id);

  std::shared_ptr<URLSession> session_;
  URLRequest original_;
  std::uint64_t id_;
  std::shared_ptr<Core> core_;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // The shared session: default configuration, no delegate; completions on global-queue workers.
  static std::shared_ptr<URLSession> shared();
  // A session of its own. Its delegate is held until invalidation completes. Without a queue, the session
  // makes a serial queue of its own for the delegate and the completions.
  static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration = {},
                                          std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                                          std::shared_ptr<dispatch::Queue> delegateQueue = nullptr);
  ~URLSession();

  // Any thread. A suspended task for `request`; call resume(). With a completion handler, the delegate's
  // response/data/completion members are not called for it (redirects and challenges still are).
  std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataTaskCompletion completion = {});
  std::shared_ptr<URLSessionTask> dataTask(std::string url, DataTaskCompletion completion = {});

  // Any thread. No new tasks start; running ones finish; then didBecomeInvalid and the delegate is dropped.
  void finishTasksAndInvalidate();
  // Any thread. As above, but running tasks are cancelled (-999).
  void invalidateAndCancel();
  bool isInvalidated() const;

  const URLSessionConfiguration& configuration() const { return configuration_; }
  dispatch::Queue& delegateQueue() const { return *queue_; }
  bool isShared() const { return shared_; }

  struct Core;  // per-session state shared with the engine

 private:
  friend class URLSessionTask;
  URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
             std::shared_ptr<dispatch::Queue> queue, bool shared);

  URLSessionConfiguration configuration_;
  std::shared_ptr<dispatch::Queue> queue_;  // the delegate queue (a non-owning alias for the global queue)
  bool shared_;
  std::shared_ptr<Core> core_;
};

}  // namespace platform::net
