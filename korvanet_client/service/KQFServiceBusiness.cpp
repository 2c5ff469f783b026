/*
 * Decides whether a stored scrip can answer in place of a gateway exchange. A lifetime in seconds
 * becomes an absolute millisecond stamp, and the lookup tests the stored stamp against the clock
 * on each call, so nothing here has to run when a scrip expires. The only state is the record held
 * in KQFSDKStorage.
 */
#include "korvanet_client/service/KQFServiceBusiness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvanet_client/KQFSDKStorage.h"
#include "platform/foundation/date.h"

namespace korvanet {

using platform::Value;

double KQFBusiness::numericValue(const Value& v) {
  if (platform::isNumber(v)) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!platform::isString(v)) return 0;
  const std::string& text = v.get_ref<const std::string&>();
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod stops at the first character that does not fit: "12abc" gives 12, while "abc" leaves
  // end at begin and gives 0.
  double d = std::strtod(begin, &end);
  if (end == begin || d != d) return 0;  // no numeric part, or NaN
  return d;
}

std::string KQFBusiness::phonescripEDWithScripExpiresIn(const Value& scripExpiresIn) {
  // With a clock of 1700000000 s and a lifetime of "3600" the stamp is "1700003600000".
  double ms = (platform::date::now() + numericValue(scripExpiresIn)) * 1000.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", ms);
  return text;
}

bool KQFBusiness::isPhonescripExpired(const Value& phonescripED) {
  double nowMs = platform::date::now() * 1000.0;
  // A missing stamp counts as 0 and so reads as expired. With 119999 ms left the scrip is expired,
  // with exactly 120000 it still counts.
  return numericValue(phonescripED) - nowMs < kScripExpiryMarginMs;
}

Value KQFBusiness::phoneScripCacheWithOperatorType(const Value& operatorType) {
  Value record = KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary);
  // Both domains are written together and deleted together; a store that could not be written (a full disk)
  // holds none while the memory copy written beside it does: the chain goes on with that copy.
  if (!platform::isDictionary(record) || record.empty()) record = KQFSDKStorage::memoryObjectWithKey(kKQFScripKey);
  if (!platform::isDictionary(record) || record.empty()) return Value::object();
  if (isPhonescripExpired(platform::get(record, "phonescripED"))) return Value::object();
  if (platform::get(record, "operatortype") != operatorType) return Value::object();
  // "notExpire" has no numeric part, so numericValue would read it as a lifetime of 0.
  return Value{{"resultCode", "103000"},
               {"desc", "success"},
               {"phonescrip", platform::get(record, "phonescrip")},
               {"securityPhone", platform::get(record, "securityPhone")},
               {"operatortype", platform::get(record, "operatortype")},
               {"scripExpiresIn", "notExpire"}};
}

void KQFBusiness::deleteScripFromAllDomains() {
  // Both copies must go: the lookup falls back to memory and would otherwise still find the
  // record.
  KQFSDKStorage::deletePersistentObjectWithKey(kKQFScripKey, kKQFClassDictionary);
  KQFSDKStorage::deleteMemoryObjectWithKey(kKQFScripKey);
}

}  // namespace korvanet
