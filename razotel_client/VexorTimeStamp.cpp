/*
 * Keeps the client's clock in step with the gateway by storing one number, server time minus
 * device time, in the user defaults and adding it whenever a stamp is made. A failure with a
 * time-stamp code leads to processTimeStamp, which takes the server time from the error or
 * requests it; both ways end in setTimeStamp. Requests for the time are counted in a process-wide
 * counter, which waitUntilIdle polls.
 */
#include "razotel_client/VexorTimeStamp.h"

#include <atomic>
#include <cstdio>
#include <thread>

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

// Both ends are allowed. The bound also keeps the subtraction in setTimeStamp far from overflow.
bool inRange(std::int64_t ms) { return ms >= 0 && ms <= VexorTimeStamp::kMaxServerMilliseconds; }

// Time-stamp requests still on the wire (the host may wait for them before its process ends).
std::atomic<int>& inFlight() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace

std::string VexorTimeStamp::getDeviceTimeStamp() { return formatMillis(platform::date::now() * 1000.0); }

void VexorTimeStamp::setTimeStamp(std::int64_t server) {
  // The previous offset stays in force when the server time is unusable.
  if (!inRange(server)) return;
  const auto device = static_cast<std::int64_t>(platform::date::now() * 1000.0);
  auto& defaults = platform::UserDefaults::standard();
  // With server 1700000005000 and device 1700000000000 the stored offset is 5000, and a stamp made
  // two seconds later reads 1700000007000. A device clock that runs ahead gives a negative offset.
  defaults.set(kTimeStampOffsetKey, server - device);
  defaults.synchronize();
}

std::int64_t VexorTimeStamp::offset() {
  auto v = platform::integerOf(platform::UserDefaults::standard().object(kTimeStampOffsetKey));
  // The stored value is checked again on reading, since it comes from persistent storage. A
  // negative offset is valid, so the range is symmetric here, unlike that of a server time.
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
    // A "timeStamp" entry ends the correction even when its value is unusable; the endpoint is
    // asked only when the entry is absent.
    return;
  }
  getServerTimeStampValue(appId, appSecret);
}

void VexorTimeStamp::getServerTimeStampValue(const std::string& appId, const std::string& appSecret) {
  // Counted before the request is handed over, so a waiter can't see zero while it is being
  // started. The count returns to zero only if the block below runs once.
  ++inFlight();
  requestWithBaseURL(
      VexorRZEUtil::getVexorTSURL(), nullptr, "GET", true, "requestWithBaseURL", appId, appSecret,
      [](const platform::Value& answer, const platform::Bytes&, platform::net::ResponsePtr,
         const std::optional<platform::Error>& error, const std::string&) {
        // Lowers the count on every return path, and only after setTimeStamp has run, so a
        // finished waitUntilIdle means the new offset is already stored.
        struct Done {
          ~Done() { --inFlight(); }
        } done;
        if (error || !answer.is_object()) return;
        auto result = platform::integerOf(platform::get(answer, "result"));
        const platform::Value& msg = platform::get(answer, "msg");
        if (!result || *result != 0 || !msg.is_string()) return;
        const std::string& text = msg.get_ref<const std::string&>();
        if (text.empty()) return;
        // Digits only: "1700000000000" passes, while "-5", "1.7e12" or a text with spaces leaves
        // the offset alone.
        for (char c : text) {
          if (c < '0' || c > '9') return;
        }
        auto ms = platform::parseInteger(text);
        if (ms && inRange(*ms)) setTimeStamp(*ms);
      });
}

bool VexorTimeStamp::waitUntilIdle(platform::dispatch::Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (inFlight() > 0) {
    // The count is tested before the deadline, so a zero timeout still returns true when nothing
    // is pending.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The answer may be delivered on the main queue: on the main thread, keep it running meanwhile.
    if (platform::dispatch::isMainThread()) {
      platform::dispatch::runFor(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void VexorTimeStamp::requestWithBaseURL(const std::string& url, const platform::Value& params,
                                        const std::string& httpMethod, bool paramsEncrypto, const std::string& tag,
                                        const std::string& appId, const std::string& appSecret,
                                        VexorResponseBlock block) {
  platform::net::URLRequest request =
      VexorParasWrapperBridge::requestNetData(url, params, paramsEncrypto, httpMethod, appId, appSecret);
  // Read right after the request is built, because the transport and the error below must carry
  // the id belonging to that request.
  const std::string reqId = VexorParasWrapperBridge::reqID();
  auto record = VexorLogEntity::make();
  record->setApi("reqTimestamp");
  // For an address ending in "/t?a=1" the record gets "a=1"; with no "?" or nothing behind it, the
  // parameters stay unset.
  if (auto q = request.url.find('?'); q != std::string::npos && q + 1 < request.url.size()) {
    record->setErrorParams(request.url.substr(q + 1));
  }
  auto transport = VexorAPIRequestTransport::shared();
  if (!transport) {
    if (!block) return;
    // Queued even when the caller is on the main thread, so the block never runs inside this call.
    platform::dispatch::mainQueue().async([block, reqId, tag] {
      platform::Value info = {{"msg", "网络连接失败"}, {"result", 80001}, {"reqId", reqId}};
      block(nullptr, {}, nullptr, platform::Error("VexorNetworkErrorDomain", 80001, "网络连接失败", info), tag);
    });
    return;
  }
  transport->startRequest(std::move(request), reqId, std::move(record), tag, std::move(block));
}

}  // namespace razotel
