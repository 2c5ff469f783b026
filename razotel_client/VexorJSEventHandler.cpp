#include "razotel_client/VexorJSEventHandler.h"

#include <cctype>
#include <optional>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"
#include "platform/net/interfaces.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPILog.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorAnswerDecoding.h"
#include "razotel_client/VexorCommLib/VexorConsole.h"
#include "razotel_client/VexorNetworkReqManager.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorResultCodes.h"

namespace razotel {

using platform::Value;
namespace ui = platform::ui;

namespace {

constexpr const char* kAllowedOriginsSetting = "razotel_bridge_allowed_origins";
constexpr const char* kGatewayDomainsSetting = "razotel_bridge_gateway_domains";
constexpr const char* kCredentialSuffixSetting = "razotel_bridge_credential_suffix";

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so bytes above 0x7F go through unsigned char
  // first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A list setting: a JSON array of texts, or one text of entries separated by commas or spaces (as the
// environment gives it).
std::vector<std::string> listSetting(const char* key) {
  std::vector<std::string> out;
  const Value v = platform::settings::value(key);
  // Array entries that are empty or not texts are skipped, and a setting of another type gives an
  // empty list. For the origin and gateway checks an empty list means that nothing matches.
  if (v.is_array()) {
    for (const auto& e : v) {
      if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e.get<std::string>());
    }
    return out;
  }
  if (!v.is_string()) return out;
  std::string entry;
  // The added comma closes the last entry, so "a, b" is read as "a, b," and gives "a" and "b".
  // Separators in a row add nothing because an empty entry is not stored.
  for (char c : v.get<std::string>() + ",") {
    if (c == ',' || c == ' ') {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  return out;
}

// An https origin on the allow-list: scheme, host (any case) and port all equal, a missing port being 443.
bool isAllowed(const std::string& scheme, const std::string& host, int port) {
  if (scheme != "https" || host.empty()) return false;
  for (const auto& entry : listSetting(kAllowedOriginsSetting)) {
    auto allowed = platform::URL::parse(entry);
    if (allowed && allowed->scheme == "https" && lower(allowed->host) == lower(host) && allowed->effectivePort() == port) {
      return true;
    }
  }
  return false;
}

// The origin of the frame that sent a message.
bool isAllowedOrigin(const ui::SecurityOrigin& origin) {
  return isAllowed(origin.protocol, origin.host, origin.port != 0 ? origin.port : 443);
}

// The origin of the document a web view shows, read by the platform's URL parser: an address it cannot
// read is not allowed.
bool isAllowedPage(const std::string& address) {
  auto url = platform::URL::parse(address);
  return url && url->hasAuthority && isAllowed(url->scheme, url->host, url->effectivePort());
}

// An https URL without user information whose host (and port, 443 when neither names one) is one of the
// gateway domains. Checked for the page's address and for every hop of its request.
bool isGatewayURL(const platform::URL& url) {
  if (url.scheme != "https" || !url.hasAuthority || url.host.empty() || !url.user.empty() || url.password) return false;
  const std::string host = lower(url.host);
  for (const auto& entry : listSetting(kGatewayDomainsSetting)) {
    auto domain = platform::URL::parse("https://" + entry);
    if (domain && domain->path.empty() && !domain->query && lower(domain->host) == host &&
        domain->effectivePort() == url.effectivePort()) {
      return true;
    }
  }
  return false;
}

bool isGatewayAddress(const std::string& address) {
  if (!VexorAnswerDecoding::isUsableAddress(address)) return false;
  auto url = platform::URL::parse(address);
  return url && isGatewayURL(*url);
}

// The body as the console line shows it; one nested too deep is not walked.
std::string bodyText(const Value& body) {
  return platform::nestsDeeperThan(body, VexorJSEventHandler::kMaxMessageDepth) ? "(nested too deep)"
                                                                                : platform::description(body);
}

// `text` as the inside of a single-quoted script string that reads back as `text`: backslash and quote
// escaped, every control character and both line separators (U+2028, U+2029) written as escapes, so the
// payload can neither end the string nor the script.
std::string singleQuotedScriptText(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The text is JSON, which has backslashes of its own. They must be doubled, or the script
    // engine would use them up and the page would parse a different JSON text.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two bytes already covered by the escape; the loop's own step moves past the
      // first.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The page's "params": a JSON text of an object (an object as such is taken too); {} otherwise.
Value paramsOf(const ui::ScriptMessage& message) {
  const Value& raw = platform::get(message.body, "params");
  // Text that does not parse to an object ends as {} below, so later lookups find no keys and
  // textOr supplies its fallbacks.
  Value params = raw.is_string() ? VexorAPIParasUtil::dicFromJsonStr(raw.get<std::string>()) : raw;
  return params.is_object() ? params : Value::object();
}

// The text under `key`, or `fallback` when it is empty or not a text.
std::string textOr(const Value& params, const char* key, const char* fallback) {
  const Value v = VexorAPIParasUtil::VexorAPIGetSafeString(platform::get(params, key));
  return v.is_string() && !v.get<std::string>().empty() ? v.get<std::string>() : std::string(fallback);
}

bool isRegistered() {
  return !VexorAPIParasUtil::VexorAPIIsEmptyStr(VexorAPIDC::getAid()) &&
         !VexorAPIParasUtil::VexorAPIIsEmptyStr(VexorAPIDC::getAS());
}

Value notRegistered() { return Value{{"msg", kMsgNotRegistered}, {"result", kVexorNotRegistered}}; }
Value noAddress() { return Value{{"result", kVexorNoAddress}, {"msg", kMsgNoAddress}}; }

// What the page gets for the outcome of its pre-login. With a task id, a success's "data" is the decrypted
// object that also holds "gwAuth"; without one, "data" stays as the gateway sent it and "gwAuth" is left out.
Value pageAnswer(const Value& answer, const std::optional<platform::Error>& error, bool withTask) {
  // No answer object means the request failed before a usable reply. The error's own info is
  // preferred, since it can already have the shape the page expects; otherwise msg and result are
  // built from the error, or from the unreadable-answer defaults, with an empty reqId.
  if (!answer.is_object()) {
    if (error && error->info.is_object()) return error->info;
    return VexorAnswerDecoding::errorInfo(error ? error->description : kMsgUnreadable,
                                          error ? error->code : kVexorUnreadable, "");
  }
  Value out = answer;
  if (VexorAnswerDecoding::resultOf(answer) != kVexorSuccess) {
    // A failed answer keeps its other fields but goes out without "data".
    out.erase("data");
    return out;
  }
  if (!withTask) {
    out.erase("gwAuth");
    return out;
  }
  const Value& hex = platform::get(answer, "data");
  // PgmDe decrypts with the process's random key, so "data" opens only while the key used for the
  // request is still the stored one.
  Value decrypted = hex.is_string()
                        ? VexorAPIParasUtil::dicFromJsonStr(VexorParasWrapperBridge::PgmDe(hex.get<std::string>()))
                        : Value(nullptr);
  out.erase("data");
  out.erase("gwAuth");
  if (decrypted.is_object()) {
    // "gwAuth" moves from the top level into the decrypted object. For example {"result": 0,
    // "data": HEX, "gwAuth": G} becomes {"result": 0, "data": {..., "gwAuth": G}}. If "data" does
    // not decrypt to an object, neither field is in the answer.
    if (platform::has(answer, "gwAuth")) decrypted["gwAuth"] = answer["gwAuth"];
    out["data"] = std::move(decrypted);
  }
  return out;
}

// Builds the script now and hands it over on the main queue, while the bridge still exists.
void deliver(const std::weak_ptr<VexorJSEventHandler>& bridge, const char* callback, const char* logLabel,
             const Value& dictionary) {
  std::string script = std::string("ejsBridge.") + callback + "('" +
                       singleQuotedScriptText(VexorAPIParasUtil::dictionaryToJson(dictionary)) + "')";
  platform::dispatch::mainQueue().async([bridge, logLabel, script = std::move(script)] {
    auto self = bridge.lock();
    if (!self) return;
    if (auto d = self->delegate.lock(); d && d->VexorJSCallBackWithScript) {
      d->VexorJSCallBackWithScript(script);
      return;
    }
    auto webView = self->wkWebView;
    if (!webView) return;
    // The page may have moved on since it asked: an answer never runs in a document of another origin.
    if (!isAllowedPage(webView->url())) {
      vexorConsoleLog("++Vexor++ script bridge: the web view shows a page that is not allowed; answer dropped");
      return;
    }
    webView->evaluateJavaScript(script, [logLabel](const Value& result, const std::optional<platform::Error>& error) {
      vexorConsoleLog(std::string("------------") + logLabel + "-------------response=" + platform::description(result) +
                      "，error=" + (error ? error->description : std::string("(null)")));
    });
  });
}

}  // namespace

std::shared_ptr<VexorJSEventHandler> VexorJSEventHandler::make() {
  // The handler must be owned by a shared_ptr from the start, because the methods below use
  // shared_from_this and weak_from_this.
  return std::shared_ptr<VexorJSEventHandler>(new VexorJSEventHandler());
}

ui::ScriptMessageHandler VexorJSEventHandler::scriptMessageHandler() {
  // The returned function holds the handler strongly, so the handler lives at least as long as the
  // function is kept. The queued tasks further down hold it weakly instead.
  return [self = shared_from_this()](const ui::ScriptMessage& message) {
    self->userContentController(message.webView ? message.webView->configuration().userContentController : nullptr,
                                message);
  };
}

void VexorJSEventHandler::userContentController(const std::shared_ptr<ui::UserContentController>&,
                                                const ui::ScriptMessage& message) {
  // The line's text is built only when it is printed.
  if (VexorAPIDC::isPrintLog()) {
    vexorConsoleLog("------------VexorJSEventHandler-------------message name=" + message.name +
                    "，body=" + bodyText(message.body));
  }
  startHandleJsEvents(message);
}

void VexorJSEventHandler::VexorHandleJsEvents(const ui::ScriptMessage& message, const Value& credt) {
  if (VexorAPIDC::isPrintLog()) {
    vexorConsoleLog("------------QW VexorQWJSEventHandler-------------message name=" + message.name +
                    "，body=" + bodyText(message.body));
  }
  // Without a suffix the credential would be the bare class name, which any page can guess.
  const std::string suffix = platform::settings::string(kCredentialSuffixSetting);
  if (suffix.empty()) {
    vexorConsoleLog("++Vexor++ script bridge: no credential suffix is set; forwarded message ignored");
    return;
  }
  if (!credt.is_string() || credt.get<std::string>() != std::string("VexorJSEventHandler") + suffix) return;
  startHandleJsEvents(message);
}

void VexorJSEventHandler::startHandleJsEvents(const ui::ScriptMessage& message) {
  if (message.name != kMessageName || message.body.is_null()) return;
  if (!isAllowedOrigin(message.frameInfo.securityOrigin)) {
    vexorConsoleLog("++Vexor++ script bridge: message from an origin that is not allowed; ignored");
    return;
  }
  const Value& func = platform::get(message.body, "func");
  if (!func.is_string()) return;
  const std::string name = func.get<std::string>();
  if (name != "getPreCodeParams" && name != "requestPreCode") return;
  if (platform::nestsDeeperThan(message.body, kMaxMessageDepth)) {
    vexorConsoleLog("++Vexor++ script bridge: message body nested too deep; refused");
    if (name == "getPreCodeParams") {
      evaluateCallbackPreCodeParamsJs(noAddress());
    } else {
      evaluateCallbackPreCodeJs(noAddress());
    }
    return;
  }
  ui::ScriptMessage copy = message;
  copy.webView = nullptr;  // the page's view may be gone by the time the function runs
  platform::dispatch::mainQueue().async([weak = weak_from_this(), name, copy = std::move(copy)] {
    auto self = weak.lock();
    if (!self) return;
    if (name == "getPreCodeParams") {
      self->performCallbackPreCodeParams(copy);
    } else {
      self->performCallbackPreCode(copy);
    }
  });
}

void VexorJSEventHandler::performCallbackPreCodeParams(const ui::ScriptMessage& message) {
  if (!isRegistered()) {
    evaluateCallbackPreCodeParamsJs(notRegistered());
    return;
  }
  const Value params = paramsOf(message);
  // Missing or empty parameters are replaced here, so the bridge call below gets "wzb" and "2"
  // instead of empty texts.
  const std::string st = textOr(params, "st", ""), bt = textOr(params, "bt", "wzb"),
                    authType = textOr(params, "authType", "2");
  // Both values are read before the hop and captured by copy, so the queued work uses the
  // registration that isRegistered has just checked.
  const std::string appId = VexorAPIDC::getAid(), appSecret = VexorAPIDC::getAS();
  platform::dispatch::globalQueue().async([weak = weak_from_this(), appId, appSecret, st, bt, authType] {
    // The callback fills `answer` by reference and deliver reads it straight after the call, so
    // this relies on pspams running the callback before it returns. A pspams that called back
    // later would write to a dead local. If the callback does not run, `answer` stays null.
    Value answer;
    VexorParasWrapperBridge::pspams(appId, appSecret, bt, st, authType, "",
                                    [&answer](const std::string& wrappedKey, const std::string& scriptText) {
                                      answer = Value{{"pk", wrappedKey},
                                                     {"ps", scriptText},
                                                     {"taskId", VexorParasWrapperBridge::getAtksDI()},
                                                     {"jsInterVer", "1.0"}};
                                    });
    deliver(weak, "callbackPreCodeParams", "evaluateCallbackPreCodeParamsJs", answer);
  });
}

void VexorJSEventHandler::performCallbackPreCode(const ui::ScriptMessage& message) {
  if (!isRegistered()) {
    evaluateCallbackPreCodeJs(notRegistered());
    return;
  }
  if (!VexorAPIParasUtil::ipAddressWithIfaName(platform::net::cellularInterfaceName())) {
    evaluateCallbackPreCodeJs(Value{{"msg", kMsgNoCellular}, {"result", kVexorNoCellular}});
    return;
  }
  const Value params = paramsOf(message);
  const std::string taskId = textOr(params, "taskId", ""), url = textOr(params, "url", "");
  if (url.empty()) {
    evaluateCallbackPreCodeJs(noAddress());
    return;
  }
  if (!isGatewayAddress(url)) {
    vexorConsoleLog("++Vexor++ script bridge: the page's address is not an https address of the gateway; refused");
    evaluateCallbackPreCodeJs(noAddress());
    return;
  }
  VexorAPIParasUtil::hasCellularDataPermission([weak = weak_from_this(), url, taskId](bool allowed) {
    if (!allowed) {
      const std::string reqId = VexorParasWrapperBridge::reqID();
      deliver(weak, "callbackPreCode", "evaluateCallbackPreCodeJs",
              Value{{"result", kVexorNoPermission}, {"msg", kMsgNoPermission}, {"reqId", reqId}});
      VexorAPILog::startUpload80012LogWithReqID(reqId);
      return;
    }
    VexorAPIParasUtil::onGlobalQueue([weak, url, taskId] {
      VexorNetworkReqManager::JSCallClientPreLogin(
          url,
          [weak, withTask = !taskId.empty()](const Value& answer, const platform::Bytes&, platform::net::ResponsePtr,
                                             const std::optional<platform::Error>& error, const std::string&) {
            deliver(weak, "callbackPreCode", "evaluateCallbackPreCodeJs", pageAnswer(answer, error, withTask));
          },
          isGatewayURL);  // the domain limit holds for every hop, not only the page's address
    });
  });
}

// The two methods below differ in the page function they call. Both go through deliver, so the
// script runs later on the main queue and not before they return.
void VexorJSEventHandler::evaluateCallbackPreCodeParamsJs(const Value& dictionary) {
  deliver(weak_from_this(), "callbackPreCodeParams", "evaluateCallbackPreCodeParamsJs", dictionary);
}

void VexorJSEventHandler::evaluateCallbackPreCodeJs(const Value& dictionary) {
  deliver(weak_from_this(), "callbackPreCode", "evaluateCallbackPreCodeJs", dictionary);
}

void VexorJSEventHandler::starUploadLog(const std::string& reqId) { VexorAPILog::startUpload80012LogWithReqID(reqId); }

}  // namespace razotel
