#include "korvanet_client/service/KQFServiceLogReport.h"

#include <cmath>

#include "korvanet_client/network/KQFNetworking.h"
#include "platform/foundation/settings.h"

namespace korvanet {
namespace {

// Accepts a stamp as text or as a number; other types, and text that does not parse, give no
// value.
std::optional<double> stamp(const Value& v) {
  if (v.is_string()) return platform::parseDouble(v.get<std::string>());
  if (platform::isNumber(v)) return v.get<double>();
  return std::nullopt;
}

}  // namespace

Value KQFServiceLogReport::necessaryRequestHeadKeys() const {
  return {{"appid", "appid"}, {"traceId", "traceId"}, {"sdkVersion", "sdkVersion"}};
}

Value KQFServiceLogReport::necessaryLogReportKeys() {
  return {{"appid", "appid"},
          {"traceId", "traceId"},
          {"event", "event"},
          {"dev_brand", "brand"},
          {"timeOut", "timeOut"},
          {"sdkver", "sdkVersion"},
          {"resultCode", "resultCode"},
          {"appName", "appName"},
          {"AID", "AID"},
          {"mobilemodel", "reqDevice"},
          {"mobilesystem", "reqSystem"},
          {"loginType", "loginType"},
          {"loginTime", "loginTime"},
          {"clientType", "clientType"},
          {"appVersion", "appVersion"},
          {"networktype", "networkType"},
          {"elapsedTime", "elapsedTime"},
          {"requestTime", "requestTime"},
          {"requestType", "requestType"},
          {"responseTime", "responseTime"},
          {"operatortype", "operatorType"},
          {"networkClass", "networkClass"},
          {"networkClassDetail", "networkClassDetail"},
          {"operatornull", "operatornull"}};
}

Value KQFServiceLogReport::necessaryBodyHeadFieldKeys() {
  return {{"appid", "appid"}, {"msgid", "msgid"}, {"version", "version"}, {"responseTime", "systemtime"}};
}

// The key map is applied first, and the computed fields are then written over its result.
Value KQFServiceLogReport::logRecordWithData(const Value& data) {
  Value record = fetchValuesWithKeysMap(necessaryLogReportKeys(), data);
  if (!record.is_object()) record = Value::object();
  // Only the first and last stamps count; those between are ignored. The difference is taken in
  // seconds and written as text in milliseconds. Without a non-empty list, the value the key map
  // copied stays.
  const Value& stamps = platform::get(data, "elapsedTime");
  if (stamps.is_array() && !stamps.empty()) {
    const double first = stamp(stamps.front()).value_or(0);
    const double last = stamp(stamps.back()).value_or(0);
    record["elapsedTime"] = std::to_string(static_cast<long long>(std::round((last - first) * 1000 + 0.5)));
  }
  // Joins the lists of the logged services in order: interfaceCode lists ["302", "200"] and
  // ["500"] become "302;200;500".
  for (const char* key : {"interfaceCode", "interfaceType", "interfaceElasped"}) {
    std::string joined;
    bool any = false;
    for (const auto& entry : platform::get(data, "interfaceLogs")) {
      for (const auto& v : platform::get(entry, key)) {
        // The separator depends on the flag and not on whether the text is empty, so an empty
        // first value keeps its position: "" and "200" give ";200".
        joined += (any ? ";" : "") + (v.is_string() ? v.get<std::string>() : platform::description(v));
        any = true;
      }
    }
    // An empty interfaceLogs list still writes the key, with an empty string; without a list the
    // key is left out.
    if (platform::get(data, "interfaceLogs").is_array()) record[key] = joined;
  }
  return record;
}

std::string KQFServiceLogReport::URL() const { return httpsURL(Value(), "", "korvanet_log_host", "/log/logReport"); }

std::string KQFServiceLogReport::URLWithDomainConfig(const Value& domainConfig) const {
  return httpsURL(domainConfig, "M007", "korvanet_log_host", "/log/logReport");
}

// Just the log switch is checked here; reachability and the scrip are not conditions for a report.
bool KQFServiceLogReport::shouldAccessServiceGateway() { return !shouldCloseLogReport(); }

std::optional<platform::net::URLRequest> KQFServiceLogReport::serviceRequest() {
  const Value data = allData();
  Value head = fetchValuesWithKeysMap(necessaryRequestHeadKeys(), data);
  if (!head.is_object()) head = Value::object();
  head["interfaceVersion"] = "2.0";
  const Value log = logRecordWithData(data);
  const std::string appid = textOf(platform::get(data, "appid"));
  const std::string msgid = textOf(platform::get(data, "msgid"));
  // Taken from the finished record, so the sign, systemtime and the log itself carry the same
  // time.
  const std::string responseTime = textOf(platform::get(log, "responseTime"));
  // The order of the signed text is fixed: appid "A", time "T" and msgid "M" give "2.0ATM@"
  // followed by the key from the settings. The "2.0" in the sign and in version have to change
  // together.
  const Value header = {
      {"sign", md5Hex("2.0" + appid + responseTime + msgid + "@" + platform::settings::string("korvanet_log_sign_key"),
                      true)},
      {"msgid", msgid},
      {"appid", appid},
      {"version", "2.0"},
      {"systemtime", responseTime}};
  const Value body = {{"header", header}, {"body", {{"log", log}}}};
  return requestWithURL(URLWithDomainConfig(platform::get(platform::get(data, "SDK_CONFIG"), "DOMAIN_INFOS")), "POST",
                        {{"HTTP-Head", head}, {"HTTP-Body", body}});
}

void KQFServiceLogReport::accessServiceWithData(Value data, Value results, Completion completion) {
  KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
  if (!shouldAccessServiceGateway()) return;
  auto network = serviceNetwork();
  auto request = serviceRequest();
  if (!network || !request) return;
  // The collector's answer is dropped: no result, no completion. So the report may go on a kept connection.
  network->startNetworkInService(shared_from_this(), false, *request, {{kKQFNetworkSessionKeptConnection, true}},
                                 [](const Value&) {});
}

}  // namespace korvanet
