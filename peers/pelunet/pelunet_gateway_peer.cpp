#include "peers/pelunet/pelunet_gateway_peer.h"

#include <algorithm>

#include "peers/kit/development_key.h"
#include "peers/kit/test_certs.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/url.h"

namespace peers::pelunet {

using platform::Bytes;
using platform::Value;
namespace crypto = platform::crypto;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string randomText(std::size_t n, std::string_view alphabet) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[crypto::randomUniform(alphabet.size())];
  return out;
}

std::string freshSeq() { return randomText(32, "0123456789abcdef"); }

// The query's pairs in order, split at the first "=" and percent-decoded.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  // The "<=" lets a trailing "&" yield one last empty pair: "a=1&" gives ("a", "1") and ("", "").
  // An empty query gives no pairs.
  while (at <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(at, end - at);
    const auto eq = part.find('=');
    // Without "=" the whole part becomes the key and the value is empty. Keys stay as received; a
    // value that cannot be decoded is kept raw.
    std::string key(part.substr(0, eq));
    std::string raw = eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1));
    out.emplace_back(std::move(key), platform::url::decode(raw).value_or(raw));
    at = end + 1;
  }
  return out;
}

// The first pair of that name wins, and an absent name looks the same as an empty value.
std::string pairValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace

GatewayAnswer GatewayAnswer::success(Value data) { return {.data = std::move(data)}; }

GatewayAnswer GatewayAnswer::failure(Value status, std::string msg) {
  return {.kind = Kind::Failure, .status = std::move(status), .msg = std::move(msg)};
}

GatewayAnswer GatewayAnswer::redirect(std::string location, std::optional<std::string> setCookie, int status) {
  return {.kind = Kind::Redirect,
          .redirectStatus = status,
          .location = std::move(location),
          .setCookie = std::move(setCookie)};
}

GatewayAnswer GatewayAnswer::fault(Response raw) { return {.kind = Kind::Raw, .raw = std::move(raw)}; }

std::optional<platform::security::RsaPrivateKey> PelunetGatewayPeer::developmentKey() {
  return peers::developmentKey("pelunet_peer_gateway_private_key_file", "peers/pelunet/dev_gateway_private_key.pem");
}

PelunetGatewayPeer::PelunetGatewayPeer(GatewayOptions options)
    : options_(std::move(options)),
      key_(options_.key ? options_.key : developmentKey()),
      server_(ServerOptions{.address = options_.address, .port = options_.port, .tls = options_.tls}) {
  server_.setFallback([this](const Request& r) { return handle(r); });
}

// The lists are declared after the server and so are destroyed before it; stopping first keeps a
// running handler from touching them.
PelunetGatewayPeer::~PelunetGatewayPeer() { server_.stop(); }

bool PelunetGatewayPeer::ok() const { return server_.ok() && key_.has_value(); }

std::string PelunetGatewayPeer::baseUrl() const { return server_.baseUrl(); }

std::string PelunetGatewayPeer::publicKeyBase64() const { return key_ ? key_->publicKey().spkiBase64() : ""; }

void PelunetGatewayPeer::useAsGateway() { platform::settings::set("pelunet_gateway_host", baseUrl()); }

void PelunetGatewayPeer::push(GatewayAnswer answer) { answers_.push(std::move(answer)); }

std::vector<RequestSeen> PelunetGatewayPeer::requests() const { return seen_.items(); }

std::size_t PelunetGatewayPeer::requestCount() const { return seen_.size(); }

bool PelunetGatewayPeer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return seen_.waitForSize(n, timeout);
}

std::vector<IssuedCodes> PelunetGatewayPeer::issued() const { return issued_.items(); }

// If scripted data repeats an access code, this finds the earliest success that carried it.
std::optional<IssuedCodes> PelunetGatewayPeer::issuedFor(const std::string& accessCode) const {
  return issued_.findFirst([&](const IssuedCodes& i) { return i.accessCode == accessCode; });
}

// The lists are emptied one by one, so call this between requests; one still being answered can
// add its entries afterwards.
void PelunetGatewayPeer::clear() {
  answers_.clear();
  seen_.clear();
  issued_.clear();
}

std::string PelunetGatewayPeer::sealObj(const platform::security::RsaPrivateKey& key, const std::string& responseKey,
                                        const std::string& dataText) {
  // The padding is laid out by hand: 00 01, a run of FF, 00, then the key. With a 128-byte modulus
  // and a 16-byte key the second zero sits at index 111, leaving 109 bytes of FF. Type-1 padding
  // needs at least eight, so the key must be at least 11 bytes shorter than the modulus.
  const std::size_t size = key.sizeInBytes();
  Bytes block(size, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[size - responseKey.size() - 1] = 0x00;
  std::copy(responseKey.begin(), responseKey.end(), block.end() - static_cast<std::ptrdiff_t>(responseKey.size()));
  auto wrapped = key.rawPrivate(block);
  auto sealed = crypto::aesEncrypt(bytesOf(responseKey), {}, bytesOf(dataText), crypto::AesMode::ecb);
  // A failed wrap or encryption leaves its member as an empty string instead of raising an error.
  return platform::json::write(
      Value{{"aesKey", wrapped ? crypto::base64Encode(*wrapped) : ""}, {"data", sealed ? crypto::base64Encode(*sealed) : ""}});
}

RequestSeen PelunetGatewayPeer::inspect(const Request& request, const platform::security::RsaPrivateKey& key,
                                        const std::string& apiKey) {
  // Each failed step returns what was gathered so far. Form, order and signature are judged before
  // any decryption, so they are reported even for a request whose key cannot be unwrapped.
  RequestSeen seen;
  seen.request = request;
  seen.cookie = request.header("Cookie");
  seen.userAgent = request.header("USER-Agent");
  const std::string host = request.header("Host");
  // Compared byte for byte with the raw request, so the two spaces before the version, the header
  // order and the spelling "USER-Agent" all count. Host, agent and cookie are copied from the
  // request itself: this tests their placement, not their values.
  std::string expected = "GET " + request.target + "  HTTP/1.1\r\nHost: " + host +
                         "\r\nConnection: Keep-Alive\r\nUSER-Agent: " + seen.userAgent + "\r\n";
  if (request.hasHeader("Cookie")) expected += "Cookie: " + seen.cookie + "\r\n";
  expected += "\r\n";
  const auto portColon = host.rfind(':');
  // In a bracketed IPv6 host the last colon counts only right after the "]": "[::1]:8443" has a
  // port, while "[::1]" does not.
  const bool hostHasPort = portColon != std::string::npos && portColon + 1 < host.size() &&
                           (host.front() != '[' || host.find("]:") == portColon - 1);
  seen.exactForm = request.raw == expected && hostHasPort;

  const auto pairs = queryPairs(request.query);
  std::vector<std::string> names;
  for (const auto& [k, v] : pairs) names.push_back(k);
  // Comparing whole lists means that an extra, missing or repeated name fails too.
  seen.queryOrder = names == std::vector<std::string>{"apiKey", "paramsKey", "params", "compatible", "sign", "sign_Type"};
  seen.signType = pairValue(pairs, "sign_Type");

  // The signature over the apiKey, the path and the sorted pairs (sign and sign_Type excluded).
  std::vector<std::pair<std::string, std::string>> signed_;
  for (const auto& [k, v] : pairs) {
    // Pairs with an empty value are left out of the signed text, and the values used are the
    // decoded ones.
    if (k != "sign" && k != "sign_Type" && !v.empty()) signed_.emplace_back(k, v);
  }
  // Byte order puts the usual names as apiKey, compatible, params, paramsKey. With apiKey "K" and
  // path "/p" the text starts "K/p?apiKey=K&compatible=".
  std::sort(signed_.begin(), signed_.end());
  std::string text = apiKey + request.path + "?";
  for (std::size_t i = 0; i < signed_.size(); ++i) text += (i ? "&" : "") + signed_[i].first + "=" + signed_[i].second;
  const std::string expectedSign = seen.signType == "B" ? crypto::hexEncode(crypto::sha256(text))
                                   : seen.signType == "A" ? crypto::hexEncode(crypto::md5(text))
                                                          : std::string();
  // An unknown sign type leaves the expected sign empty; without the first test, a request with no
  // sign would match it.
  seen.signValid = !expectedSign.empty() && pairValue(pairs, "sign") == expectedSign &&
                   pairValue(pairs, "apiKey") == apiKey;

  auto wrapped = crypto::base64Decode(pairValue(pairs, "paramsKey"));
  auto requestKey = wrapped ? key.decrypt(*wrapped) : std::nullopt;
  if (!requestKey) return seen;
  seen.requestKey = textOf(*requestKey);
  auto sealed = crypto::base64Decode(pairValue(pairs, "params"));
  auto plain = sealed ? crypto::aesDecrypt(*requestKey, {}, *sealed, crypto::AesMode::ecb) : std::nullopt;
  if (!plain) return seen;
  auto payload = platform::json::read(textOf(*plain));
  if (!payload || !payload->is_object()) return seen;
  // Stored before the inner text is parsed, so a test can still look at a payload whose "data" is
  // not a JSON object.
  seen.payload = *payload;
  auto fields = platform::json::read(platform::stringOf(platform::get(*payload, "data")));
  if (!fields || !fields->is_object()) return seen;
  seen.fields = *fields;
  seen.opened = true;
  return seen;
}

Response PelunetGatewayPeer::handle(const Request& request) {
  RequestSeen seen = inspect(request, *key_, options_.apiKey);
  // A scripted answer is used up by whatever request comes next, even one that failed inspection;
  // only the default depends on the result.
  std::optional<GatewayAnswer> answer = answers_.takeFirst();
  if (!answer) {
    answer = seen.opened && seen.signValid ? GatewayAnswer::success() : GatewayAnswer::failure(103101, "request refused");
  }
  Response response = answerWith(*answer);
  // Recorded after the answer is built and before it is sent: once waitForRequests returns, the
  // codes of that success are already listed, and a client holding the answer finds its request
  // here.
  seen_.push(std::move(seen));
  return response;
}

Response PelunetGatewayPeer::answerWith(const GatewayAnswer& answer) {
  Response response;
  const std::string seq = answer.seq.value_or(freshSeq());
  switch (answer.kind) {
    case GatewayAnswer::Kind::Success: {
      Value data = answer.data;
      if (data.is_null()) {
        data = Value{{"exp", platform::date::nowMilliseconds() + 120000},
                     {"fakeMobile", "153****" + randomText(4, "0123456789")},
                     {"accessCode", randomText(32, "0123456789abcdef")}};
      }
      const std::string dataText = platform::json::write(data);
      // Sixteen ASCII characters serve directly as the AES-128 key, a new one for each answer.
      const std::string obj =
          answer.objText ? *answer.objText
                         : sealObj(*key_, randomText(16, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                                   dataText);
      Value body{{"status", answer.status}, {"msg", answer.msg}};
      if (!seq.empty()) body["seq"] = seq;
      body["obj"] = obj;
      response = Response::json(platform::json::write(body));
      // With a scripted "obj" the client never receives `data`, so nothing is noted as issued.
      // Otherwise the codes come from the same `data` that was sealed, and an "exp" that is not a
      // number is noted as 0.
      if (!answer.objText) {
        IssuedCodes codes;
        codes.fakeMobile = platform::stringOf(platform::get(data, "fakeMobile"));
        codes.accessCode = platform::stringOf(platform::get(data, "accessCode"));
        codes.exp = platform::get(data, "exp").is_number() ? platform::get(data, "exp").get<std::int64_t>() : 0;
        codes.seq = seq;
        issued_.push(std::move(codes));
      }
      break;
    }
    case GatewayAnswer::Kind::Failure: {
      Value body{{"status", answer.status}, {"msg", answer.msg}};
      if (!seq.empty()) body["seq"] = seq;
      body["code"] = "E" + platform::description(answer.status);
      response = Response::json(platform::json::write(body));
      break;
    }
    case GatewayAnswer::Kind::Redirect:
      response = Response::redirect(answer.redirectStatus, answer.location);
      // An empty cookie text still sends the header; only an unset one leaves it out.
      if (answer.setCookie) response.header("Set-Cookie", *answer.setCookie);
      break;
    case GatewayAnswer::Kind::Raw:
      response = answer.raw;
      break;
  }
  // A zero delay leaves the response's own in place, so a Raw answer can bring its delay with it.
  if (answer.delay.count() > 0) response.delay = answer.delay;
  return response;
}

}  // namespace peers::pelunet
