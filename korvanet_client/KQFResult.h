// The dictionary every operation of the Korvanet client hands back: "resultCode" ("103000" is success),
// "desc", "traceId", "operatortype" and, by operation, "scripExpiresIn", "token", "tokenExpiresIn", "openId"
// or "exceptionStackTrace". Every value is text; the pre-login credential and the masked number never appear.
#pragma once

#include <functional>

#include "platform/foundation/value.h"

namespace korvanet {

using KQFResult = platform::Value;
using KQFResultBlock = std::function<void(const KQFResult&)>;

// A chain's answer as the caller gets it: numbers and flags as their text, nested values as compact JSON,
// null members left out, and "phonescrip", "phonescripED" and "securityPhone" removed. Any thread.
KQFResult KQFResultWithAnswer(const platform::Value& answer);

// {"resultCode": code, "desc": its text} (plus "traceId" when `traceId` is not empty). Any thread.
KQFResult KQFResultWithCode(const std::string& code, const std::string& traceId = {});

}  // namespace korvanet
