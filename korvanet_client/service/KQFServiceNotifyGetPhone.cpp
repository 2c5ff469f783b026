#include "korvanet_client/service/KQFServiceNotifyGetPhone.h"

#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "platform/foundation/url.h"

namespace korvanet {
namespace {

// An http or https address from outside text, resolved against `base`; nothing for anything else.
std::optional<std::string> followableAddress(const std::string& text, const std::string& base) {
  std::optional<platform::URL> url;
  if (auto b = platform::URL::parse(base)) {
    url = b->resolve(text);
  } else {
    url = platform::URL::parse(text);
  }
  // Checked after resolving, so a relative address is judged by the scheme and host it ends up
  // with.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) return std::nullopt;
  return url->absoluteString();
}

}  // namespace

void KQFServiceNotifyGetPhone::serviceNetworkDisposedRedirectionResponse(
    const platform::net::HTTPURLResponse& response) {
  if (chainHasAnswered()) return;
  bool again;
  {
    std::lock_guard lock(lock_);
    again = redirectFollowed_;
    redirectFollowed_ = true;
  }
  if (!boolValueForKey("wapCarrier") || again) {
    KQFConsoleLogger::printConsole("Korvanet网关发生重定向", Value(response.url));
    finishServiceWithResult(codeResult(kKQFRedirectFailed));
    return;
  }
  if (auto pplocation = response.value("pplocation")) setData("pplocation", *pplocation);
  const bool razotel = textOf(dataForKey("pplocation")).find("RazotelNotify") != std::string::npos;
  addData(razotel ? "getRazotelMobile" : "getPelunetMobile", "interfaceType");
  addData(std::to_string(response.statusCode), "interfaceCode");
  addData(uptimeStamp(), "interfaceElasped");

  const auto location = response.value("Location");
  const auto address = location ? followableAddress(*location, response.url) : std::nullopt;
  auto request = address ? requestWithURL(*address, "GET", Value::object()) : std::nullopt;
  if (!request) {
    KQFConsoleLogger::printConsole("重定向地址不合法", Value(location.value_or("")));
    finishServiceWithResult(codeResult(kKQFRedirectFailed));
    return;
  }
  auto self = std::static_pointer_cast<KQFServiceNotifyGetPhone>(shared_from_this());
  // On Wi-Fi and cellular the other carrier's requests are bound as strictly as the number fetch: a failed
  // binding fails them rather than letting them leave by Wi-Fi.
  Value configuration = cellularConfiguration();
  configuration["response_data"] = "response_origin";
  sendCellular(*request, configuration,
               [self](const Value& answer) { self->startNotifyWithWapData(answer); });
}

// Gives nothing without a pplocation string, a kept original request or a followable address; the
// caller reports that as kKQFNoNotifyAddress.
std::optional<platform::net::URLRequest> KQFServiceNotifyGetPhone::notifyRequest() {
  const Value data = allData();
  const Value& pplocation = platform::get(data, "pplocation");
  const auto original = originalRequest();
  if (!pplocation.is_string() || !original) return std::nullopt;
  const auto address = followableAddress(pplocation.get<std::string>(), original->url);
  if (!address) return std::nullopt;
  Value head = Value::object();
  for (const auto& [name, value] : original->headers) head[name] = value;
  std::string funcType = textOf(platform::get(data, "funcType"));
  std::string userCapaid = funcType == "pre" ? "" : textOf(platform::get(data, "userCapaid"));
  // Network type "3" forces the "pre" form whatever was asked: with userCapaid "200" the body
  // still carries funcType "pre" and an empty userCapaid.
  if (textOf(platform::get(data, "networktype")) == "3") {
    funcType = "pre";
    userCapaid.clear();
  }
  // Recorded after the override, so that the value kept for decoding the answer is the one really
  // sent.
  setSentFuncType(funcType);
  const Value body = {{"data", platform::get(data, "data")},
                      {"ver", "1.0"},
                      {"operatortype", platform::get(data, "operatortype")},
                      {"funcType", funcType},
                      {"userCapaid", userCapaid}};
  return requestWithURL(*address, "POST", {{"HTTP-Head", head}, {"HTTP-Body", body}});
}

void KQFServiceNotifyGetPhone::startNotifyWithWapData(const Value& wapData) {
  if (chainHasAnswered()) return;
  if (platform::isData(wapData)) {
    addData("200", "interfaceCode");
    const auto bytes = platform::bytesOf(wapData);
    const std::string text(bytes.begin(), bytes.end());
    if (!isUTF8Text(text)) {
      KQFConsoleLogger::printConsole("Data转字符串失败", Value());
      finishServiceWithResult(codeResult(kKQFRedirectFailed));
      return;
    }
    setData("data", text);
    auto request = notifyRequest();
    if (!request) {
      KQFConsoleLogger::printConsole("Notify请求为空", Value());
      finishServiceWithResult(codeResult(kKQFNoNotifyAddress));
      return;
    }
    const bool razotel = textOf(dataForKey("pplocation")).find("RazotelNotify") != std::string::npos;
    addData(razotel ? "getRazotelNotifyV2" : "getPelunetNotifyV2", "interfaceType");
    addData(uptimeStamp(), "interfaceElasped");
    auto self = std::static_pointer_cast<KQFServiceNotifyGetPhone>(shared_from_this());
    sendCellular(*request, cellularConfiguration(),
                 [self](const Value& answer) { self->finishServiceWithResult(answer); });
    return;
  }
  KQFConsoleLogger::printConsole("WapData类型异常", Value(wapData.type_name()));
  if (wapData.is_object() && platform::has(wapData, "resultCode")) {
    finishServiceWithResult(wapData);
  } else {
    finishServiceWithResult(codeResult(kKQFRedirectFailed));
  }
}

}  // namespace korvanet
