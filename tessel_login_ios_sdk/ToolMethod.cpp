// The aggregator backend client and the failure statistics (class operations of ToolMethod). Requests go
// through the shared URL session; only the operator lookup answers, on the main queue.
#include "tessel_login_ios_sdk/ToolMethod.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/url_session.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"
#include "tessel_login_ios_sdk/MD5/NSString+MD5.h"
#include "tessel_login_ios_sdk/TesselConsole.h"

namespace tessel {
namespace {

using platform::Value;
namespace net = platform::net;

// A new POST to the backend: default cache policy, 15 s, the body as UTF-8. The operator lookup carries
// the two version headers and no Content-Type; the JSON posts carry only their Content-Type.
net::URLRequest backendRequest(const std::string& url, const std::string& body,
                               const std::optional<std::string>& contentType) {
  net::URLRequest request(url, kBackendTimeoutSeconds);
  request.method = "POST";
  request.cachePolicy = net::CachePolicy::UseProtocolCachePolicy;
  // The presence of a content type decides the header set, so passing one also leaves out both
  // version headers.
  if (contentType) {
    request.setValue(*contentType, "Content-Type");
  } else {
    request.setValue(kSdkVersion, "Sdk-Version");
    request.setValue(ToolMethod::sdkVersionDigits(kSdkVersion), "sdkVersion");
  }
  request.setBody(body);
  return request;
}

}  // namespace

std::string ToolMethod::backendUrl(std::string_view path) {
  // Trailing slashes are removed because the path constants start with one: "host//" plus "/x"
  // becomes "host/x". An empty host setting leaves just the path.
  std::string host = platform::settings::string(kBackendHostSetting);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + std::string(path);
}

std::string ToolMethod::sdkVersionDigits(std::string_view version) {
  std::string out;
  for (char c : version) {
    // Only the capital "V" and the dots are dropped; other characters, including a lower-case "v",
    // stay in their order.
    if (c != '.' && c != 'V') out += c;
  }
  return out;
}

std::string ToolMethod::initSign(const std::string& appId, const std::string& operatorType,
                                 const std::string& secret) {
  std::string text = appId + operatorType + secret;
  // Each pass hashes the text the previous pass returned, not the original input. The joining
  // order and the number of passes both shape the signature, so changing either one changes the
  // result for the same input.
  for (int pass = 0; pass < 4; ++pass) text = md5(text).value_or("");
  return text;
}

void ToolMethod::tesselInitHttpRequestUrl(const std::string& url, const std::string& parameter,
                                          Completion completion) {
  // Every outcome goes through this wrapper, which keeps the completion alive until the reply
  // arrives and moves the call to the main queue. An empty completion is accepted and simply not
  // called.
  auto deliver = [completion = std::move(completion)](Value answer) {
    platform::dispatch::mainQueue().async([completion, answer = std::move(answer)] {
      if (completion) completion(answer);
    });
  };
  auto task = net::URLSession::shared()->dataTask(
      backendRequest(url, parameter, std::nullopt),
      [deliver](platform::Bytes body, net::ResponsePtr, std::optional<platform::Error> error) {
        // An empty body counts as a failed transfer, even when the session reports no error, so it
        // is answered with code "444" and never reaches the parser.
        if (error || body.empty()) {
          deliver(Value{{"code", "444"}, {"msg", "http request error"}});
          return;
        }
        // The status is not read: a 500 with a JSON body is a reply like any other.
        auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        // Text that does not parse becomes a null value, which lets the caller tell an unreadable
        // reply from the "444" of a failed transfer. Callers must therefore check the type before
        // looking up members.
        deliver(parsed ? std::move(*parsed) : Value());
      });
  // A data task is created suspended; without resume nothing is sent and the completion never
  // runs.
  task->resume();
}

void ToolMethod::cellularNetworkTypeStatistics(const std::string& networkType) {
  // This count is posted as plain JSON and does not pass through encryptionParameter as the
  // statistics record does.
  const std::string body = jsonToJsonStr(Value{{"networkType", networkType}});
  auto task = net::URLSession::shared()->dataTask(
      backendRequest(backendUrl(kNetworkIncreasePath), body, std::string("application/json")),
      [](platform::Bytes, net::ResponsePtr, std::optional<platform::Error>) {});
  task->resume();
}

std::optional<Value> ToolMethod::featureRecord(const Text& appId, const Text& operatorType,
                                               const Text& channelType, const Text& sdkVersions,
                                               const Text& cellularNetwork, const Text& featureCode,
                                               const Text& featureMessage, const Text& eventIdentifier,
                                               const Text& otherMessage) {
  GetDeviceMsg device;
  // The array fixes the member order of the record. operatorType is used twice, as simCarrierType
  // and to look up carrierSdkVersion, while carrierType comes from channelType. value_or only
  // keeps the lookup valid when the operator is missing; the record is still refused, because
  // simCarrierType is then missing too.
  const std::pair<const char*, Text> members[] = {
      {"phoneModel", device.device_model_name()},
      {"systemVersion", device.device_system_version()},
      {"phoneTime", getCurrentTimeString()},
      {"networkType", cellularNetwork},
      {"sdkVersion", sdkVersions},
      {"appId", appId},
      {"carrierType", channelType},
      {"carrierSdkVersion", getCarrierSdkVersion(operatorType.value_or(""))},
      {"simCarrierType", operatorType},
      {"errorCode", featureCode},
      {"errorDetails", featureMessage},
      {"eventIdentifier", eventIdentifier},
      {"other", otherMessage},
  };
  Value record = Value::object();
  for (const auto& [key, value] : members) {
    // Only an absent value refuses the record; an empty string is kept. An unknown operator code
    // therefore still produces a record, with "" as its carrierSdkVersion.
    if (!value) return std::nullopt;
    record[key] = *value;
  }
  return record;
}

void ToolMethod::submitFeatureDataEmDbeddingPoint(const Text& appId, const Text& operatorType,
                                                  const Text& channelType, const Text& sdkVersions,
                                                  const Text& cellularNetwork, const Text& featureCode,
                                                  const Text& featureMessage, const Text& eventIdentifier,
                                                  const Text& otherMessage) {
  auto record = featureRecord(appId, operatorType, channelType, sdkVersions, cellularNetwork, featureCode,
                              featureMessage, eventIdentifier, otherMessage);
  // Stays empty both when the record is incomplete and when encryption fails, so one test below
  // covers the two cases and both write the same log line.
  std::optional<std::string> encrypted;
  if (record) encrypted = encryptionParameter(*record);
  if (!encrypted) {
    consoleLog("featureDataError");
    return;
  }
  // The encrypted text is wrapped as the single member "data", so the record's own members do not
  // appear in readable form in the body.
  featureDataHttpRequestUrl(backendUrl(kLogPutPath), jsonToJsonStr(Value{{"data", *encrypted}}));
}

void ToolMethod::featureDataHttpRequestUrl(const std::string& url, const std::string& parameter) {
  auto task = net::URLSession::shared()->dataTask(
      backendRequest(url, parameter, std::string("application/json")),
      [](platform::Bytes, net::ResponsePtr, std::optional<platform::Error> error) {
        // The session sets an error only when the transfer itself fails. A reply with an HTTP
        // error status is not logged, and no failed event is kept or sent again.
        if (error) consoleLog("featureDataE: " + error->localizedDescription());
      });
  task->resume();
}

std::string ToolMethod::getCarrierSdkVersion(std::string_view operatorType) {
  // The versions are fixed texts, not asked from the carrier clients at run time, so they change
  // only when edited here. They end up in the carrierSdkVersion member of the statistics record.
  if (operatorType == "KV") return "5.9.8";
  if (operatorType == "PJ") return "5.1.0";
  if (operatorType == "RZ") return "3.8.13";
  return "";
}

std::string ToolMethod::getCurrentTimeString() { return platform::date::formatNow("YYYY-MM-dd HH:mm:ss"); }

// Writes the bodies of both JSON posts. Unlike dictToJson it does not ask isWritable first, so the
// result for an unwritable value is whatever writePretty gives.
std::string ToolMethod::jsonToJsonStr(const Value& object) { return platform::json::writePretty(object); }

}  // namespace tessel
