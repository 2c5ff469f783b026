// The server-time offset: every time stamp the client sends is the device clock plus the offset the
// gateway's time-stamp endpoint last gave (kept in the user defaults across launches). Also the time
// correction after a rejected time stamp and the signed general API request it uses (VexorSDK forwards
// processTimeStamp, getServerTimeStampValue and requestWithBaseURL here). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "razotel_client/VexorTransportSeams.h"

namespace razotel {

class VexorTimeStamp {
 public:
  // Server times outside [0, kMaxServerMilliseconds] (year 9999) are not numbers for the client.
  static constexpr std::int64_t kMaxServerMilliseconds = 253402300799999;

  // The device clock in ms since 1970, "%.0f".
  static std::string getDeviceTimeStamp();
  // offset := server - device ms, stored under "APISDKTIMESTAMP"; out-of-range times are ignored.
  static void setTimeStamp(std::int64_t serverMilliseconds);
  // Device ms plus the stored offset (0 when none or out of range), "%.0f".
  static std::string getTimeStamp();
  // The stored offset in ms (0 when none).
  static std::int64_t offset();

  // After a failure: codes -30001 and -10009 correct the offset, from the info's "timeStamp" when it has
  // one (an integer in range), else by asking the time-stamp endpoint. Other errors: nothing.
  static void processTimeStamp(const std::optional<platform::Error>& error, const std::string& appId,
                               const std::string& appSecret);
  // GET of the time-stamp endpoint (signed, encrypted parameters); an answer {"result": 0, "msg": digits}
  // sets the offset. Failures change nothing and reach nobody.
  static void getServerTimeStampValue(const std::string& appId, const std::string& appSecret);
  // Waits until every time-stamp request has answered (a host before its process ends); false when
  // `timeout` passed first. Keeps the main queue running when called on the main thread.
  static bool waitUntilIdle(platform::dispatch::Duration timeout);
  // A signed request of the general API through the installed VexorAPIRequestTransport (record "api"
  // "reqTimestamp"); without a transport the block gets error 80001 on the main queue.
  static void requestWithBaseURL(const std::string& url, const platform::Value& params, const std::string& httpMethod,
                                 bool paramsEncrypto, const std::string& tag, const std::string& appId,
                                 const std::string& appSecret, VexorResponseBlock block);
};

}  // namespace razotel
