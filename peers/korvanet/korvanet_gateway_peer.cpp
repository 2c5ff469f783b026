#include "peers/korvanet/korvanet_gateway_peer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"

namespace peers::korvanet {
namespace {

using platform::Value;

// Gives the text of a field as it enters a sign. Null becomes empty text, so it adds nothing to
// the hashed input.
std::string textOf(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return platform::description(v);
}

std::string md5Hex(const std::string& text, bool upper = false) {
  const auto digest = platform::crypto::md5(text);
  return upper ? platform::crypto::hexEncodeUpper(digest) : platform::crypto::hexEncode(digest);
}

// Fits any text to a 16-byte AES-128 key: 20 characters lose their last 4, and 5 characters gain
// 11 zero bytes.
platform::Bytes aesKey(const std::string& key) {
  platform::Bytes k(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 16));
  k.resize(16, 0);
  return k;
}

// Read from the settings on each call. An IV must be one 16-byte AES block, so a value that does
// not decode to that length is replaced by zeros.
platform::Bytes aesIv() {
  auto iv = platform::crypto::hexDecode(platform::settings::string("korvanet_aes_iv_hex"));
  if (!iv || iv->size() != 16) return platform::Bytes(16, 0);
  return *iv;
}

std::optional<std::string> aesDecrypt(const std::string& base64, const std::string& key) {
  auto cipher = platform::crypto::base64DecodeLenient(base64);
  if (!cipher) return std::nullopt;
  auto plain = platform::crypto::aesDecrypt(aesKey(key), aesIv(), *cipher);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

std::string aesEncrypt(const std::string& text, const std::string& key) {
  auto cipher = platform::crypto::aesEncrypt(aesKey(key), aesIv(), platform::Bytes(text.begin(), text.end()));
  return cipher ? platform::crypto::base64Encode(*cipher) : std::string();
}

// Keeps empty parts, including the one after a final separator: "a&b&" gives "a", "b" and "".
// gateway() relies on that tail when it counts the values.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The sign over the 23 keys, with the registered appkey in place of the one the client may not send.
std::string signOf(const Value& fields, const std::string& appkey) {
  std::string input;
  // Values are joined without separators, so the order of signKeys() decides the hash: "1"
  // followed by "23" hashes as "123".
  for (const auto& key : signKeys()) input += key == "appkey" ? appkey : textOf(platform::get(fields, key));
  return md5Hex(input);
}

Response jsonResponse(const Value& v) { return Response::json(platform::json::write(v)); }

ServerOptions serverOptions(const PeerOptions& options) {
  return ServerOptions{.address = options.address, .tls = options.tls};
}

}  // namespace

const GatewayCertificate& testGatewayCertificate() {
  // Allocated once and never deleted, so references to it stay valid even while the process shuts
  // down.
  static const GatewayCertificate* made = [] {
    auto key = platform::security::RsaPrivateKey::generate(1024);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 86400);
    X509_set_pubkey(cert, key->native());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Korvanet Test Gateway"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key->native(), EVP_sha256());
    // The first call only measures the DER. The second writes it and advances the pointer it is
    // given, hence the separate `out`.
    const int length = i2d_X509(cert, nullptr);
    platform::Bytes der(length > 0 ? static_cast<std::size_t>(length) : 0);
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    X509_free(cert);
    return new GatewayCertificate{*key, platform::crypto::hexEncodeUpper(der)};
  }();
  return *made;
}

// The order is part of the sign. Of these keys only "appkey" is absent from plaintextKeys(),
// because signOf() supplies it.
const std::vector<std::string>& signKeys() {
  static const std::vector<std::string> keys{
      "sdkver",     "appid",     "imsi",      "operatortype", "networktype", "mobilebrand", "mobilemodel", "mobilesystem",
      "clienttype", "msgid",     "timestamp", "appkey",       "subimsi",     "apppackage",  "appsign",     "boundid",
      "ipv4_list",  "ipv6_list", "sdkType",   "tempPDR",      "scrip",       "userCapaid",  "funcType"};
  return keys;
}

// Position alone identifies a value in the decrypted text: values[0] is "ver" and values[15] is
// "sign". Moving an entry would shift every field after it.
const std::vector<std::string>& plaintextKeys() {
  static const std::vector<std::string> keys{
      "ver",        "sdkver",    "appid",     "imsi",    "operatortype", "networktype", "mobilebrand",
      "mobilemodel", "mobilesystem", "clienttype", "interfacever", "expandparams", "msgid", "timestamp",
      "subimsi",    "sign",      "apppackage", "appsign", "boundid",     "ipv4_list",   "ipv6_list",
      "sdkType",    "tempPDR",   "scrip",     "userCapaid", "funcType"};
  return keys;
}

// `data` need not be complete: issue() lays it over the default fields, and a null member removes
// that field.
GatewayAnswer GatewayAnswer::success(Value data) { return {.data = std::move(data)}; }

GatewayAnswer GatewayAnswer::failure(std::string code, std::string desc) {
  return {.kind = Kind::Failure, .code = std::move(code), .desc = std::move(desc)};
}

// `razotel` selects which notify path answer() puts in the "pplocation" header.
GatewayAnswer GatewayAnswer::redirect(bool razotel) { return {.kind = Kind::Redirect, .razotel = razotel}; }

GatewayAnswer GatewayAnswer::fault(Response raw) { return {.kind = Kind::Raw, .raw = std::move(raw)}; }

// --- the gateway -----------------------------------------------------------------------------------------

KorvanetGatewayPeer::KorvanetGatewayPeer(PeerOptions options)
    : options_(std::move(options)), server_(serverOptions(options_)) {
  // The three paths share one handler, which tells them apart by request.path.
  for (const char* path : {kGatewayPath, kPelunetNotifyPath, kRazotelNotifyPath}) {
    server_.route("POST", path, [this](const Request& r) { return gateway(r); });
  }
  server_.route("GET", kWapPagePath, [this](const Request& r) { return wapPage(r); });
}

// Stopping comes before the members are destroyed, because the route handlers capture `this` and
// use them.
KorvanetGatewayPeer::~KorvanetGatewayPeer() { server_.stop(); }

std::string KorvanetGatewayPeer::domain() const { return server_.address() + ":" + std::to_string(server_.port()); }

void KorvanetGatewayPeer::push(GatewayAnswer answer) { answers_.push(std::move(answer)); }

std::vector<GatewaySeen> KorvanetGatewayPeer::seen() const { return seen_.items(); }

std::size_t KorvanetGatewayPeer::seenCount() const { return seen_.size(); }

bool KorvanetGatewayPeer::waitForSeen(std::size_t n, std::chrono::milliseconds timeout) const {
  return seen_.waitForSize(n, timeout);
}

std::size_t KorvanetGatewayPeer::wapPageRequests() const {
  std::lock_guard lock(mutex_);
  return wapPages_;
}

std::vector<std::string> KorvanetGatewayPeer::issuedScrips() const {
  std::lock_guard lock(mutex_);
  return issuedOrder_;
}

// Forgets scripts and records but keeps serial_, the issued scrips and the keys by trace id. A
// scrip issued earlier therefore still works until it expires, and new names do not repeat old
// ones.
void KorvanetGatewayPeer::clear() {
  answers_.clear();
  seen_.clear();
  {
    std::lock_guard lock(mutex_);
    wapPages_ = 0;
  }
  server_.clearRequests();
}

Response KorvanetGatewayPeer::wapPage(const Request&) {
  std::lock_guard lock(mutex_);
  ++wapPages_;
  // Only the latest text is kept, so a notify request must echo the most recent page. The counter
  // is shared with issue(): "wap-4" may be followed by "scrip-5".
  wapData_ = "wap-" + std::to_string(serial_++);
  return Response::text(200, wapData_);
}

Response KorvanetGatewayPeer::gateway(const Request& request) {
  GatewaySeen seen;
  seen.request = request;
  // Unparseable JSON becomes a null value, so the request is still answered and recorded.
  const Value body = platform::json::read(request.body).value_or(Value());
  const std::string traceId = request.header("traceId");
  if (request.path != kGatewayPath) {
    seen.form = GatewaySeen::Form::Notify;
    seen.fields = body.is_object() ? body : Value::object();
    std::lock_guard lock(mutex_);
    // A notify request does not carry its AES key; it is found through the trace id of the number
    // fetch that came before.
    auto it = keysByTrace_.find(traceId);
    if (it != keysByTrace_.end()) seen.key = it->second;
    // The check for empty wapData_ matters before the page is first served, when a request without
    // "data" would otherwise compare equal. This form has no sign of its own, so signOk below
    // simply follows `opened`.
    seen.opened = !seen.key.empty() && !wapData_.empty() && textOf(platform::get(body, "data")) == wapData_;
    seen.signOk = seen.opened;
  } else if (platform::has(body, "reqdata") && platform::has(body, "encrypted")) {
    seen.form = GatewaySeen::Form::NumberFetch;
    // "encrypted" is the client's AES key, RSA-encrypted and written as hex. The client must have
    // used the public half of the key chosen here: the one in the options, or else the test
    // certificate's.
    const auto wrapped = platform::crypto::hexDecode(textOf(body["encrypted"]));
    const auto& gatewayKey = options_.gatewayKey ? *options_.gatewayKey : testGatewayCertificate().key;
    const auto key = wrapped ? gatewayKey.decrypt(*wrapped) : std::nullopt;
    if (key) seen.key.assign(key->begin(), key->end());
    const auto plain = key ? aesDecrypt(textOf(body["reqdata"]), seen.key) : std::nullopt;
    if (plain) {
      seen.plaintext = *plain;
      const auto values = split(*plain, '&');
      // Every value, the last one included, is followed by "&": 26 values and an empty tail.
      seen.opened = values.size() == plaintextKeys().size() + 1 && values.back().empty();
      // Bounded by both lengths, so a plaintext with too few values still fills the fields it has,
      // and a test can inspect them although `opened` is false.
      for (std::size_t i = 0; i < plaintextKeys().size() && i < values.size(); ++i) {
        seen.fields[plaintextKeys()[i]] = values[i];
      }
      seen.signOk = seen.opened && signOf(seen.fields, options_.appkey) == textOf(seen.fields["sign"]);
    }
    std::lock_guard lock(mutex_);
    // Kept for the notify request that may follow a redirect, whose result is encrypted with this
    // same key. A repeated trace id replaces the earlier key.
    if (!seen.key.empty()) keysByTrace_[traceId] = seen.key;
  } else if (body.is_object()) {
    seen.form = GatewaySeen::Form::Token;
    seen.fields = body;
    // Token requests arrive as plain JSON, so there is nothing to decrypt and any object counts as
    // opened.
    seen.opened = true;
    seen.signOk = signOf(body, options_.appkey) == textOf(platform::get(body, "sign"));
    // The guard ends with this branch, ahead of answer(), because issue() locks mutex_ itself.
    std::lock_guard lock(mutex_);
    auto it = scrips_.find(textOf(platform::get(body, "scrip")));
    // A scrip counts when issue() registered it and its deadline is still ahead. The steady clock
    // keeps this independent of changes to the system time.
    seen.scripValid = it != scrips_.end() && it->second > std::chrono::steady_clock::now();
  }

  GatewayAnswer scripted;
  // A scripted answer wins over every check below, so a test can get a success for a badly signed
  // request; the flags in `seen` still show what was wrong. Any form of request uses up one
  // answer. Without a script the checks run from opening to sign to scrip, and the first failure
  // decides the code.
  if (auto n = answers_.takeFirst()) {
    scripted = std::move(*n);
  } else if (!seen.opened) {
    scripted = GatewayAnswer::failure("103103", "unreadable request");
  } else if (!seen.signOk) {
    scripted = GatewayAnswer::failure("103101", "bad sign");
  } else if (seen.form == GatewaySeen::Form::Token && !seen.scripValid) {
    scripted = GatewayAnswer::failure("103102", "bad scrip");
  } else if (options_.redirectOtherCarriers && seen.form == GatewaySeen::Form::NumberFetch &&
             textOf(seen.fields["operatortype"]) != "1") {
    // Reached for a number fetch whose operator type is not "1": "3" is sent to the razotel path,
    // "2" or an empty value to the pelunet path.
    scripted = GatewayAnswer::redirect(textOf(seen.fields["operatortype"]) == "3");
  }
  Response response = answer(scripted, seen);
  // Set for every kind of answer, so it also replaces a delay stored in a raw response.
  response.delay = scripted.delay;
  // Recorded before the response is returned, so a client that has its answer can already find the
  // request in seen(). The move comes last because answer() reads `seen`.
  seen_.push(std::move(seen));
  return response;
}

Value KorvanetGatewayPeer::issue(const GatewaySeen& seen, const Value& over) {
  std::lock_guard lock(mutex_);
  const std::string n = std::to_string(serial_++);
  // The subscriber's carrier, as the real gateway knows it: Korvanet on its own road, the other carrier on the
  // cross-carrier road's notify, and for a token the carrier the scrip was issued for.
  std::string operatorType = "1";
  if (seen.form == GatewaySeen::Form::Notify) {
    operatorType = seen.request.path == kRazotelNotifyPath ? "3" : "2";
  } else if (seen.form == GatewaySeen::Form::Token) {
    auto it = scripTypes_.find(textOf(platform::get(seen.fields, "scrip")));
    if (it != scripTypes_.end()) operatorType = it->second;
  }
  Value data = {{"phonescrip", "scrip-" + n},
                {"securityphone", "138****0001"},
                {"operatortype", operatorType},
                {"scripExpiresIn", std::to_string(options_.scripLifetime.count())},
                {"tokenExpiresIn", "600"}};
  const std::string funcType = textOf(platform::get(seen.fields, "funcType"));
  if (seen.form == GatewaySeen::Form::Token || funcType == "authz") data["token"] = "token-" + n;
  if (seen.form == GatewaySeen::Form::Token) data["openId"] = "open-" + n;
  if (over.is_object()) {
    for (auto it = over.begin(); it != over.end(); ++it) {
      if (it->is_null()) {
        data.erase(it.key());
      } else {
        data[it.key()] = it.value();
      }
    }
  }
  const Value& scrip = platform::get(data, "phonescrip");
  if (scrip.is_string()) {
    scrips_[scrip.get<std::string>()] = std::chrono::steady_clock::now() + options_.scripLifetime;
    scripTypes_[scrip.get<std::string>()] = textOf(platform::get(data, "operatortype"));
    issuedOrder_.push_back(scrip.get<std::string>());
  }
  return data;
}

Response KorvanetGatewayPeer::answer(const GatewayAnswer& scripted, GatewaySeen& seen) {
  switch (scripted.kind) {
    case GatewayAnswer::Kind::Failure:
      return jsonResponse({{"resultCode", scripted.code}, {"desc", scripted.desc}});
    case GatewayAnswer::Kind::Redirect: {
      // Without a scripted location the client is sent to this server's own page, which supplies
      // the text the notify request must echo.
      Response r = Response::redirect(302, scripted.location.value_or(server_.url(kWapPagePath)));
      r.header("pplocation", server_.url(scripted.razotel ? kRazotelNotifyPath : kPelunetNotifyPath));
      return r;
    }
    case GatewayAnswer::Kind::Raw:
      return scripted.raw;
    case GatewayAnswer::Kind::Success:
      break;
  }
  // Only success gets this far, so failures, redirects and raw answers issue no scrip.
  Value data = issue(seen, scripted.data);
  if (seen.form == GatewaySeen::Form::Token) {
    Value body = {{"resultCode", scripted.code}, {"desc", scripted.desc}};
    // Token results sit at the top level beside the code, so an override named "resultCode" or
    // "desc" replaces the scripted one.
    for (auto it = data.begin(); it != data.end(); ++it) body[it.key()] = it.value();
    return jsonResponse(body);
  }
  // Other forms get their result encrypted with the key found for this request. A scripted
  // resultdataText is sent as it stands instead.
  const std::string resultdata = scripted.resultdataText.value_or(aesEncrypt(platform::json::write(data), seen.key));
  return jsonResponse({{"resultCode", scripted.code}, {"desc", scripted.desc}, {"resultdata", resultdata}});
}

// --- the configuration endpoint --------------------------------------------------------------------------

KorvanetConfigPeer::~KorvanetConfigPeer() { server_.stop(); }

KorvanetConfigPeer::KorvanetConfigPeer(PeerOptions options)
    : server_(serverOptions(options)),
      answer_({{"resultcode", "103000"}, {"Configlist", Value::object()}, {"client_valid", 24}}) {
  server_.route("POST", kConfigPath, [this](const Request& request) {
    const Value body = platform::json::read(request.body).value_or(Value());
    // The sign is lower-case MD5 over "1.0", the SDK version, the app id and the key from the
    // settings, with no separators: "a" and "b" hash as "1.0ab" plus the key.
    const std::string sign = md5Hex("1.0" + textOf(platform::get(body, "sdkversion")) +
                                    textOf(platform::get(body, "appid")) +
                                    platform::settings::string("korvanet_config_sign_key"));
    std::lock_guard lock(mutex_);
    // A mismatch returns before the counter, so validRequests() leaves out rejected requests.
    if (sign != textOf(platform::get(body, "sign"))) return jsonResponse({{"resultcode", "103101"}});
    ++valid_;
    return jsonResponse(answer_);
  });
}

std::string KorvanetConfigPeer::domain() const { return server_.address() + ":" + std::to_string(server_.port()); }

// Replaces the whole answer without merging in the default fields. The lock lets a test change it
// while requests are being served.
void KorvanetConfigPeer::setAnswer(Value answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::size_t KorvanetConfigPeer::validRequests() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

// --- the log collector -----------------------------------------------------------------------------------

KorvanetLogPeer::~KorvanetLogPeer() { server_.stop(); }

KorvanetLogPeer::KorvanetLogPeer(PeerOptions options) : server_(serverOptions(options)) {
  server_.route("POST", kLogPath, [this](const Request& request) {
    const Value body = platform::json::read(request.body).value_or(Value());
    const Value& header = platform::get(body, "header");
    // Unlike the configuration sign, this one has an "@" before the key and is upper-case hex. The
    // comparison is case-sensitive, so the same digest in lower case is refused.
    const std::string sign = md5Hex("2.0" + textOf(platform::get(header, "appid")) +
                                        textOf(platform::get(header, "systemtime")) +
                                        textOf(platform::get(header, "msgid")) + "@" +
                                        platform::settings::string("korvanet_log_sign_key"),
                                    true);
    if (sign != textOf(platform::get(header, "sign"))) return jsonResponse({{"resultCode", "103101"}});
    // Just the "log" member is kept, and only once the sign has matched.
    logs_.push(platform::get(platform::get(body, "body"), "log"));
    return jsonResponse({{"resultCode", "103000"}});
  });
}

std::string KorvanetLogPeer::domain() const { return server_.address() + ":" + std::to_string(server_.port()); }

std::vector<Value> KorvanetLogPeer::logs() const { return logs_.items(); }

// Rejected uploads never reach the list, so waiting for one runs into the time-out.
bool KorvanetLogPeer::waitForLogs(std::size_t n, std::chrono::milliseconds timeout) const {
  return logs_.waitForSize(n, timeout);
}

}  // namespace peers::korvanet
