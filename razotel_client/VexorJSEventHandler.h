// The script bridge of Razotel's carrier web page: the page posts "VexorJsBridge" messages naming a function
// ("getPreCodeParams": the encrypted pre-login parameters; "requestPreCode": a pre-login of the page's own
// address sent over the cellular interface), and the bridge answers by running "ejsBridge.<callback>('<json>')"
// in the web view, or hands that script to its delegate. It answers only pages whose origin is on the
// allow-list (setting razotel_bridge_allowed_origins) and fetches only https addresses on the gateway
// domains (razotel_bridge_gateway_domains). Host-facing; nothing in the aggregator uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/web_view.h"

namespace razotel {

// The host's side of the bridge: takes the answer scripts instead of the web view. An unset member is a
// method the delegate does not implement.
struct VexorJSEventDelegate {
  // Main queue, once per answer.
  std::function<void(const std::string& script)> VexorJSCallBackWithScript;
};

class VexorJSEventHandler : public std::enable_shared_from_this<VexorJSEventHandler> {
 public:
  static constexpr const char* kMessageName = "VexorJsBridge";
  // A page's message body is two or three levels deep; one nested deeper than this is refused (one answer
  // for a function the bridge knows, none otherwise) before anything walks it.
  static constexpr std::size_t kMaxMessageDepth = 32;

  static std::shared_ptr<VexorJSEventHandler> make();

  // Where answer scripts run when no delegate takes them. Set on the main thread.
  std::shared_ptr<platform::ui::WebView> wkWebView;
  std::weak_ptr<VexorJSEventDelegate> delegate;

  // The handler to register under kMessageName in a web view's content controller; the controller keeps
  // the bridge alive, so a host that also sets that web view as wkWebView removes the handler when it is
  // done with the page (as it would on the phone).
  platform::ui::ScriptMessageHandler scriptMessageHandler();

  // Main thread. The script message handler entry: logs the message (console output on), then handles it.
  void userContentController(const std::shared_ptr<platform::ui::UserContentController>& controller,
                             const platform::ui::ScriptMessage& message);
  // Main thread. For hosts that keep their own handler and forward the page's messages: handled only when
  // `credt` is the text "VexorJSEventHandler" followed by the suffix setting razotel_bridge_credential_suffix
  // (nothing is handled while that setting is empty).
  void VexorHandleJsEvents(const platform::ui::ScriptMessage& message, const platform::Value& credt);
  // Main thread. A message named "VexorJsBridge" with a body, from a frame of an allowed origin, runs its
  // function on the main queue (a body nested deeper than kMaxMessageDepth answers 80500 instead); anything
  // else gets no answer at all.
  void startHandleJsEvents(const platform::ui::ScriptMessage& message);

  // The two functions; each answers exactly once (never for a bridge that is gone by then).
  void performCallbackPreCodeParams(const platform::ui::ScriptMessage& message);
  void performCallbackPreCode(const platform::ui::ScriptMessage& message);
  // Any thread. The answer script for `dictionary`, delivered on the main queue: to the delegate, else into
  // wkWebView while its document is of an allowed origin, else dropped.
  void evaluateCallbackPreCodeParamsJs(const platform::Value& dictionary);
  void evaluateCallbackPreCodeJs(const platform::Value& dictionary);
  // Files the refused-permission record for `reqId`.
  void starUploadLog(const std::string& reqId);

 private:
  VexorJSEventHandler() = default;
};

}  // namespace razotel
