#include "korvanet_client/service/KQFServiceGetPhone.h"

#include "korvanet_client/KQFNetworkDiagnose.h"
#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/service/KQFConsoleLogger.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"

namespace korvanet {
namespace {

// The text form of an answer value: strings as they are, numbers as the platform prints them.
std::optional<std::string> textForm(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return std::nullopt;
  return platform::description(v);
}

}  // namespace

Value KQFServiceGetPhone::necessaryRequestHeadKeys() const {
  return {{"appid", "appid"},
          {"traceId", "traceId"},
          {"sdkVersion", "sdkVersion"},
          {"KORV-EncryptType", "KORV-EncryptType"},
          {"client_type", "clienttype"}};
}

// signKeys and defendEOFKeys look fields up by the right-hand names, such as "timestamp" and
// "clienttype"; renaming one here needs the same change there.
Value KQFServiceGetPhone::necessaryRequestBodyKeys() const {
  return {{"imsi", "imsi"},
          {"msgid", "msgid"},
          {"appid", "appid"},
          {"appkey", "appkey"},
          {"sdkver", "sdkver"},
          {"sdkType", "sdkType"},
          {"tempPDR", "tempPDR"},
          {"boundid", "boundid"},
          {"ipv4_list", "ipv4_list"},
          {"ipv6_list", "ipv6_list"},
          {"requestTime", "timestamp"},
          {"client_type", "clienttype"},
          {"networktype", "networktype"},
          {"mobilebrand", "mobilebrand"},
          {"mobilemodel", "mobilemodel"},
          {"mobilesystem", "mobilesystem"},
          {"operatortype", "operatortype"},
          {"expandparams", "expandparams"},
          {"funcType", "funcType"},
          {"userCapaid", "userCapaid"},
          {"ver", "ver"},
          {"interfacever", "interfacever"}};
}

const std::vector<std::string>& KQFServiceGetPhone::signKeys() {
  static const std::vector<std::string> keys{
      "sdkver",    "appid",   "imsi",      "operatortype", "networktype", "mobilebrand", "mobilemodel", "mobilesystem",
      "clienttype", "msgid",  "timestamp", "appkey",       "subimsi",     "apppackage",  "appsign",     "boundid",
      "ipv4_list", "ipv6_list", "sdkType", "tempPDR",      "scrip",       "userCapaid",  "funcType"};
  return keys;
}

// Compared with signKeys this list lacks appkey, which enters the signature but is not sent in the
// plaintext, and adds sign, ver, interfacever and expandparams.
const std::vector<std::string>& KQFServiceGetPhone::defendEOFKeys() {
  static const std::vector<std::string> keys{
      "ver",       "sdkver",    "appid",   "imsi",    "operatortype", "networktype", "mobilebrand", "mobilemodel",
      "mobilesystem", "clienttype", "interfacever", "expandparams", "msgid", "timestamp", "subimsi", "sign",
      "apppackage", "appsign",  "boundid", "ipv4_list", "ipv6_list",  "sdkType",     "tempPDR",     "scrip",
      "userCapaid", "funcType"};
  return keys;
}

// These fields form the stored record. phoneScripCacheWithOperatorType depends on phonescripED and
// operatortype: without the stamp each record would read as expired.
Value KQFServiceGetPhone::phoneScripCacheKeys() {
  return {{"phonescrip", "phonescrip"},     {"phonescripED", "phonescripED"}, {"securityPhone", "securityPhone"},
          {"operatortype", "operatortype"}, {"operatorName", "operatorName"}, {"scripExpiresIn", "scripExpiresIn"}};
}

std::string KQFServiceGetPhone::URL() const {
  return httpsURL(Value(), "", "korvanet_gateway_host", "/qntasdk/rs/scripAndTokenForHttpsV2");
}

std::string KQFServiceGetPhone::URLWithDomainConfig(const Value& domainConfig) const {
  return httpsURL(domainConfig, "M008", "korvanet_gateway_host", "/qntasdk/rs/scripAndTokenForHttpsV2");
}

Value KQFServiceGetPhone::sentFuncType() const {
  std::lock_guard lock(lock_);
  return sentFuncType_;
}

void KQFServiceGetPhone::setSentFuncType(Value funcType) {
  std::lock_guard lock(lock_);
  sentFuncType_ = std::move(funcType);
}

std::optional<platform::net::URLRequest> KQFServiceGetPhone::originalRequest() const {
  std::lock_guard lock(lock_);
  return originalRequest_;
}

// Does more than test: on a cache hit it adds the result and starts the next service itself, then
// returns false. The caller must stop on false, or the chain would advance twice.
bool KQFServiceGetPhone::shouldAccessServiceGateway() {
  const Value cache = phoneScripCacheWithOperatorType(dataForKey("operatortype"));
  if (!cache.empty()) {
    mergeResult(cache);
    setData("loginType", "scrip");
    if (chainControl()) chainControl()->noteScrip(textOf(platform::get(cache, "phonescrip")));
    Value result = cache;
    for (const char* key : {"phonescrip", "phonescripED", "securityPhone"}) result.erase(key);
    result["operatortype"] = dataForKey("operatortype");
    addResult(result);
    accessNextService();
    return false;
  }
  return isNetworkReachable() && deviceCellOpened() && !shouldCloseSDK() && !shoulCloseWaps();
}

std::optional<platform::net::URLRequest> KQFServiceGetPhone::serviceRequest() {
  const Value data = allData();
  // The overrides, encoding and removals below come before the signature, so that it covers the
  // field values as they are sent. The chain's data is left unchanged.
  Value fields = fetchValuesWithKeysMap(necessaryRequestBodyKeys(), data);
  if (!fields.is_object()) fields = Value::object();
  if (textOf(platform::get(data, "networktype")) == "3") {
    // Wi-Fi and cellular both up: the cellular request fetches only the scrip; the token follows over the
    // default route.
    fields["funcType"] = "pre";
    fields["userCapaid"] = "";
  }
  for (const char* key : {"mobilebrand", "mobilemodel", "mobilesystem"}) {
    if (platform::has(fields, key)) fields[key] = URLEncodingWithString(textOf(fields[key]));
  }
  const Value& config = platform::get(data, "SDK_CONFIG");
  if (platform::boolOf(platform::get(config, "CLOSE_IPV4_LIST"))) fields.erase("ipv4_list");
  if (platform::boolOf(platform::get(config, "CLOSE_IPV6_LIST"))) fields.erase("ipv6_list");
  // Computed before the plaintext, which contains it: defendEOFKeys lists "sign".
  fields["sign"] = md5Hex(sortedValuesInDictionary(fields, signKeys(), ""));
  const std::string plaintext = sortedValuesInDictionary(fields, defendEOFKeys(), "&");

  const Value& key = platform::get(data, "privateKey");
  if (!key.is_string() || key.get<std::string>().empty()) return std::nullopt;
  const auto rsaKey = KQFSDKSecure::rsaPublicKeyFromKeyString(textOf(platform::get(data, "com.korv.rsa.public")));
  // The AES key travels wrapped with the RSA public key, so the holder of the matching private key
  // can unwrap it and read reqdata.
  const auto wrapped = KQFSDKSecure::rsaEncryptString(key.get<std::string>(), rsaKey);
  if (!wrapped) return std::nullopt;  // no body goes out without its wrapped key
  const std::string reqdata = KQFSDKSecure::AESCryptoWithString(plaintext, key.get<std::string>(), KQFSDKSecure::kEncrypt);

  Value head = fetchValuesWithKeysMap(necessaryRequestHeadKeys(), data);
  if (!head.is_object()) head = Value::object();
  head["defendEOF"] = "1";
  head["interfaceVersion"] = "3.0";
  const Value body = {{"reqdata", reqdata},
                      {"encrypted", KQFSDKSecure::hexStringFromData(*wrapped, true)},
                      {"securityreinforce", "-1"}};
  // Taken from fields rather than from the data: on networktype "3" an asked-for "authz" was
  // changed to "pre", and decodeResultData must expect the shape that was really requested.
  setSentFuncType(platform::get(fields, "funcType"));
  return requestWithURL(URLWithDomainConfig(platform::get(config, "DOMAIN_INFOS")), "POST",
                        {{"HTTP-Head", head}, {"HTTP-Body", body}});
}

Value KQFServiceGetPhone::cellularConfiguration() const {
  return {{"WiFiWWanNetwork", platform::stringOf(dataForKey("networktype")) == "3"}};
}

void KQFServiceGetPhone::sendCellular(const platform::net::URLRequest& request, const Value& configuration,
                                      std::function<void(const Value&)> answer) {
  auto network = serviceNetwork();
  // Nothing is sent and `answer` is not called when the network adapter is missing or the chain
  // has already answered.
  if (!network || chainHasAnswered()) return;
  network->startNetworkInService(shared_from_this(), true, request, configuration, std::move(answer));
}

void KQFServiceGetPhone::accessServiceWithData(Value data, Value results, Completion completion) {
  KQFService::accessServiceWithData(std::move(data), std::move(results), std::move(completion));
  if (!shouldAccessServiceGateway()) return;
  setData("loginType", "pgw");
  setData("interfaceCode", Value::array());
  setData("interfaceType", Value::array({"scripAndTokenForHttpsV2"}));
  setData("interfaceElasped", Value::array({uptimeStamp()}));
  auto request = serviceRequest();
  if (!request) {
    finishServiceWithResult(codeResult(kKQFDataParseFailed));
    return;
  }
  if (boolValueForKey("wapCarrier")) {
    std::lock_guard lock(lock_);
    originalRequest_ = *request;
  }
  auto self = std::static_pointer_cast<KQFServiceGetPhone>(shared_from_this());
  sendCellular(*request, cellularConfiguration(), [self](const Value& answer) { self->finishServiceWithResult(answer); });
}

void KQFServiceGetPhone::finishServiceWithResult(const Value& given) {
  // A null or otherwise non-object answer becomes kKQFBadAnswer, and so does a resultCode that is
  // not a string, so code is a string in each case.
  const Value answer = given.is_object() ? given : codeResult(kKQFBadAnswer);
  const Value& codeValue = platform::get(answer, "resultCode");
  const std::string code = codeValue.is_string() ? codeValue.get<std::string>() : kKQFBadAnswer;

  setData("resultCode", code);
  addData(code, "interfaceCode");
  addData(uptimeStamp(), "interfaceElasped");
  setData("interfaceElasped", interfaceElaspedsWithTimings(dataForKey("interfaceElasped")));
  // The three working arrays are copied into one entry before being removed; taking them out first
  // would lose their contents. interfaceLogs then holds just this entry.
  const Value entry = {{"interfaceElasped", dataForKey("interfaceElasped")},
                       {"interfaceCode", dataForKey("interfaceCode")},
                       {"interfaceType", dataForKey("interfaceType")}};
  removeDataForKeys({"interfaceElasped", "interfaceCode", "interfaceType"});
  setData("interfaceLogs", Value::array({entry}));

  // The known operator type is the fallback; a decoded or failed answer that carries its own
  // replaces it below.
  Value result = {{"operatortype", dataForKey("operatortype")}};
  if (code == kKQFSuccess) {
    const Value decoded = decodeResultData(platform::get(answer, "resultdata"), dataForKey("privateKey"), sentFuncType());
    mergeResult(decoded);
    // The decoded resultCode is copied too, so a gateway success whose data cannot be decoded ends
    // in the result as a failure.
    for (auto it = decoded.begin(); it != decoded.end(); ++it) result[it.key()] = it.value();
    for (const char* key : {"phonescrip", "phonescripED", "securityPhone"}) result.erase(key);
    const Value operatorType = result["operatortype"];
    setData("operatortype", operatorType);
    const std::string name = KQFNetworkDiagnose::carrierConvertWithString(textOf(operatorType), 1);
    setData("operatorName", name);
    // Built from decoded, because result has already lost the scrip fields that the stored record
    // needs.
    Value source = decoded;
    source["operatortype"] = operatorType;
    source["operatorName"] = name;
    const Value record = fetchValuesWithKeysMap(phoneScripCacheKeys(), source);
    if (record.is_object()) storeScripRecord(record);
  } else {
    for (auto it = answer.begin(); it != answer.end(); ++it) result[it.key()] = it.value();
    result["resultCode"] = code;
  }
  addResult(result);
  accessNextService();
}

// Decrypts with the key the request was built with, then checks the fields by funcType: "pre"
// needs a scrip, "authz" a token, and any other type fails. A failure returns a code result alone,
// without the fields read so far.
Value KQFServiceGetPhone::decodeResultData(const Value& resultdata, const Value& key, const Value& funcType) {
  if (!resultdata.is_string() || !key.is_string()) {
    KQFConsoleLogger::printConsole("encodeResult异常", resultdata);
    return codeResult(kKQFDataParseFailed);
  }
  const std::string plain =
      KQFSDKSecure::AESCryptoWithString(resultdata.get<std::string>(), key.get<std::string>(), KQFSDKSecure::kDecrypt);
  const auto parsed = jsonFromString(plain);
  if (!parsed || !parsed->is_object()) {
    // Only a placeholder is logged, so decrypted text stays out of the console.
    KQFConsoleLogger::printConsole("resultDict异常", Value(plain.empty() ? "" : "<undecodable>"));
    return codeResult(kKQFBadAnswer);
  }
  const Value& answer = *parsed;
  Value decoded = {{"resultCode", kKQFSuccess}, {"desc", "success"}};
  auto put = [&](const char* to, const char* from) {
    // Missing or null fields are left out, which lets finishServiceWithResult keep the operator
    // type it already had.
    if (auto text = textForm(platform::get(answer, from))) decoded[to] = *text;
  };
  put("securityPhone", "securityphone");
  put("operatortype", "operatortype");
  const std::string type = textOf(funcType);
  const Value& scrip = platform::get(answer, "phonescrip");
  const Value& scripExpiresIn = platform::get(answer, "scripExpiresIn");
  if (type == "pre") {
    if (!scrip.is_string()) {
      KQFConsoleLogger::printConsole("phoneScrip异常", Value());
      return codeResult(kKQFBadAnswer);
    }
    decoded["phonescrip"] = scrip;
    // The stamp accepts a number or text, the copied lifetime only text: a numeric 600 still gives
    // a stamp ten minutes ahead, while scripExpiresIn becomes "".
    decoded["phonescripED"] = phonescripEDWithScripExpiresIn(scripExpiresIn);
    decoded["scripExpiresIn"] = scripExpiresIn.is_string() ? scripExpiresIn.get<std::string>() : "";
    return decoded;
  }
  if (type == "authz") {
    const auto token = textForm(platform::get(answer, "token"));
    if (!token || token->empty()) return codeResult(kKQFBadAnswer);
    const Value& tokenExpiresIn = platform::get(answer, "tokenExpiresIn");
    decoded["tokenExpiresIn"] = tokenExpiresIn.is_string() ? tokenExpiresIn.get<std::string>() : "0";
    decoded["scripExpiresIn"] = "0";
    decoded["token"] = *token;
    // The scrip is optional here. A scrip with the lifetime "600" fills all three fields; unless
    // both are strings, the token is returned without a scrip and scripExpiresIn stays "0".
    if (scrip.is_string() && scripExpiresIn.is_string()) {
      decoded["scripExpiresIn"] = scripExpiresIn;
      decoded["phonescrip"] = scrip;
      decoded["phonescripED"] = phonescripEDWithScripExpiresIn(scripExpiresIn);
    }
    return decoded;
  }
  return codeResult(kKQFBadAnswer);
}

}  // namespace korvanet
