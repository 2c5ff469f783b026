#include "pelunet_client/MIBEHttpClient.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "pelunet_client/MIBEHandler.h"
#include "platform/foundation/console.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/interfaces.h"
#include "platform/net/url_reference.h"

namespace pelunet {

using platform::Value;
namespace net = platform::net;

namespace {

constexpr long kLineTag = 1;
constexpr long kBodyTag = 2;
constexpr long kRequestTag = 3;

std::string trimmed(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Iterating as unsigned char matters: bytes of 0x80 and above would be negative as signed char and
// be taken for control characters.
bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Other 3xx codes, such as 304, are handled like an ordinary answer and need a body length.
bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The error of a connection that was never made: no cellular interface to bind it to.
platform::Error noCellularInterface(const std::string& name) {
  return platform::Error(platform::kPOSIXErrorDomain, ENODEV, "No cellular interface \"" + name + "\"");
}

double elapsedMs(double since) { return (platform::date::now() - since) * 1000.0; }

std::string formatMs(double ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", ms);
  return buffer;
}

}  // namespace

MIBEHttpClient::MIBEHttpClient(std::string apiKey, std::string publicKey)
    : AK_(std::move(apiKey)), PK_(std::move(publicKey)), strand_(platform::dispatch::makeSerialQueue("com.pelunet.exchange")) {}

std::shared_ptr<MIBEHttpClient> MIBEHttpClient::make(std::string apiKey, std::string publicKey) {
  return std::shared_ptr<MIBEHttpClient>(new MIBEHttpClient(std::move(apiKey), std::move(publicKey)));
}

std::string MIBEHttpClient::sequenceId() const {
  std::lock_guard lock(seqMutex_);
  return seq_;
}

std::string MIBEHttpClient::gdd(const std::string& publicKey) {
  if (publicKey.empty()) return "";
  return platform::UserDefaults::standard().string(MIBEHandler::fallbackPairKey(publicKey));
}

// Removes the stored pair once encryD has taken it, so it is not sent a second time.
void MIBEHttpClient::dpd(const std::string& publicKey) {
  if (publicKey.empty()) return;
  MIBEHandler::reUD(MIBEHandler::fallbackPairKey(publicKey));
}

std::optional<Params> MIBEHttpClient::encryD(const std::string& fieldsJson, const std::string& rout) const {
  Params params;
  if (!AK_.empty()) params.emplace_back("apiKey", AK_);
  std::string k = MIBEHandler::GAK();
  if (k.size() != 16) k = MIBEHandler::fallbackKey();
  std::string wrapped = MIBESecurityUtils::SER(k, PK_);
  if (wrapped.size() < 121) wrapped = MIBESecurityUtils::SER(k, PK_);
  if (wrapped.size() < 121) {
    // The stored pair serves once; without a fallback key there is nothing it could stand for.
    wrapped = gdd(PK_);
    k = MIBEHandler::fallbackKey();
    if (wrapped.empty() || k.empty()) return std::nullopt;
    dpd(PK_);
  }
  params.emplace_back("paramsKey", wrapped);

  Value payload = Value::object();
  if (!fieldsJson.empty()) payload["data"] = fieldsJson;
  payload["device"] = MIBEHandler::GDI();
  payload["app"] = MIBEHandler::GAI();
  payload["sdk"] = MIBEHandler::GSI();
  std::string payloadText = platform::json::write(payload);
  if (payloadText.empty()) payloadText = "0";
  // AES-ECB and the digest give the same answer for the same input, so a second attempt could not differ
  // (the wrap above draws fresh padding and may); their failures go to the gateway as the markers.
  const std::string sealed = MIBESecurityUtils::SEA(payloadText, k);
  params.emplace_back("params", sealed.empty() ? std::string("exception") : sealed);
  params.emplace_back("compatible", "1");
  const std::string sign = MIBESecurityUtils::signtobq(AK_ + rout, params, MIBEHandler::IUB());
  params.emplace_back("sign", sign.empty() ? std::string("ios/sdk/(sign)/is/nil") : sign);
  return params;
}

std::string MIBEHttpClient::requestText(const std::string& target, const std::string& host, int port,
                                        const std::string& userAgent, const std::string& cookieLine) {
  // A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from
  // the port: "::1" with 443 gives "[::1]:443".
  const std::string hostValue =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // cookieLine brings its own line break, so with no cookie only the blank line that ends the
  // headers remains.
  return "GET " + trimmed(target) + "  HTTP/1.1\r\nHost: " + hostValue + "\r\nConnection: Keep-Alive\r\nUSER-Agent: " +
         userAgent + "\r\n" + cookieLine + "\r\n";
}

std::optional<std::string> MIBEHttpClient::sequenceIdFromRetUrl(const std::string& text) {
  static constexpr std::string_view kName = "ret_url=";
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto at = part.find(kName);
    if (at != std::string_view::npos && part.size() >= 11) {
      // The value after the name; a well-formed part begins with it.
      const std::string decoded = MIBESecurityUtils::decodebase74_qc(part.substr(at + kName.size()));
      if (auto url = platform::URL::parse(trimmed(decoded)); url && url->query && url->query->size() > 5) {
        return url->query->substr(4);
      }
    }
  }
  return std::nullopt;
}

Value MIBEHttpClient::failure(std::int64_t code, const char* msg) const {
  return Value{{"resultCode", code}, {"resultMsg", msg}, {"resultSeq", sequenceId()}};
}

void MIBEHttpClient::goReqWithType(int type, double time, const std::string& rout, MIBEFinishBlock finish) {
  auto self = shared_from_this();
  // This deliberate cycle keeps the client alive when the caller drops its pointer; finish breaks
  // it.
  self_ = self;
  strand_->async([self, type, time, rout, finish = std::move(finish)]() mutable {
    self->start(type, time, std::move(rout), std::move(finish));
  });
}

void MIBEHttpClient::start(int type, double time, std::string rout, MIBEFinishBlock finish) {
  mrb_ = std::move(finish);
  rl_ = 0;
  mto_ = std::isfinite(time) && time >= 0 ? time : 5.0;

  // The request fields, then the query and the address.
  const double nowMs = std::floor(platform::date::now() * 1000.0);
  const std::string l = formatMs(nowMs);
  Value fields = Value::object();
  fields["netType"] = MIBEHandler::GNT();
  fields["newVersion"] = "11";
  fields["l"] = l;
  fields["serviceType"] = std::to_string(type - 1);
  const Value ips = MIBEHandler::GIP();
  if (const std::string v4 = platform::stringOf(platform::get(ips, "v4")); !v4.empty() && v4 != "0.0.0.0") fields["privateIp"] = v4;
  if (const std::string v6 = platform::stringOf(platform::get(ips, "v6")); !v6.empty()) fields["privateIp_v6"] = v6;
  {
    std::lock_guard lock(seqMutex_);
    seq_ = kSequencePrefix + l;
  }
  if (mto_ == 0) {
    // No time at all: the connect times out before it starts, and nothing is sent.
    this->finish(failure(kNoCellular, kMsgNoCellular), net::AsyncSocket::makeError(net::AsyncSocketError::ConnectTimeout));
    return;
  }
  auto params = encryD(platform::json::write(fields), rout);
  if (!params) {
    // No wrapped request key: nothing is sent, and the key never leaves the device. The member answers
    // through mrb_ (the parameter of the same name was moved into it).
    this->finish(Value{{"resultCode", kKeyMissing}, {"resultMsg", kMsgKeyMissing}}, std::nullopt);
    return;
  }
  std::string query;
  for (const auto& [k, v] : *params) {
    if (k.empty() || v.empty()) continue;
    if (!query.empty()) query += "&";
    query += k + "=" + v;
  }
  query += MIBEHandler::IUB() ? "&sign_Type=B" : "&sign_Type=A";
  // The built part of the address gets the gateway's escapes; the base address is a setting.
  const std::string address =
      MIBEHandler::HA() + platform::url::encodeCharacters(rout + "?" + query, "#<>[]\\^`{}|\"+");
  auto url = net::httpAddress(address);
  if (!url) {
    // An unusable gateway setting: the watchdog ends the exchange, as for a connect that cannot start.
    startTimer();
    return;
  }
  moveTo(*url);
  if (MIBEHandler::ISD()) {
    lt_ = platform::date::now();
    ls_ = "\n\nOAuth.framework" + MIBEHandler::VC() + "\nhost:" + sh_ + "\nrequest:" + sh_ + "\n";
  }
  startTimer();
  connectCurrent();
}

void MIBEHttpClient::moveTo(const platform::URL& url) {
  current_ = url;
  sh_ = url.host;
  sp_ = url.requestTarget();
  spt_ = url.effectivePort();
  tls_ = url.scheme == "https" || spt_ == 443;
}

// Never with a socket open: the first connect has none, a redirect has dropped its own.
void MIBEHttpClient::connectCurrent() {
  // Bound to the cellular interface; without one nothing leaves (no other route is taken).
  const std::string cellular = net::cellularInterfaceName();
  const unsigned index = net::interfaces().indexOf(cellular);
  if (index == 0) {
    if (!ls_.empty()) debug("Request interrupt:" + formatMs(elapsedMs(lt_)) + "(ms)\n\n", true);
    finish(failure(kNoCellular, kMsgNoCellular), noCellularInterface(cellular));
    return;
  }
  reader_ = net::HttpAnswerReader();
  std::weak_ptr<MIBEHttpClient> weak = shared_from_this();
  delegate_ = std::make_shared<net::AsyncSocketDelegate>();
  delegate_->didRead = [weak](net::AsyncSocket& s, const platform::Bytes& data, long) {
    if (auto self = weak.lock()) self->onRead(s, data);
  };
  delegate_->didDisconnect = [weak](net::AsyncSocket& s, const std::optional<platform::Error>& error) {
    if (auto self = weak.lock()) self->onDisconnect(s, error);
  };
  as_ = net::AsyncSocket::make(delegate_, strand_, index);
  // A connect the socket refuses at once is left to the watchdog.
  if (as_->connect(sh_, static_cast<std::uint16_t>(spt_), mto_)) return;
  sendRequest(*as_);
}

void MIBEHttpClient::dropSocket() {
  if (!as_) return;
  // The delegate is removed before the disconnect, so a deliberate close is not reported to
  // onDisconnect as a failure.
  as_->setDelegate({});
  as_->disconnect();
  as_.reset();
}

// The request goes out on connect: the TLS upgrade, the request and the answer's first read are queued with
// the connect, so the socket goes on from one to the next without a turn on this client's queue.
void MIBEHttpClient::sendRequest(net::AsyncSocket& s) {
  if (tls_) {
    net::TlsSettings settings;
    settings.peerName = sh_;
    s.startTLS(std::move(settings));
  }
  std::string ua = platform::UserDefaults::standard().string(kUAFieldKey);
  if (hasControl(ua)) ua.clear();  // a header value never carries a line break
  const std::string& cookie = platform::text::equalsIgnoringCase(sh_, cookieHost_) ? cp_ : std::string();
  s.write(requestText(sp_, sh_, spt_, ua, cookie), mto_, kRequestTag);
  s.readToData("\r\n", mto_, kLineTag, net::HttpAnswerReader::kMaxLineBytes + 2);
}

void MIBEHttpClient::onRead(net::AsyncSocket& s, const platform::Bytes& data) {
  if (&s != as_.get() || !mrb_) return;
  const std::string text(data.begin(), data.end());
  {
    std::lock_guard lock(seqMutex_);
    if (!text.empty() && seq_.size() < 32 && text.find("ret_url=") != std::string::npos) {
      if (auto id = sequenceIdFromRetUrl(text)) seq_ = *id;
    }
  }
  if (rl_ == -1) {
    onBody(text);
    return;
  }
  const auto progress = reader_.feed(text);
  if (progress == net::HttpAnswerReader::Progress::Failed) {
    dropSocket();  // a malformed answer: the watchdog settles the exchange
    return;
  }
  if (reader_.headersComplete()) {
    onHeaders();
    return;
  }
  s.readToData("\r\n", mto_, kLineTag, net::HttpAnswerReader::kMaxLineBytes + 2);
}

void MIBEHttpClient::onHeaders() {
  // Only the last Set-Cookie counts; it goes back only to the host that set it.
  std::optional<std::string> cookie;
  for (const auto& [name, value] : reader_.headers()) {
    if (platform::text::equalsIgnoringCase(name, "set-cookie")) cookie = value;
  }
  if (cookie) {
    cp_ = "Cookie: " + *cookie + "\r\n";
    cookieHost_ = sh_;
  }

  if (isRedirectStatus(reader_.statusCode())) {
    auto location = reader_.header("Location");
    auto next = location ? net::resolveLocation(current_, *location) : std::nullopt;
    dropSocket();
    if (!next) return;  // nowhere usable to go: the watchdog settles the exchange
    // Never down from TLS to clear text, and never round a loop until the watchdog: a transport failure.
    const bool downgrade = tls_ && next->scheme != "https" && next->effectivePort() != 443;
    if (downgrade || ++hops_ > kMaxRedirects) {
      if (!ls_.empty()) debug("Request interrupt:" + formatMs(elapsedMs(lt_)) + "(ms)\n\n", true);
      finish(failure(kNoCellular, kMsgNoCellular), std::nullopt);
      return;
    }
    moveTo(*next);
    if (!ls_.empty()) {
      // The next hop: its host, and its target when it carries a ret_url.
      const std::string shown = sp_.find("ret_url") != std::string::npos ? sh_ + sp_ : sh_;
      debug("end:" + formatMs(elapsedMs(lt_)) + "(ms)\nrequest:" + shown + " \n", false);
      lt_ = platform::date::now();
    }
    connectCurrent();
    return;
  }
  const auto length = reader_.contentLength();
  if (!length || *length < 1) {
    dropSocket();  // no body this client reads: the watchdog settles the exchange
    return;
  }
  rl_ = -1;  // set before the body read is issued
  as_->readToLength(static_cast<std::size_t>(*length), mto_, kBodyTag);
}

void MIBEHttpClient::onBody(const std::string& body) {
  auto parsed = platform::json::read(body);
  Value dictionary;
  if (parsed && parsed->is_object()) {
    dictionary = *parsed;
    const std::string seq = sequenceId();
    if (!platform::has(dictionary, "seq") && seq.size() == 32) dictionary["seq"] = seq;
    if (!ls_.empty()) debug("success:" + formatMs(elapsedMs(lt_)) + "(ms)\n\n ", true);
  } else {
    dictionary = failure(kDataException, kMsgDataException);
    if (!ls_.empty()) debug("Request interrupt:" + formatMs(elapsedMs(lt_)) + "(ms)\n\ndata" + body + " ", true);
  }
  finish(dictionary, std::nullopt);
}

void MIBEHttpClient::onDisconnect(net::AsyncSocket& s, const std::optional<platform::Error>& error) {
  if (&s != as_.get() || !mrb_ || !error) return;
  if (rl_ == -1) return;  // the body read had started: the watchdog settles the exchange
  if (!ls_.empty()) debug("Request interrupt:" + formatMs(elapsedMs(lt_)) + "(ms)\n\n", true);
  if (!ls_.empty() && MIBEHandler::ISD()) platform::console::write("error:" + error->description);
  finish(failure(kNoCellular, kMsgNoCellular), error);
}

void MIBEHttpClient::startTimer() {
  ticks_ = 0;
  std::weak_ptr<MIBEHttpClient> weak = shared_from_this();
  TC_ = std::make_shared<MIKTTimer>(kTick, true,
                                    [weak] {
                                      auto self = weak.lock();
                                      if (!self || !self->mrb_) return;
                                      self->ticks_ += kTick;
                                      // Time is counted in ticks, so the end can come up to one
                                      // tick late. With a limit of 0 the first tick ends the
                                      // exchange.
                                      if (self->ticks_ >= self->mto_) self->SAT();
                                    },
                                    strand_);
  TC_->start();
}

void MIBEHttpClient::SAT() {
  if (!ls_.empty()) debug("timeout:" + formatMs(elapsedMs(lt_)) + "(ms)\n\n ", true);
  finish(failure(kTimeout, kMsgTimeout), std::nullopt);
}

// Every outcome ends here. The timer and socket are stopped before the block runs, and an empty
// mrb_ makes further calls return at once.
void MIBEHttpClient::finish(const Value& dictionary, const std::optional<platform::Error>& error) {
  if (!mrb_) return;
  // Resetting self_ may release the last other reference, so this one keeps the object valid until
  // the method returns.
  auto keep = shared_from_this();
  if (TC_) TC_->invalidate();
  dropSocket();
  // The block is taken out before it is called, so a nested finish finds mrb_ empty and does not
  // report twice.
  auto block = std::move(mrb_);
  mrb_ = nullptr;
  block(dictionary, error);
  self_.reset();
}

void MIBEHttpClient::debug(const std::string& text, bool flush) {
  ls_ += text;
  if (flush && MIBEHandler::ISD()) platform::console::write(ls_);
}

}  // namespace pelunet
