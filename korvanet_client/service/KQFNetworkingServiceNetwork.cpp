#include "korvanet_client/service/KQFNetworkingServiceNetwork.h"

#include <cstdlib>

#include "korvanet_client/network/KQFNetworking.h"
#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFService.h"

namespace korvanet {

using platform::Value;

namespace {

// Transport configuration keys the services use.
constexpr const char* kWiFiWWanNetwork = "WiFiWWanNetwork";
constexpr const char* kKQFNetworkConfigResponseData = "response_data";
constexpr const char* kKQFNetworkConfigResponseOrigin = "response_origin";

// The sign is dropped first, so -1202 and 1202 both fall into the 1200 to 1206 range.
bool isCertificateCode(std::int64_t code) {
  const std::int64_t c = std::llabs(code);
  return c == 2000 || c == 1012 || (c >= 1200 && c <= 1206) || (c >= 9800 && c <= 9865) || (c >= 9880 && c <= 9886);
}

}  // namespace

// Recursion follows dictionaries but not arrays, which are copied with their nulls: {"a": null,
// "b": {"c": null}, "d": [null]} gives {"b": {}, "d": [null]}. A dictionary that loses its last
// entry stays as {}.
Value KQFJSONObjectByChangeKeysWithNullValues(const Value& object) {
  Value out = Value::object();
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it->is_null()) continue;
    out[it.key()] = it->is_object() ? KQFJSONObjectByChangeKeysWithNullValues(it.value()) : it.value();
  }
  return out;
}

KQFNetworkingServiceNetwork::KQFNetworkingServiceNetwork() : networking_(std::make_shared<KQFNetworking>()) {}

KQFNetworkingServiceNetwork::~KQFNetworkingServiceNetwork() = default;

// The order of the tests decides overlaps. The time-out and certificate codes are matched in
// whatever domain they come, so a socket error with code 1012 gives "200072"; after that the
// socket domain takes its remaining codes, and -1008 gives "200028" just outside that domain.
std::string KQFNetworkingServiceNetwork::resultCodeForError(const platform::Error& error) {
  if (error.code == -1001) return kKQFTimeout;
  if (isCertificateCode(error.code)) return kKQFCertificateFailed;
  if (error.domain == kKQFSocketErrorDomain) return error.code == -90 ? kKQFNoUsableAddress : kKQFSocketFailed;
  if (error.code == -1008) return kKQFRequestFailed;
  return kKQFUnknownError;
}

Value KQFNetworkingServiceNetwork::answerForOutcome(const std::optional<platform::Bytes>& data,
                                                   const std::optional<platform::Error>& error, bool rawBytes) {
  // An error wins over data that arrived with it.
  if (error) {
    KQFConsoleLogger::printConsole("Network Error", {{"domain", error->domain},
                                                     {"code", error->code},
                                                     {"description", error->localizedDescription()}});
    const std::string code = resultCodeForError(*error);
    Value answer = KQFService::codeResult(code.c_str());
    // "200025" stands for whatever the mapping did not recognise, so the description is added to
    // keep the cause visible to the service.
    if (code == kKQFUnknownError) answer["exceptionStackTrace"] = error->localizedDescription();
    return answer;
  }
  if (!data) return KQFService::codeResult(kKQFBadAnswer);
  // Raw bytes skip parsing, so here the answer is not a dictionary and carries no "resultCode".
  if (rawBytes) return platform::data(*data);
  platform::Error parseError;
  const auto parsed = KQFService::jsonFromString(std::string(data->begin(), data->end()), &parseError);
  // Valid JSON that is not a dictionary, such as [1, 2], falls through to "200064" like a body
  // that does not parse.
  if (parsed && parsed->is_object()) return KQFJSONObjectByChangeKeysWithNullValues(*parsed);
  KQFConsoleLogger::printConsole("服务端返回异常格式数据", parsed ? *parsed : Value());
  if (!parsed) KQFConsoleLogger::printConsole("网络请求原始响应数据转换JSON出错", Value(parseError.localizedDescription()));
  return KQFService::codeResult(kKQFBadAnswer);
}

void KQFNetworkingServiceNetwork::startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                                                        const std::optional<platform::net::URLRequest>& request,
                                                        Answer completion) {
  startNetworkInService(std::move(service), forType, request, Value(), std::move(completion));
}

void KQFNetworkingServiceNetwork::startNetworkInService(std::shared_ptr<KQFService> service, bool forType,
                                                        const std::optional<platform::net::URLRequest>& request,
                                                        const Value& configuration, Answer completion) {
  Value transport;
  if (configuration.is_object()) {
    transport = configuration;
    if (platform::has(configuration, kWiFiWWanNetwork)) {
      transport[kKQFNetworkSocketWiFiWWan] = configuration[kWiFiWWanNetwork];
    }
  }
  const bool rawBytes =
      platform::stringOf(platform::get(configuration, kKQFNetworkConfigResponseData)) == kKQFNetworkConfigResponseOrigin;
  auto answer = std::make_shared<Answer>(std::move(completion));
  KQFNetworkingRedirection redirection = [service, forType, answer](const platform::net::HTTPURLResponse& response) {
    if (forType) {
      service->serviceNetworkDisposedRedirectionResponse(response);
    } else if (*answer) {
      // The URL session follows redirects itself: a 3xx that reaches here was not followable.
      (*answer)(KQFService::codeResult(kKQFRequestFailed));
    }
  };
  networking_->startTask(forType, request, transport, std::move(redirection),
                         [answer, rawBytes](std::optional<platform::Bytes> data, std::optional<platform::Error> error) {
                           if (*answer) (*answer)(answerForOutcome(data, error, rawBytes));
                         });
}

void KQFNetworkingServiceNetwork::cancelNetwork() { networking_->cancel(); }

}  // namespace korvanet
