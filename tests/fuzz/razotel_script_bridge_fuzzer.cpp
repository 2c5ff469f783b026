// Fuzzes the script bridge from the page's side: the input is a message body (JSON of any shape, or the
// "params" text of one of the two functions) posted from an allowed origin, and the dictionary of an answer.
// Properties: a message gets at most one answer, and only when it names a function the bridge knows; every
// answer script, read as a script engine reads it (tests/razotel/bridge_script_reader.h), is one call whose
// argument is exactly the JSON text of the answer (the form the bridge promises the page).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/security/keychain.h"
#include "platform/ui/attributed_string.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorJSEventHandler.h"
#include "razotel_client/VexorSDK.h"
#include "tests/razotel/bridge_script_reader.h"

namespace {

using platform::Value;
namespace ui = platform::ui;

[[noreturn]] void broken(const char* what, const std::string& script) {
  std::fprintf(stderr, "%s: %s\n", what, script.c_str());
  std::abort();
}

struct Bridge {
  std::shared_ptr<razotel::VexorJSEventHandler> handler = razotel::VexorJSEventHandler::make();
  std::shared_ptr<razotel::VexorJSEventDelegate> delegate = std::make_shared<razotel::VexorJSEventDelegate>();
  std::vector<std::string> scripts;

  Bridge() {
    platform::files::makeFreshSandbox("fuzz-bridge");
    platform::security::Keychain::shared().useDirectory("");
    auto interfaces = std::make_shared<platform::net::FakeInterfaces>();
    interfaces->addAddress("pdp_ip0", "10.64.1.2");
    platform::net::setInterfaces(interfaces);
    platform::settings::set("razotel_bridge_allowed_origins", Value::array({"https://page.example.test"}));
    platform::settings::set("razotel_bridge_gateway_domains", Value::array());  // nothing is sent anywhere
    razotel::VexorSDK::initWithSelfKey("rz-app-0001", "rz-secret-0001");
    delegate->VexorJSCallBackWithScript = [this](const std::string& script) { scripts.push_back(script); };
    handler->delegate = delegate;
  }

  // Waits (bounded) until `n` scripts came, then a moment longer to catch a second answer.
  void await(std::size_t n) {
    platform::dispatch::runUntil([&] { return scripts.size() >= n; }, std::chrono::seconds(5));
    platform::dispatch::runFor(std::chrono::milliseconds(1));
  }
};

// The script's argument must be exactly the answer's JSON text, and that text a JSON object.
void checkScript(const std::string& script, const char* callback, const std::string* expectedJson) {
  auto call = razotel::testing::parseBridgeCall(script);
  if (!call) broken("answer script does not read back", script);
  if (call->callback != callback) broken("answer to the wrong callback", script);
  if (expectedJson && call->argument != *expectedJson) broken("answer script changes the JSON text", script);
  auto value = platform::json::read(call->argument);
  if (!value || !value->is_object()) broken("answer is not a JSON object", script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bridge& bridge = *new Bridge;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool preCode = data[0] & 1;
  const char* callback = preCode ? "callbackPreCode" : "callbackPreCodeParams";

  // 1. A message: the input as the whole body when it is JSON, else as the "params" text of a function.
  ui::ScriptMessage message;
  message.name = razotel::VexorJSEventHandler::kMessageName;
  message.frameInfo.securityOrigin = {"https", "page.example.test", 0};
  if (auto body = platform::json::read(text, {.allowFragments = true}); body && (data[0] & 2)) {
    message.body = std::move(*body);
  } else {
    message.body = Value{{"func", preCode ? "requestPreCode" : "getPreCodeParams"}, {"params", text}};
  }
  const Value& func = platform::get(message.body, "func");
  const bool known = func.is_string() && (func.get<std::string>() == "getPreCodeParams" ||
                                          func.get<std::string>() == "requestPreCode");
  bridge.scripts.clear();
  bridge.handler->userContentController(nullptr, message);
  bridge.await(known ? 1 : 0);
  if (bridge.scripts.size() != (known ? 1u : 0u)) broken("not one answer", text);
  if (known) {
    checkScript(bridge.scripts[0],
                func.get<std::string>() == "requestPreCode" ? "callbackPreCode" : "callbackPreCodeParams", nullptr);
  }

  // 2. An answer: the input as the answer dictionary when it is a JSON object, else as a gateway's "msg".
  auto object = platform::json::read(text);
  Value answer = object && object->is_object() ? *object : Value{{"msg", text}, {"result", 80001}};
  // Bytes that are not UTF-8 text reach a page as its decoder reads them; every text arrives unchanged.
  const std::string expected =
      platform::ui::toUTF8(platform::ui::toUTF16(razotel::VexorAPIParasUtil::dictionaryToJson(answer)));
  bridge.scripts.clear();
  if (preCode) {
    bridge.handler->evaluateCallbackPreCodeJs(answer);
  } else {
    bridge.handler->evaluateCallbackPreCodeParamsJs(answer);
  }
  bridge.await(1);
  if (bridge.scripts.size() != 1) broken("not one answer", text);
  checkScript(bridge.scripts[0], callback, &expected);
  return 0;
}
