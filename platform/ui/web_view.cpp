/*
 * Runs page loads as a chain of main-queue steps and renders the result as plain text. Each public
 * load, reload, history or link call ends in navigate(), which asks the delegate's policy, then
 * queues the start event and the loader call. The loader's answer is queued back to the main queue
 * and ends in a provisional failure or in commit(), which updates history, address, body and title
 * in that order. Two members guard the gaps between steps: alive_ tells a queued block whether the
 * view still exists, generation_ whether its load is still the current one. The free functions at
 * the top fetch pages and parse schemes, origins and titles without touching a view.
 */
#include "platform/ui/web_view.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/render.h"
#include "platform/ui/text_layout.h"

#if TESSEL_UI_HAS_NET
#include "platform/net/url_session.h"
#endif

namespace platform::ui {

namespace dispatch = platform::dispatch;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string schemeOf(const std::string& url) {
  auto p = url.find(':');
  if (p == std::string::npos) return {};
  std::string s = url.substr(0, p);
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return lower(s);
}

Error urlError(long code, const std::string& text, const std::string& url) {
  Value info = Value::object();
  info["NSErrorFailingURLStringKey"] = url;
  info["NSLocalizedDescription"] = text;
  return Error(kURLErrorDomain, code, text, info);
}

// The about and file branches call `done` before returning, while the network branch calls it
// later from the session's callback. Callers must cope with both.
void localLoader(const URLRequest& r, const std::function<void(PageResponse)>& done) {
  PageResponse resp;
  resp.url = r.url;
  std::string scheme = schemeOf(r.url);
  if (scheme == "about") {
    resp.body = "";
  } else if (scheme == "file") {
    std::string path = r.url.substr(5);
    if (path.rfind("//", 0) == 0) path = path.substr(path.find('/', 2) == std::string::npos ? 2 : path.find('/', 2));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      resp.error = urlError(-1100, "The requested URL was not found on this server.", r.url);
    } else {
      std::stringstream ss;
      ss << in.rdbuf();
      resp.body = ss.str();
    }
  } else {
#if TESSEL_UI_HAS_NET
    net::URLRequest req(r.url, r.timeoutInterval);
    req.method = r.method;
    for (auto& [k, v] : r.headers) req.setValue(v, k);
    auto task = net::URLSession::shared()->dataTask(
        req, [done, url = r.url](Bytes body, net::ResponsePtr response, std::optional<Error> error) {
          PageResponse out;
          out.url = response ? response->url : url;
          if (error) {
            out.error = *error;
          } else {
            // An HTTP error status is not a load error: a 404 answer keeps its body and is
            // committed like any other page, since commit() does not look at the status.
            out.statusCode = response ? static_cast<int>(response->statusCode) : 200;
            out.body.assign(body.begin(), body.end());
            if (response)
              if (auto t = response->value("Content-Type")) out.mimeType = *t;
          }
          done(std::move(out));
        });
    task->resume();
    // The task's callback reports the result, so falling through to the last line would call
    // `done` a second time, with an empty page.
    return;
#else
    resp.error = urlError(-1002, "unsupported URL", r.url);
#endif
  }
  done(std::move(resp));
}

// Allocated once and never destroyed, so the slot stays usable while other static objects are torn
// down at exit.
PageLoader& loaderSlot() {
  static auto* l = new PageLoader();
  return *l;
}

}  // namespace

void setDefaultPageLoader(PageLoader loader) { loaderSlot() = std::move(loader); }

// An empty slot means the built-in loader, so passing an empty function to setDefaultPageLoader()
// restores it. Views copy the result when constructed; later changes do not reach a view that
// already holds a loader.
PageLoader defaultPageLoader() {
  if (loaderSlot()) return loaderSlot();
  return [](const URLRequest& r, std::function<void(PageResponse)> done) { localLoader(r, done); };
}

SecurityOrigin originOf(const std::string& url) {
  SecurityOrigin o;
  o.protocol = schemeOf(url);
  auto p = url.find("://");
  // Addresses without an authority, such as about:blank, have a protocol but an empty host and
  // port 0.
  if (p == std::string::npos) return o;
  std::string rest = url.substr(p + 3);
  auto end = rest.find_first_of("/?#");
  std::string auth = rest.substr(0, end);
  auto at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  // A bracketed IPv6 host contains colons itself, so its port is looked for only right after the
  // bracket: "[::1]:8080" gives host "::1" and port 8080.
  if (!auth.empty() && auth[0] == '[') {
    auto close = auth.find(']');
    o.host = lower(auth.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    if (close != std::string::npos && close + 1 < auth.size() && auth[close + 1] == ':')
      o.port = std::atoi(auth.c_str() + close + 2);
  } else {
    auto colon = auth.rfind(':');
    if (colon != std::string::npos) {
      o.host = lower(auth.substr(0, colon));
      o.port = std::atoi(auth.c_str() + colon + 1);
    } else {
      o.host = lower(auth);
    }
  }
  return o;
}

std::string htmlTitle(const std::string& html) {
  // Lowercasing works byte by byte and keeps the length, so positions found in `l` are valid in
  // `html`, whose original case is kept for the title.
  std::string l = lower(html);
  auto open = l.find("<title");
  if (open == std::string::npos) return {};
  auto gt = l.find('>', open);
  if (gt == std::string::npos) return {};
  auto close = l.find("</title", gt);
  std::string raw = html.substr(gt + 1, close == std::string::npos ? std::string::npos : close - gt - 1);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      auto semi = raw.find(';', i);
      // The distance limit keeps a bare '&' from pairing with a semicolon far along in the text.
      // Anything not recognised as an entity is copied unchanged, starting with the '&'.
      if (semi != std::string::npos && semi - i <= 10) {
        std::string ent = raw.substr(i + 1, semi - i - 1);
        std::string rep;
        if (ent == "amp") rep = "&";
        else if (ent == "lt") rep = "<";
        else if (ent == "gt") rep = ">";
        else if (ent == "quot") rep = "\"";
        else if (ent == "apos") rep = "'";
        else if (ent == "nbsp") rep = " ";
        else if (!ent.empty() && ent[0] == '#') {
          long cp = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X') ? std::strtol(ent.c_str() + 2, nullptr, 16)
                                                                       : std::strtol(ent.c_str() + 1, nullptr, 10);
          if (cp > 0 && cp < 0x110000) {
            std::u16string u;
            // Code points above 0xFFFF need a UTF-16 surrogate pair. For 0x1F600 the offset is
            // 0xF600: its upper bits give 0xD83D and its low ten bits 0xDE00.
            if (cp >= 0x10000) {
              u.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
              u.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
              u.push_back(static_cast<char16_t>(cp));
            }
            rep = toUTF8(u);
          }
        }
        if (!rep.empty()) {
          out += rep;
          // Resumes after the semicolon, so decoded text is not decoded again: "&amp;lt;" becomes
          // "&lt;", not "<".
          i = semi;
          continue;
        }
      }
    }
    out.push_back(raw[i]);
  }
  // Collapse white space.
  std::string collapsed;
  bool space = false;
  for (char c : out) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A space is only noted here and written before the next visible character. Leading and
      // trailing white space therefore vanish, and "  a  b " becomes "a b".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  return collapsed;
}

// --- UserContentController -------------------------------------------------------------------------

bool UserContentController::addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  // An empty name is refused as well as a taken one; to replace a handler, remove the old one
  // first.
  if (name.empty() || handlers_.count(name)) return false;
  handlers_[name] = std::move(handler);
  return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name) { handlers_.erase(name); }

bool UserContentController::deliver(const ScriptMessage& m) const {
  auto it = handlers_.find(m.name);
  if (it == handlers_.end()) return false;
  auto h = it->second;  // a handler may remove itself
  if (h) h(m);
  return true;
}

// --- WebView -------------------------------------------------------------------------------------

WebView::WebView(const Rect& frame, WebViewConfiguration configuration)
    : View(frame), configuration_(std::move(configuration)), loader_(defaultPageLoader()) {
  // A caller may pass a configuration whose controller is null. postScriptMessage() dereferences
  // it without a check, so one is made here.
  if (!configuration_.userContentController)
    configuration_.userContentController = std::make_shared<UserContentController>();
  setBackgroundColor(Color::whiteColor());
}

// Queued blocks hold their own reference to this flag, so they can still read it after the view is
// gone.
WebView::~WebView() { *alive_ = false; }

std::string WebView::url() const { return currentURL_; }

void WebView::load(const URLRequest& request) { navigate(request, NavigationType::Other, -1); }

void WebView::reload() {
  // History stores addresses only, so the repeated request is a plain GET without the first
  // request's headers. Passing the current index makes commit() update the entry in place.
  if (index_ >= 0) navigate(URLRequest{history_[static_cast<std::size_t>(index_)]}, NavigationType::Reload, index_);
}

void WebView::stopLoading() {
  // Makes the pending answer stale, so it is dropped on arrival. The delegate is not told.
  ++generation_;
  loading_ = false;
}

void WebView::goBack() {
  if (canGoBack()) navigate(URLRequest{history_[static_cast<std::size_t>(index_ - 1)]}, NavigationType::BackForward, index_ - 1);
}

void WebView::goForward() {
  if (canGoForward())
    navigate(URLRequest{history_[static_cast<std::size_t>(index_ + 1)]}, NavigationType::BackForward, index_ + 1);
}

void WebView::followLink(const std::string& url) { navigate(URLRequest{url}, NavigationType::LinkActivated, -1); }

void WebView::navigate(const URLRequest& request, NavigationType type, long targetIndex) {
  // The policy is asked synchronously and before any state changes, so a cancelled navigation
  // leaves a load already in flight running.
  if (auto d = delegate(); d && d->decidePolicyForNavigationAction) {
    NavigationAction action{request, type, true};
    if (d->decidePolicyForNavigationAction(*this, action) == NavigationActionPolicy::Cancel) return;
  }
  // Each accepted navigation takes a new number. If load A got 1 and load B then got 2, A's answer
  // finds 1 != 2 and is dropped.
  unsigned long gen = ++generation_;
  loading_ = true;
  lastRequest_ = request;
  auto alive = alive_;
  dispatch::mainQueue().async([this, alive, gen, request, type, targetIndex] {
    if (!*alive || gen != generation_) return;
    if (auto d = delegate(); d && d->didStartProvisionalNavigation) d->didStartProvisionalNavigation(*this);
    // Checked again because the start callback may have destroyed the view or begun another load.
    // `*alive` must come first, as generation_ is itself a member of the view.
    if (!*alive || gen != generation_) return;
    std::string scheme = schemeOf(request.url);
    if (scheme != "http" && scheme != "https" && scheme != "file" && scheme != "about") {
      loading_ = false;
      Error e = urlError(-1002, "unsupported URL", request.url);
      if (auto d = delegate(); d && d->didFailProvisionalNavigation) d->didFailProvisionalNavigation(*this, e);
      return;
    }
    // The local copy keeps the loader valid if setPageLoader() replaces the member during the
    // call.
    PageLoader loader = loader_ ? loader_ : defaultPageLoader();
    loader(request, [this, alive, gen, request, type, targetIndex](PageResponse response) {
      // The loader may answer on any thread, so view state, `*alive` included, is read only after
      // the hop to the main queue.
      dispatch::mainQueue().async([this, alive, gen, request, type, targetIndex, response = std::move(response)] {
        if (!*alive || gen != generation_) return;
        if (response.error) {
          loading_ = false;
          if (auto d = delegate(); d && d->didFailProvisionalNavigation) d->didFailProvisionalNavigation(*this, *response.error);
          return;
        }
        commit(response, request, type, targetIndex);
      });
    });
  });
}

void WebView::commit(const PageResponse& response, const URLRequest& request, NavigationType type, long targetIndex) {
  std::string url = response.url.empty() ? request.url : response.url;
  if (targetIndex >= 0 && targetIndex < static_cast<long>(history_.size())) {
    index_ = targetIndex;
    history_[static_cast<std::size_t>(index_)] = url;
  } else {
    // A new entry cuts off the forward list. With [A, B, C] at index 1, loading D keeps [A, B] and
    // gives [A, B, D] at index 2. Before the first commit the index is -1, so the list is resized
    // to 0.
    history_.resize(static_cast<std::size_t>(index_ + 1));
    history_.push_back(url);
    index_ = static_cast<long>(history_.size()) - 1;
  }
  currentURL_ = url;
  body_ = response.body;
  auto alive = alive_;
  // At this point the delegate sees the new address and body but still the previous title. The
  // callback, like the title observers below, may destroy the view, hence the checks after each.
  if (auto d = delegate(); d && d->didCommitNavigation) d->didCommitNavigation(*this);
  if (!*alive) return;
  setTitle(htmlTitle(body_));
  if (!*alive) return;
  loading_ = false;
  if (auto d = delegate(); d && d->didFinishNavigation) d->didFinishNavigation(*this);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  PageResponse r;
  r.body = html;
  r.url = baseURL.empty() ? "about:blank" : baseURL;
  std::string body = html;
  // The html is served by a wrapper around the current loader, so this load passes through the
  // same policy, events and history as others. The wrapper stays installed: reloading or going
  // back to the base address finds the html again, and other addresses go to the earlier loader.
  setPageLoader([prev = loader_, body, base = r.url](const URLRequest& req, std::function<void(PageResponse)> done) {
    if (req.url == base) {
      PageResponse p;
      p.url = base;
      p.body = body;
      done(std::move(p));
    } else if (prev) {
      prev(req, std::move(done));
    }
  });
  navigate(URLRequest{r.url}, NavigationType::Other, -1);
}

void WebView::setTitle(const std::string& t) {
  if (t == title_) return;
  title_ = t;
  // Iterates over a copy because an observer may add or remove observers. One removed during the
  // round is still called in that round.
  auto observers = titleObservers_;
  for (auto& [id, f] : observers)
    if (f) f(title_);
}

int WebView::observeTitle(std::function<void(const std::string&)> observer) {
  int id = nextToken_++;
  titleObservers_[id] = std::move(observer);
  return id;
}

void WebView::removeTitleObserver(int token) { titleObservers_.erase(token); }

void WebView::evaluateJavaScript(const std::string& script,
                                 std::function<void(const Value&, const std::optional<Error>&)> completion) {
  scripts_.push_back(script);
  // Without a completion the script is recorded but the evaluator is not run. With one, the
  // evaluator runs right here and only the completion is deferred; it does not capture the view,
  // so it runs even if the view is gone by then.
  if (!completion) return;
  std::optional<Error> error;
  Value result = evaluator_ ? evaluator_(script, error) : Value();
  dispatch::mainQueue().async([completion, result, error] { completion(result, error); });
}

// The handler runs synchronously, before this returns.
bool WebView::postScriptMessage(const std::string& name, Value body, const SecurityOrigin& origin,
                                bool isMainFrame) {
  ScriptMessage m;
  m.name = name;
  m.body = std::move(body);  // never copied here: a page's body can be nested deeper than a copy may recurse
  m.frameInfo.isMainFrame = isMainFrame;
  m.frameInfo.securityOrigin = origin;
  m.frameInfo.requestURL = currentURL_;
  m.webView = this;
  return configuration_.userContentController->deliver(m);
}

std::string WebView::describe() const {
  std::string s = View::describe();
  s += " url=\"" + currentURL_ + "\"";
  if (!title_.empty()) s += " title=\"" + title_ + "\"";
  if (loading_) s += " loading";
  return s;
}

namespace {

// Runs of white space as one space, none at the ends.
std::string collapseSpaces(const std::string& text) {
  std::string collapsed;
  bool sp = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      sp = !collapsed.empty();
      continue;
    }
    if (sp) collapsed.push_back(' ');
    sp = false;
    collapsed.push_back(c);
  }
  return collapsed;
}

// The text of `html` without markup, scripts, styles and title; the first <h1> element is left out when its
// text is `skipText` (only the first is looked at, so the walk stays linear in the document).
std::string textWithoutMarkup(const std::string& html, const std::string& skipText) {
  std::string text;
  bool inTag = false, firstHeadingSeen = false;
  const std::string l = lower(html);
  // The limit counts bytes gathered before white space is collapsed, which bounds the text to lay
  // out for a large page.
  for (std::size_t i = 0; i < html.size() && text.size() < 4000; ++i) {
    if (html[i] == '<') {
      const char* closeTag = l.compare(i, 7, "<script") == 0  ? "</script"
                             : l.compare(i, 6, "<style") == 0 ? "</style"
                             : l.compare(i, 6, "<title") == 0 ? "</title"
                                                              : nullptr;
      if (closeTag) {
        auto e = l.find(closeTag, i);
        // An unclosed script, style or title element swallows the rest of the document.
        if (e == std::string::npos) break;
        i = e;
      } else if (!firstHeadingSeen && l.compare(i, 3, "<h1") == 0 &&
                 (i + 3 == l.size() || !std::isalnum(static_cast<unsigned char>(l[i + 3])))) {
        firstHeadingSeen = true;
        // The inner text stops before the first "</h1", so the nested call finds no closing
        // heading tag and cannot recurse further.
        auto open = l.find('>', i), e = l.find("</h1", i);
        if (open != std::string::npos && e != std::string::npos && open < e &&
            collapseSpaces(textWithoutMarkup(html.substr(open + 1, e - open - 1), "")) == skipText) {
          i = e;
        }
      }
      // After a skip, `i` stands on the '<' of the closing tag, and this state consumes the rest
      // of that tag up to its '>'.
      inTag = true;
      continue;
    }
    if (html[i] == '>') {
      inTag = false;
      // Keeps words of neighbouring elements apart: "<p>a</p><p>b</p>" collapses to "a b", not
      // "ab".
      text.push_back(' ');
      continue;
    }
    if (!inTag) text.push_back(html[i]);
  }
  return text;
}

}  // namespace

AttributedString WebView::shownText() const {
  const std::string heading = title_.empty() ? currentURL_ : title_;
  TextAttributes ta;
  ta.font = Font::system(15, FontWeight::Bold);
  ta.foregroundColor = Color::black();
  AttributedString shown(heading, ta);
  // Both sides of the heading comparison are collapsed, so differences in white space alone do not
  // make the title appear twice.
  const std::string body = collapseSpaces(textWithoutMarkup(body_, collapseSpaces(heading)));
  TextAttributes ba;
  ba.font = Font::system(13);
  ba.foregroundColor = Color::darkGray();
  if (!body.empty()) shown.append("\n" + body, ba);
  return shown;
}

// The text is inset by 12 on each side, so a frame 320 wide leaves 296; a frame narrower than 24
// gets width 0 rather than a negative one.
void WebView::drawContent(cairo_t* cr, RenderState& state) const {
  // No engine: the page's heading and its text, so a person can tell the page.
  drawText(cr, state, shownText(), Rect(12, 12, std::max(0.0, frame().width() - 24), frame().height() - 24), false,
           false, 0);
}

}  // namespace platform::ui
