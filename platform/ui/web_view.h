// A web view without a browser engine: it loads an address through a page loader (by default the
// platform URL session), keeps a back/forward history and the document's <title>, reports navigation
// events to its delegate, takes script messages (with the sending frame's origin) for the handlers
// registered by name, and records the scripts it is asked to evaluate. Main thread only; every delegate
// call and completion runs on the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/view.h"

namespace platform::ui {

class WebView;

struct URLRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  double timeoutInterval = 60;
};

// What a loader hands back for one request.
struct PageResponse {
  int statusCode = 200;
  std::string url;       // the final address (after redirects); empty: the requested one
  std::string mimeType = "text/html";
  std::string body;
  std::optional<Error> error;  // set: the load failed (provisional navigation failure)
};
// Loads `request`; calls `done` exactly once, on any thread.
using PageLoader = std::function<void(const URLRequest& request, std::function<void(PageResponse)> done)>;
// The loader new web views use. By default: file: and about:blank locally, http(s) through the platform
// URL session when it is part of the build, else a failure (NSURLErrorDomain -1002).
void setDefaultPageLoader(PageLoader loader);
PageLoader defaultPageLoader();

struct SecurityOrigin {
  std::string protocol;  // "https"
  std::string host;
  int port = 0;          // 0: the scheme's default
  bool operator==(const SecurityOrigin&) const = default;
};
// The origin of an address ("https://a.example:8443/x" -> {"https", "a.example", 8443}).
SecurityOrigin originOf(const std::string& url);

struct FrameInfo {
  bool isMainFrame = true;
  SecurityOrigin securityOrigin;
  std::string requestURL;
};

struct ScriptMessage {
  std::string name;
  Value body;
  FrameInfo frameInfo;
  WebView* webView = nullptr;
};
using ScriptMessageHandler = std::function<void(const ScriptMessage&)>;

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };
struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentEnd;
  bool forMainFrameOnly = true;
};

class UserContentController {
 public:
  // False (and nothing changes) when a handler of that name exists, as the platform refuses it.
  bool addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler);
  void removeScriptMessageHandler(const std::string& name);
  void removeAllScriptMessageHandlers() { handlers_.clear(); }
  bool hasScriptMessageHandler(const std::string& name) const { return handlers_.count(name) != 0; }
  void addUserScript(UserScript script) { scripts_.push_back(std::move(script)); }
  const std::vector<UserScript>& userScripts() const { return scripts_; }
  // Delivers a message to its handler; false when no handler has that name.
  bool deliver(const ScriptMessage& message) const;

 private:
  std::map<std::string, ScriptMessageHandler> handlers_;
  std::vector<UserScript> scripts_;
};

struct WebViewConfiguration {
  std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
  bool javaScriptEnabled = true;
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, Other };
enum class NavigationActionPolicy { Cancel, Allow };
struct NavigationAction {
  URLRequest request;
  NavigationType type = NavigationType::Other;
  bool isMainFrame = true;
};

// The navigation delegate; unset members are methods the delegate does not implement.
struct NavigationDelegate {
  std::function<NavigationActionPolicy(WebView&, const NavigationAction&)> decidePolicyForNavigationAction;
  std::function<void(WebView&)> didStartProvisionalNavigation;
  std::function<void(WebView&, const Error&)> didFailProvisionalNavigation;
  std::function<void(WebView&)> didCommitNavigation;
  std::function<void(WebView&)> didFinishNavigation;
  std::function<void(WebView&, const Error&)> didFailNavigation;
};

class WebView : public View {
 public:
  explicit WebView(const Rect& frame = {}, WebViewConfiguration configuration = {});
  ~WebView() override;

  const WebViewConfiguration& configuration() const { return configuration_; }
  // Held weakly, as on the platform.
  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> d) { navigationDelegate_ = std::move(d); }
  // This view's loader (default: defaultPageLoader()).
  void setPageLoader(PageLoader loader) { loader_ = std::move(loader); }

  // Starts a navigation: start event, the loader, then commit, title and finish (or a provisional
  // failure). A new load cancels one in flight (its answer is dropped). An address that is not
  // http, https, file or about fails provisionally (NSURLErrorDomain -1002).
  void load(const URLRequest& request);
  void loadURL(const std::string& url) {
    URLRequest request;
    request.url = url;
    load(request);
  }
  // Shows `html` as the document at `baseURL` (no loader).
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void reload();
  void stopLoading();

  std::string url() const;           // the committed document's address (empty before the first)
  const std::string& title() const { return title_; }
  bool isLoading() const { return loading_; }
  const std::string& documentBody() const { return body_; }

  // History: every committed navigation other than back/forward drops the forward list and adds one entry.
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < static_cast<long>(history_.size()); }
  void goBack();
  void goForward();
  const std::vector<std::string>& backForwardList() const { return history_; }
  long currentHistoryIndex() const { return index_; }

  // Title observation (the platform's key-value observing of "title"): `observer` runs on every change
  // with the new title. Returns a token for removeTitleObserver.
  int observeTitle(std::function<void(const std::string&)> observer);
  void removeTitleObserver(int token);

  // Records `script`; the completion (when given) runs once on the main queue with the evaluator's answer
  // (a null value by default).
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const Value& result, const std::optional<Error>& error)> completion = {});
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  // Tests: answers scripts (return a value, or an error through the optional).
  void setScriptEvaluator(std::function<Value(const std::string&, std::optional<Error>&)> evaluator) {
    evaluator_ = std::move(evaluator);
  }

  // Tests: the page's script posts `body` to the handler `name`, from a frame of `origin` (main frame).
  // Returns false when there is no such handler.
  bool postScriptMessage(const std::string& name, Value body, const SecurityOrigin& origin,
                         bool isMainFrame = true);
  // The page follows a link (a navigation of type LinkActivated), as a user tap inside it would.
  void followLink(const std::string& url);

  std::string describe() const override;
  std::string typeName() const override { return "WebView"; }
  // What the renderer draws in place of an engine: the page's heading (its title, else its address) and,
  // on the next line, the document's text without markup (a first <h1> that repeats the heading left out).
  AttributedString shownText() const;
  void drawContent(cairo_t* cr, RenderState& state) const override;

 private:
  void navigate(const URLRequest& request, NavigationType type, long targetIndex);
  void commit(const PageResponse& response, const URLRequest& request, NavigationType type, long targetIndex);
  void setTitle(const std::string& t);
  std::shared_ptr<NavigationDelegate> delegate() const { return navigationDelegate_.lock(); }

  WebViewConfiguration configuration_;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  PageLoader loader_;
  std::vector<std::string> history_;
  long index_ = -1;
  std::string title_, body_, currentURL_;
  URLRequest lastRequest_;
  bool loading_ = false;
  unsigned long generation_ = 0;  // the load in flight; older answers are dropped
  std::map<int, std::function<void(const std::string&)>> titleObservers_;
  int nextToken_ = 1;
  std::vector<std::string> scripts_;
  std::function<Value(const std::string&, std::optional<Error>&)> evaluator_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Extracts the text of the first <title> element of `html` (entities &amp; &lt; &gt; &quot; &#NN; decoded,
// white space collapsed); empty when there is none.
std::string htmlTitle(const std::string& html);

}  // namespace platform::ui
