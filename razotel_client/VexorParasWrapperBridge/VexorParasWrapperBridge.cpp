#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"

#include <cctype>

#include "platform/crypto/crypto.h"
#include "platform/device/application.h"
#include "platform/device/device.h"
#include "platform/net/interfaces.h"
#include "razotel_client/VexorAPIDC.h"
#include "razotel_client/VexorAPIEncryptorRSA.h"
#include "razotel_client/VexorAPIEncryptorXXTEA.h"
#include "razotel_client/VexorAPIParasUtil.h"
#include "razotel_client/VexorCommLib/AES.h"
#include "razotel_client/VexorCommLib/CommLib.h"
#include "razotel_client/VexorCommLib/VexorConsole.h"
#include "razotel_client/VexorCommLib/VexorFixedTexts.h"
#include "razotel_client/VexorCommLib/VexorText.h"
#include "razotel_client/VexorTimeStamp.h"

namespace razotel {
namespace {

using platform::Value;

// Anything but an object gives an empty text. Each pair adds at least "=", so a non-empty `out`
// reliably means that a separator is due. Pairs come in the iteration order of the Value, and the
// signature in handleRequestParams rests on that same text.
std::string pairs(const Value& params) {
  std::string out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (!out.empty()) out += '&';
    out += it.key() + "=" + platform::description(it.value());
  }
  return out;
}

}  // namespace

// --- fixed texts -------------------------------------------------------------------------------------
std::string VexorParasWrapperBridge::getEAPE() { return fixed::text("gateway_public_key"); }
std::string VexorParasWrapperBridge::getaEKInRan30300() { return fixed::text("client_type"); }
std::string VexorParasWrapperBridge::getaEKInRanJSON() { return fixed::text("api_format"); }
std::string VexorParasWrapperBridge::getaEKInRanV1() { return fixed::text("api_version"); }
std::string VexorParasWrapperBridge::getaEKInRanios() { return fixed::text("platform_text"); }
std::string VexorParasWrapperBridge::getaEKInRandebugEnv() { return fixed::text("debug_text"); }
std::string VexorParasWrapperBridge::sstuuu() { return fixed::text("timestamp_url"); }
std::string VexorParasWrapperBridge::lllpprr() { return fixed::text("prelogin_url"); }
std::string VexorParasWrapperBridge::uulllll() { return fixed::text("log_upload_url"); }
std::string VexorParasWrapperBridge::tsddd() { return fixed::text("timestamp_domain"); }
std::string VexorParasWrapperBridge::prloo() { return fixed::text("prelogin_domain"); }
std::string VexorParasWrapperBridge::lupdo() { return fixed::text("log_upload_domain"); }
// The same key text that pspams wraps the random key with.
std::string VexorParasWrapperBridge::vxapk() { return getEAPE(); }

// --- pre-login ---------------------------------------------------------------------------------------
Value VexorParasWrapperBridge::jhnevdtjc() {
  // "gg": the process runs on a simulator; "ff": reserved, always "0".
  const std::string machine = platform::device::machine();
  const bool simulator = machine == "i386" || machine == "x86_64";
  // Only "gg" depends on the device; the other three entries are constant. pspams feeds the set to
  // CommLib::getHEd to get the flags field.
  return Value{{"a", "aaaa"}, {"c", whhhroooshwww()}, {"ff", "0"}, {"gg", simulator ? "1" : "0"}};
}

std::string VexorParasWrapperBridge::whhhroooshwww() { return ""; }

std::string VexorParasWrapperBridge::pspams(const std::string& appId, const std::string& appSecret,
                                            const std::string& businessType, const std::string& st,
                                            const std::string& authType, const std::string& debugFlag,
                                            const BuildCompletion& completion) {
  // One time stamp serves both the key request and the timeStamp field below, so the two cannot
  // differ within a build.
  const std::string t = VexorTimeStamp::getTimeStamp();
  std::string randomKey = CommLib::randomKeyFor(t);

  const std::string publicKey = getEAPE();
  std::string wrapped = VexorAPIEncryptorRSA::encryptString(randomKey, publicKey).value_or("");
  // A failed wrapping arrives as an empty text and is tried once more with the same key before the
  // configured pair is considered.
  if (VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(wrapped))) {
    wrapped = VexorAPIEncryptorRSA::encryptString(randomKey, publicKey).value_or("");
  }
  if (VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(wrapped))) {
    const std::string fallbackKey = fixed::text("fallback_random_key");
    const std::string fallbackWrapped = fixed::text("fallback_wrapped_key");
    // Key and wrapped key are usable only as a pair, so both must be configured. If either is
    // missing, the random key stays, `wrapped` stays empty and the build goes on with it.
    if (!fallbackKey.empty() && !fallbackWrapped.empty()) {
      // The key held by CommLib has to change along with the local one, because PgmDe decrypts
      // with the held key. Without this call, an answer encrypted with the fallback key could not
      // be read.
      CommLib::replaceRandomKey(fallbackKey);
      randomKey = fallbackKey;
      wrapped = fallbackWrapped;
    }
  }

  const std::string bundleId = platform::device::bundleIdentifier();
  vexorConsoleLog("++Vexor++ BundleId is " + bundleId + " ");

  PramsUtils::PreAuthFields fields;
  fields.model = VexorAPIParasUtil::getDetailModel();
  fields.platformText = getaEKInRanios();
  fields.sdkVersion = VexorAPIDC::getSDKVersion();
  fields.networkStatus = VexorAPIParasUtil::getLogNetworkStatus();
  // The online type is the same network status in another coding: one reading of the routes serves both.
  fields.onlineType = VexorAPIParasUtil::onLineTypeForStatus(fields.networkStatus);
  fields.timeStamp = t;
  fields.businessType = businessType;
  fields.flags = CommLib::getHEd(jhnevdtjc());
  fields.addressList = vFAd();
  fields.providerCode = VexorAPIParasUtil::getCurrentProviderCode();

  std::string text =
      CommLib::GPASFPas(appId, appSecret, bundleId, getaEKInRan30300(), wrapped, randomKey, fields);
  // The debug text is appended after the finished parameter text, so it takes no part in what
  // GPASFPas computes.
  if (debugFlag == "1") {
    vexorConsoleLog("++Vexor++ is useing test bbundleID ");
    text += getaEKInRandebugEnv();
  }
  const std::string script = CommLib::SJSPs(fields, appId, authType, st, randomKey);
  // Runs after any switch to the fallback pair, so the caller receives the wrapped key that is
  // really in the text. An empty completion is allowed.
  if (completion) completion(wrapped, script);
  return text;
}

// Separates two outcomes: an empty text means there was nothing to decrypt or no key yet, while no
// value means that decryption or the UTF-8 check failed.
std::optional<std::string> VexorParasWrapperBridge::PgmDe(const std::string& hex) {
  const platform::Bytes bytes = VexorAPIEncryptorXXTEA::dataForHexString(std::string_view(hex));
  if (bytes.empty()) return std::string();
  auto key = CommLib::currentRandomKey();
  if (!key) return std::string();
  auto plain = AES::decrypt(bytes, *key);
  if (!plain) return std::nullopt;
  std::string s = text::string(*plain);
  if (!text::isValidUTF8(s)) return std::nullopt;
  return s;
}

// --- identifiers -------------------------------------------------------------------------------------
std::string VexorParasWrapperBridge::reqID() {
  std::string t = VexorTimeStamp::getTimeStamp();
  if (t.size() < 13) t = VexorTimeStamp::getTimeStamp();
  if (t.size() < 13) t = "1547021751334";
  std::string id = t.substr(5, 8);
  for (const int r : platform::crypto::randomIndices(58, 24)) {
    if (r < 26) {
      id += static_cast<char>('A' + r);
    } else if (r < 32) {
      id += static_cast<char>('B' + (r - 26));
    } else {
      id += static_cast<char>('a' + (r - 32));
    }
  }
  return id;
}

std::string VexorParasWrapperBridge::getAtksDI() {
  std::string t = VexorTimeStamp::getTimeStamp();
  // The substitute also has 13 digits, so the result keeps its length of 19 when the stamp is too
  // short.
  if (t.size() < 13) t = "1591865762619";
  return CommLib::generateRandomNumStr() + t;
}

// Keeps entries of one configured interface, in the order the system lists them. A failed listing
// and a list without matches both give an empty text, so callers cannot tell them apart.
std::string VexorParasWrapperBridge::vFAd() {
  const std::string name = fixed::text("address_interface");
  auto list = platform::net::interfaces().addresses();
  if (!list) return {};
  std::string out;
  for (const auto& entry : *list) {
    if (entry.name != name || entry.address.empty()) continue;
    if (entry.isIPv6()) {
      std::string lower = entry.address;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The prefix is tested on a lower-case copy, as the system may write it in either case; the
      // address itself is added below in its original spelling.
      if (lower.rfind("fe80", 0) == 0) continue;
    } else if (!entry.isIPv4()) {
      continue;
    }
    if (!out.empty()) out += ',';
    out += entry.address;
  }
  return out;
}

std::string VexorParasWrapperBridge::getCryptedPipl() { return CommLib::generateCryptedPipl(vFAd()); }

// --- signed requests ---------------------------------------------------------------------------------
Value VexorParasWrapperBridge::handleRequestParams(const Value& params, const std::string& appId,
                                                   const std::string& appSecret) {
  // The parameters are encrypted first because the signature covers the encrypted text, not the
  // plain pairs.
  const std::string paras = VexorAPIEncryptorXXTEA::XXTEAEncryptStr(pairs(params), appSecret);
  const std::string clientType = getaEKInRan30300();
  const std::string format = getaEKInRanJSON();
  const std::string version = getaEKInRanV1();
  // The parts are joined without separators in a fixed order. The order is part of the signature:
  // swapping two of them gives another "sign" for the same request.
  const std::string message = appId + clientType + format + version + paras;
  const std::string sign = VexorAPIParasUtil::hmacSha1WithKey(&appSecret, &message);
  Value out = Value::object();
  // An empty appId adds nothing to the signed message, so leaving it out here keeps query and
  // signature in step.
  if (!VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(appId))) out["appId"] = appId;
  if (!VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(paras))) out["paras"] = paras;
  if (!VexorAPIParasUtil::VexorAPIIsEmptyStr(Value(sign))) out["sign"] = sign;
  out["clientType"] = clientType;
  out["format"] = format;
  out["version"] = version;
  return out;
}

// The method is ignored: parameters go into the query for a POST as well. An address that already
// holds '?' is continued with '&', so "p?x=1" with y=2 becomes "p?x=1&y=2".
std::string VexorParasWrapperBridge::serializeURL(const std::string& url, const Value& params, const std::string&) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + pairs(params);
}

platform::net::URLRequest VexorParasWrapperBridge::requestNetData(const std::string& url, const Value& params,
                                                                  bool encrypt, const std::string& httpMethod,
                                                                  const std::string& appId,
                                                                  const std::string& appSecret) {
  // Without `encrypt` the parameters go out as given, and the appId and secret are not used at
  // all.
  const Value signedParams = encrypt ? handleRequestParams(params, appId, appSecret) : params;
  platform::net::URLRequest request(serializeURL(url, signedParams, httpMethod), 6);
  request.method = httpMethod;
  request.cachePolicy = platform::net::CachePolicy::ReloadIgnoringLocalCacheData;
  return request;
}

// --- log ciphers -------------------------------------------------------------------------------------
std::optional<platform::Bytes> VexorParasWrapperBridge::encryptLogJson(const std::string& plain) {
  return AES::logEncrypt(text::bytes(plain), fixed::logUploadKey());
}

std::string VexorParasWrapperBridge::getOCXorString() { return fixed::logFileKey(); }

// No value is returned both when the Base64 text cannot be decoded and when the cipher refuses the
// bytes. The key is a separate one from the log-upload key above.
std::optional<platform::Bytes> VexorParasWrapperBridge::decryptString(const std::string& base64) {
  auto bytes = platform::crypto::base64DecodeLenient(base64);
  if (!bytes) return std::nullopt;
  return AES::decrypt(*bytes, fixed::decryptStringKey());
}

// --- host services -----------------------------------------------------------------------------------
std::string VexorParasWrapperBridge::rdkfSR(const std::string& secret) { return CommLib::sgwret(secret); }
std::string VexorParasWrapperBridge::getAtucd(const std::string& handle) {
  // The flag is read at the moment of the call, so settopviewvi has to run earlier if its effect
  // is wanted here.
  return CommLib::gscret(handle, hvisibleeeea());
}
void VexorParasWrapperBridge::settopviewvi() { CommLib::setTopViewFlag(); }
bool VexorParasWrapperBridge::hvisibleeeea() { return CommLib::topViewFlag(); }
void VexorParasWrapperBridge::sCMap(const std::string& n, const std::string& ext, const std::string& ac) {
  // The three texts are stored together and read back singly by the getters below, whose slot
  // names must match those that CommLib uses.
  CommLib::setSlots(n, ext, ac);
}
std::string VexorParasWrapperBridge::vexorgn() { return CommLib::slot("n"); }
std::string VexorParasWrapperBridge::vexorgxt() { return CommLib::slot("ext"); }
std::string VexorParasWrapperBridge::vexorgac() { return CommLib::slot("ac"); }

}  // namespace razotel
