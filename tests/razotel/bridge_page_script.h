// The page's side of the script bridge for a web view without a script engine: the script of the gateway
// peer's test page (peers::razotel::bridgeTestPage) played step by step against the bridge, each answer
// script read the way a script engine reads it (bridge_script_reader.h).
#pragma once

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_script_reader.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/url.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/web_view.h"

namespace razotel::testing {

// The test page's script, played in `view`: start() posts "getPreCodeParams"; a parameters answer with "pk"
// makes it post "requestPreCode" for its own pre-login address on the gateway the page came from (as a
// page script does, from a later task); every answer script is read as a script engine would read it.
class BridgePageScript {
 public:
  explicit BridgePageScript(std::shared_ptr<platform::ui::WebView> view) : view_(std::move(view)) {
    view_->setScriptEvaluator([this](const std::string& script, std::optional<platform::Error>& error) {
      return evaluate(script, error);
    });
  }
  ~BridgePageScript() {
    *alive_ = false;
    view_->setScriptEvaluator({});
  }
  BridgePageScript(const BridgePageScript&) = delete;
  BridgePageScript& operator=(const BridgePageScript&) = delete;

  void start() { post("getPreCodeParams", platform::Value{{"bt", "wzb"}, {"authType", "2"}, {"st", ""}}); }

  // What a page script of the web view's origin posts to the bridge.
  void post(const std::string& func, const platform::Value& params) {
    view_->postScriptMessage("VexorJsBridge", platform::Value{{"func", func}, {"params", platform::json::write(params)}},
                             platform::ui::originOf(view_->url()));
  }
  // The page's pre-login address for the parameters answer `p` ("pk", "ps", "taskId").
  std::string preCodeAddress(const platform::Value& p) const {
    const auto o = platform::ui::originOf(view_->url());
    auto component = [](const platform::Value& v) {
      return platform::url::encodeExcept(v.is_string() ? v.get<std::string>() : std::string(), "-_.!~*'()");
    };
    return o.protocol + "://" + o.host + (o.port ? ":" + std::to_string(o.port) : std::string()) +
           peers::razotel::kPageCodePath + "?pk=" + component(platform::get(p, "pk")) +
           "&ps=" + component(platform::get(p, "ps")) + "&taskId=" + component(platform::get(p, "taskId"));
  }

  std::vector<BridgeCall> calls;            // every answer script that parsed, in order
  int syntaxErrors = 0;                     // answer scripts that did not
  std::optional<platform::Value> params;    // the last callbackPreCodeParams argument, parsed
  std::optional<platform::Value> preCode;   // the last callbackPreCode argument, parsed
  bool followParams = true;                 // post "requestPreCode" after a parameters answer

 private:
  platform::Value evaluate(const std::string& script, std::optional<platform::Error>& error) {
    auto call = parseBridgeCall(script);
    if (!call) {
      ++syntaxErrors;
      error = platform::Error("WKErrorDomain", 4, "SyntaxError");
      return nullptr;
    }
    calls.push_back(*call);
    auto value = platform::json::read(call->argument, {.allowFragments = true});
    if (call->callback == "callbackPreCodeParams") {
      params = value;
      if (followParams && value && platform::has(*value, "pk")) {
        platform::Value next{{"url", preCodeAddress(*value)}, {"taskId", platform::get(*value, "taskId")}};
        platform::dispatch::mainQueue().async([this, alive = alive_, next] {
          if (*alive) post("requestPreCode", next);
        });
      }
    } else if (call->callback == "callbackPreCode") {
      preCode = value;
    }
    return nullptr;
  }

  std::shared_ptr<platform::ui::WebView> view_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace razotel::testing
