// The gateway's side of the carrier web page: the page's own pre-login GET (its address carries the "pk" and
// "ps" texts the app's script bridge handed the page) and the test page whose script drives the bridge.
#include "peers/razotel/razotel_gateway_peer.h"

#include "platform/foundation/settings.h"

namespace peers::razotel {

// The script installs window.ejsBridge before it posts getPreCodeParams, so the callbacks exist
// when the app replies. A reply with a "result" member is a refusal and ends the run. Otherwise
// pk, ps and taskId are percent-encoded, which keeps characters such as + and & intact in the
// query, and requestPreCode asks the app to fetch that address. The document title carries the
// outcome.
std::string bridgeTestPage() {
  return R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Razotel page pre-login</title>
</head>
<body>
<h1>Razotel page pre-login</h1>
<p>This page asks the app for its pre-login parameters, then asks it to send the page's own pre-login over
the cellular interface.</p>
<script>
(function () {
  var bridge = window.webkit.messageHandlers.VexorJsBridge;
  var address = location.origin + "/api/v1/precode";
  function post(func, params) {
    bridge.postMessage({ func: func, params: JSON.stringify(params) });
  }
  window.ejsBridge = {
    callbackPreCodeParams: function (text) {
      var p = JSON.parse(text);
      if (p.result !== undefined) {
        document.title = "parameters refused " + p.result;
        return;
      }
      post("requestPreCode", {
        url: address + "?pk=" + encodeURIComponent(p.pk) + "&ps=" + encodeURIComponent(p.ps) +
             "&taskId=" + encodeURIComponent(p.taskId),
        taskId: p.taskId
      });
    },
    callbackPreCode: function (text) {
      var a = JSON.parse(text);
      document.title = a.result === 0 ? "pre-login done" : "pre-login failed " + a.result;
    }
  };
  post("getPreCodeParams", { bt: "wzb", authType: "2", st: "" });
})();
</script>
</body>
</html>
)html";
}

Response RazotelGatewayPeer::pageCode(const Request& request) {
  PageCodeSeen seen;
  seen.request = request;
  seen.socketForm = request.raw == clientSocketBytes(request);
  seen.taskId = request.queryParam("taskId");
  // Without key_, or when pk does not unwrap, the request is still recorded but stays unopened
  // with an empty randomKey.
  if (auto key = key_ ? unwrapKey(*key_, request.queryParam("pk")) : std::nullopt) {
    auto plain = decryptList(request.queryParam("ps"), *key);
    auto fields = plain ? splitScriptList(*plain) : std::nullopt;
    if (fields) {
      seen.randomKey = *key;
      seen.fields = *fields;
      // Decryption alone is not enough: field q13 must equal the configured app ID. On a mismatch
      // the key and fields stay in the record, yet the default answer is the failure.
      seen.opened = field(*fields, "q13") == options_.appId;
    }
  }
  if (request.hasHeader("pipl")) {
    seen.addresses = decryptList(request.header("pipl"), platform::settings::string("razotel_pipl_key"));
  }
  // Both values are copied out before the record is moved into pageCodes_.
  const bool opened = seen.opened;
  const std::string key = seen.randomKey;
  pageCodes_.push(std::move(seen));
  // A queued answer takes precedence over the request's own verdict and is used up by it. With the
  // queue empty, an opened request succeeds and an unopened one gets -10001.
  std::optional<GatewayAnswer> scripted = answers_.takeFirst();
  GatewayAnswer answer = scripted ? std::move(*scripted) : opened ? GatewayAnswer::success()
                                                                   : GatewayAnswer::failure(-10001, "参数错误");
  return answerWith(answer, request, key);
}

std::vector<PageCodeSeen> RazotelGatewayPeer::pageCodes() const { return pageCodes_.items(); }

}  // namespace peers::razotel
