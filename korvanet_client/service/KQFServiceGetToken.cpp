#include "korvanet_client/service/KQFServiceGetToken.h"

#include "korvanet_client/KQFNetworkDiagnose.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFServiceGetPhone.h"

namespace korvanet {
Value KQFServiceGetToken::necessaryRequestHeadKeys() const {
  return {{"appid", "appid"},
          {"traceId", "traceId"},
          {"sdkVersion", "sdkVersion"},
          {"KORV-EncryptType", "KORV-EncryptType"},
          {"client_type", "clienttype"}};
}

// Left is the key in the chain's data, right the name on the wire: phonescrip goes out as scrip,
// requestTime as timestamp.
Value KQFServiceGetToken::necessaryRequestBodyKeys() const {
  return {{"appkey", "appkey"},
          {"sdkver", "sdkver"},
          {"imsi", "imsi"},
          {"operatortype", "operatortype"},
          {"networktype", "networktype"},
          {"mobilebrand", "mobilebrand"},
          {"mobilemodel", "mobilemodel"},
          {"mobilesystem", "mobilesystem"},
          {"msgid", "msgid"},
          {"requestTime", "timestamp"},
          {"ipv4_list", "ipv4_list"},
          {"ipv6_list", "ipv6_list"},
          {"boundid", "boundid"},
          {"phonescrip", "scrip"},
          {"appid", "appid"},
          {"userCapaid", "userCapaid"},
          {"client_type", "clienttype"},
          {"expandparams", "expandparams"},
          {"sdkType", "sdkType"},
          {"tempPDR", "tempPDR"},
          {"funcType", "funcType"},
          {"ver", "ver"},
          {"interfacever", "interfacever"},
          {"subimsi", "subimsi"}};
}

std::string KQFServiceGetToken::URL() const {
  return httpsURL(Value(), "", "korvanet_gateway_host", "/qntasdk/rs/scripAndTokenForHttpsV2");
}

// serviceRequest uses this form, with DOMAIN_INFOS out of SDK_CONFIG; its path has to stay the
// same as the one in URL().
std::string KQFServiceGetToken::URLWithDomainConfig(const Value& domainConfig) const {
  return httpsURL(domainConfig, "M008", "korvanet_gateway_host", "/qntasdk/rs/scripAndTokenForHttpsV2");
}

// The && chain stops at the first guard that fails, so a single failure is reported through
// failGuard and the later guards do not run.
bool KQFServiceGetToken::shouldAccessServiceGateway() {
  return isScripAvailable() && isNetworkReachable() && !shouldCloseSDK() && !shoulCloseWaps();
}

std::optional<platform::net::URLRequest> KQFServiceGetToken::serviceRequest() {
  const Value data = allData();
  Value fields = fetchValuesWithKeysMap(necessaryRequestBodyKeys(), data);
  if (!fields.is_object()) fields = Value::object();
  const Value cache = phoneScripCacheWithOperatorType(platform::get(data, "operatortype"));
  // The cached record decides the scrip, replacing whatever the key map copied from the chain's
  // data. A null one is erased, so the field is absent rather than sent as null.
  fields["scrip"] = platform::get(cache, "phonescrip");
  if (fields["scrip"].is_null()) fields.erase("scrip");
  // Computed once the other fields are final: a signed field changed below this line would no
  // longer match the sign.
  fields["sign"] = md5Hex(sortedValuesInDictionary(fields, KQFServiceGetPhone::signKeys(), ""));
  Value head = fetchValuesWithKeysMap(necessaryRequestHeadKeys(), data);
  if (!head.is_object()) head = Value::object();
  head["interfaceVersion"] = "3.0";
  head["defendEOF"] = "0";
  return requestWithURL(URLWithDomainConfig(platform::get(platform::get(data, "SDK_CONFIG"), "DOMAIN_INFOS")), "POST",
                        {{"HTTP-Head", head}, {"HTTP-Body", fields}});
}

void KQFServiceGetToken::accessServiceWithData(Value data, Value results, Completion completion) {
  KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
  if (!shouldAccessServiceGateway()) return;
  if (chainHasAnswered()) return;
  auto request = serviceRequest();
  if (chainControl()) {
    const Value cache = phoneScripCacheWithOperatorType(dataForKey("operatortype"));
    chainControl()->noteScrip(textOf(platform::get(cache, "phonescrip")));
  }
  if (textOf(dataForKey("loginType")).empty()) setData("loginType", "scrip");
  setData("interfaceCode", Value::array());
  setData("interfaceType", Value::array({"scripAndTokenForHttpsV2"}));
  setData("interfaceElasped", Value::array({uptimeStamp()}));
  deleteScripFromAllDomains();
  auto network = serviceNetwork();
  if (!network) return;
  // A request that could not be built (no usable gateway address) goes to the network layer too, which
  // answers it at once with its invalid-request failure.
  auto self = std::static_pointer_cast<KQFServiceGetToken>(shared_from_this());
  network->startNetworkInService(self, false, request, Value(),
                                 [self](const Value& answer) { self->finishServiceWithResult(answer); });
}

void KQFServiceGetToken::finishServiceWithResult(const Value& given) {
  const Value answer = given.is_object() ? given : Value::object();
  addData(uptimeStamp(), "interfaceElasped");
  setData("interfaceElasped", interfaceElaspedsWithTimings(dataForKey("interfaceElasped")));
  const Value& codeValue = platform::get(answer, "resultCode");
  const std::string code = codeValue.is_string() ? codeValue.get<std::string>() : kKQFBadAnswer;
  setData("resultCode", code);
  addData(code, "interfaceCode");

  Value result = {{"resultCode", code}};
  Value desc = platform::get(answer, "desc");
  if (!codeValue.is_string()) desc = KQFSDKErrorDescription(code);
  if (!desc.is_null()) result["desc"] = desc;
  const Value operatorType = dataForKey("operatortype");
  if (!operatorType.is_null()) result["operatortype"] = operatorType;
  const Value& trace = platform::get(answer, "exceptionStackTrace");  // a transport failure's description
  if (code == kKQFUnknownError && trace.is_string()) result["exceptionStackTrace"] = trace;

  if (code == kKQFSuccess) {
    const Value& tokenExpiresIn = platform::get(answer, "tokenExpiresIn");
    result["tokenExpiresIn"] = tokenExpiresIn.is_string() ? tokenExpiresIn : Value("0");
    const Value& scrip = platform::get(answer, "phonescrip");
    const Value& scripExpiresIn = platform::get(answer, "scripExpiresIn");
    result["scripExpiresIn"] = scrip.is_string() && scripExpiresIn.is_string() ? scripExpiresIn : Value("0");
    result["token"] = platform::get(answer, "token");
    if (textOf(dataForKey("userCapaid")) == "200") result["openId"] = platform::get(answer, "openId");
    // An answer without an operator type keeps the one the chain had.
    const Value& answerType = platform::get(answer, "operatortype");
    if (!answerType.is_null()) {
      setData("operatortype", answerType);
      result["operatortype"] = answerType;
    }
    const Value type = dataForKey("operatortype");
    const std::string name = KQFNetworkDiagnose::carrierConvertWithString(textOf(type), 1);
    setData("operatorName", name);
    if (scrip.is_string() && !scrip.get<std::string>().empty()) {
      storeScripRecord({{"phonescrip", scrip},
                        {"phonescripED", phonescripEDWithScripExpiresIn(scripExpiresIn)},
                        {"securityPhone", platform::get(answer, "securityphone")},
                        {"operatortype", type},
                        {"operatorName", name}});
    }
    for (const char* key : {"token", "openId"}) {
      if (result[key].is_null()) result.erase(key);
    }
  }
  Value entry = {{"interfaceElasped", dataForKey("interfaceElasped")},
                 {"interfaceCode", dataForKey("interfaceCode")},
                 {"interfaceType", dataForKey("interfaceType")}};
  removeDataForKeys({"interfaceElasped", "interfaceCode", "interfaceType"});
  Value logs = dataForKey("interfaceLogs");
  if (!logs.is_array()) logs = Value::array();
  logs.push_back(entry);
  setData("interfaceLogs", logs);
  addResult(result);
  accessNextService();
}

}  // namespace korvanet
