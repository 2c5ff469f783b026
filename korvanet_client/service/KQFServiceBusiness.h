// The business rules of the pre-login credential ("scrip") that the service chains share: its expiry stamp,
// the two-minute margin that counts it expired, and the cache lookup for an operator type. The class methods of
// KQFService's business category: KQFService derives from this class, so they read as KQFService::...
// Any thread.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace korvanet {

class KQFBusiness {
 public:
  // A scrip counts as expired this long before its stamp.
  static constexpr double kScripExpiryMarginMs = 120000;

  // "%.0f" of (seconds since 1970 now + `scripExpiresIn` seconds) x 1000; a value without a numeric value
  // (number or numeric text) counts as 0.
  static std::string phonescripEDWithScripExpiresIn(const platform::Value& scripExpiresIn);
  // True when the numeric value of `phonescripED` (0 when it has none) lies less than 120000 ms ahead.
  static bool isPhonescripExpired(const platform::Value& phonescripED);
  // The cached pre-login answer for `operatorType` from the persistent scrip record (the memory copy when the
  // store holds none, as after a write that failed): {"resultCode": "103000",
  // "desc": "success", "phonescrip", "securityPhone", "operatortype", "scripExpiresIn": "notExpire"}; an empty
  // dictionary when there is none, it expired or it belongs to another operator type. Never deletes.
  static platform::Value phoneScripCacheWithOperatorType(const platform::Value& operatorType);

  // Removes the scrip record from both domains (persistent and memory).
  static void deleteScripFromAllDomains();

  // The numeric value of a number or of text ("doubleValue": leading numeric part, 0 without one).
  static double numericValue(const platform::Value& v);
};

}  // namespace korvanet
