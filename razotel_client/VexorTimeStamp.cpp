#include "razotel_client/VexorTimeStamp.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/user_defaults.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorLogEntity.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "razotel_client/VexorRZEUtil.h"

namespace razotel {
namespace {

std::string formatMillis(double ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f", ms);
  return buf;
}

bool inRange(std::int64_t ms) { return ms >= 0 && ms <= VexorTimeStamp::kMaxServerMilliseconds; }

}  // namespace

std::string VexorTimeStamp::getDeviceTimeStamp() { return formatMillis(platform::date::now() * 1000.0); }

void VexorTimeStamp::setTimeStamp(std::int64_t server) {
  if (!inRange(server)) return;
  const auto device = static_cast<std::int64_t>(platform::date::now() * 1000.0);
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(kTimeStampOffsetKey, server - device);
  defaults.synchronize();
}

std::int64_t VexorTimeStamp::offset() {
  auto v = platform::integerOf(platform::UserDefaults::standard().object(kTimeStampOffsetKey));
  if (!v || *v > kMaxServerMilliseconds || *v < -kMaxServerMilliseconds) return 0;
  return *v;
}

std::string VexorTimeStamp::getTimeStamp() {
  return formatMillis(platform::date::now() * 1000.0 + static_cast<double>(offset()));
}

void VexorTimeStamp::processTimeStamp(const std::optional<platform::Error>& error, const std::string& appId,
                                      const std::string& appSecret) {
  if (!error || (error->code != -30001 && error->code != -10009)) return;
  if (platform::has(error->info, "timeStamp")) {
    auto ms = platform::integerOf(platform::get(error->info, "timeStamp"));
    if (ms && inRange(*ms)) setTimeStamp(*ms);
    return;
  }
  getServerTimeStampValue(appId, appSecret);
}

void VexorTimeStamp::getServerTimeStampValue(const std::string& appId, const std::string& appSecret) {
  requestWithBaseURL(
      VexorRZEUtil::getVexorTSURL(), nullptr, "GET", true, "requestWithBaseURL", appId, appSecret,
      [](const platform::Value& answer, const platform::Bytes&, platform::net::ResponsePtr,
         const std::optional<platform::Error>& error, const std::string&) {
        if (error || !answer.is_object()) return;
        auto result = platform::integerOf(platform::get(answer, "result"));
        const platform::Value& msg = platform::get(answer, "msg");
        if (!result || *result != 0 || !msg.is_string()) return;
        const std::string& text = msg.get_ref<const std::string&>();
        if (text.empty()) return;
        for (char c : text) {
          if (c < '0' || c > '9') return;
        }
        auto ms = platform::parseInteger(text);
        if (ms && inRange(*ms)) setTimeStamp(*ms);
      });
}

void VexorTimeStamp::requestWithBaseURL(const std::string& url, const platform::Value& params,
                                        const std::string& httpMethod, bool paramsEncrypto, const std::string& tag,
                                        const std::string& appId, const std::string& appSecret,
                                        VexorResponseBlock block) {
  platform::net::URLRequest request =
      VexorParasWrapperBridge::requestNetData(url, params, paramsEncrypto, httpMethod, appId, appSecret);
  const std::string reqId = VexorParasWrapperBridge::reqID();
  auto record = VexorLogEntity::make();
  record->setApi("reqTimestamp");
  if (auto q = request.url.find('?'); q != std::string::npos && q + 1 < request.url.size()) {
    record->setErrorParams(request.url.substr(q + 1));
  }
  auto transport = VexorAPIRequestTransport::shared();
  if (!transport) {
    if (!block) return;
    platform::dispatch::mainQueue().async([block, reqId, tag] {
      platform::Value info = {{"msg", "网络连接失败"}, {"result", 80001}, {"reqId", reqId}};
      block(nullptr, {}, nullptr, platform::Error("VexorNetworkErrorDomain", 80001, "网络连接失败", info), tag);
    });
    return;
  }
  transport->startRequest(std::move(request), reqId, std::move(record), tag, std::move(block));
}

}  // namespace razotel
