#include "korvanet_client/service/KQFService.h"

#include <cmath>
#include <cctype>
#include <cstdio>

#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/service/KQFSDKErrorDescription.h"
#include "korvanet_client/service/KQFServiceRegistry.h"
#include "platform/foundation/date.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/json.h"
#include "platform/foundation/url.h"

namespace korvanet {

// --- KQFChainControl ---------------------------------------------------------------------------------------

bool KQFChainControl::hasAnswered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

// Test and set happen under one lock, so when two threads race to end the chain, one gets true and
// the other false.
bool KQFChainControl::markAnswered() {
  std::lock_guard lock(mutex_);
  if (answered_) return false;
  answered_ = true;
  return true;
}

void KQFChainControl::noteScrip(const std::string& phonescrip) {
  // Ignoring empty text keeps ownsScrip("") false, so a missing scrip is not taken for one of the
  // chain's own.
  if (phonescrip.empty()) return;
  std::lock_guard lock(mutex_);
  scrips_.insert(phonescrip);
}

bool KQFChainControl::ownsScrip(const std::string& phonescrip) const {
  std::lock_guard lock(mutex_);
  return scrips_.count(phonescrip) != 0;
}

// --- chain building --------------------------------------------------------------------------------------

std::shared_ptr<KQFService> KQFService::serviceWithClassName(const Value& className, const std::string& networkClass) {
  if (!className.is_string() || networkClass.empty()) return nullptr;
  auto service = KQFServiceRegistry::makeService(className.get<std::string>());
  if (service) service->initWithServiceNetworkClass(networkClass);
  return service;
}

std::shared_ptr<KQFService> KQFService::serviceLinkedWithClassNames(const Value& classNames,
                                                                    const std::string& networkClass) {
  if (!classNames.is_array() || classNames.empty()) return nullptr;
  std::shared_ptr<KQFService> head, last;
  for (const auto& name : classNames) {
    auto service = serviceWithClassName(name, networkClass);
    // A skipped name leaves no gap: for A, an unusable name and C, A is linked straight to C. When
    // no name yields a service, head stays null.
    if (!service) continue;
    if (last) {
      last->setNext(service);
    } else {
      head = service;
    }
    last = service;
  }
  return head;
}

void KQFService::initWithServiceNetworkClass(const std::string& networkClass) {
  // The network object is made before the lock is taken, so the registry's code does not run under
  // it.
  auto network = KQFServiceRegistry::makeNetwork(networkClass);
  std::lock_guard lock(lock_);
  serviceNetwork_ = std::move(network);
  serviceData_ = Value::object();
  results_ = Value::array();
}

void KQFService::setNext(std::shared_ptr<KQFService> next) {
  std::lock_guard lock(lock_);
  next_ = std::move(next);
}

std::shared_ptr<KQFService> KQFService::next() const {
  std::lock_guard lock(lock_);
  return next_;
}

void KQFService::accessServiceWithData(Value data, Value results, Completion completion) {
  std::lock_guard lock(lock_);
  // A service's data are empty when its chain reaches it: taken whole (moved), instead of key by key (each
  // key a search of the keys before it).
  if (data.is_object()) {
    if (serviceData_.empty()) {
      serviceData_ = std::move(data);
    } else {
      for (auto it = data.begin(); it != data.end(); ++it) serviceData_[it.key()] = std::move(it.value());
    }
  }
  if (results.is_array()) {
    if (results_.empty()) {
      results_ = std::move(results);
    } else {
      for (auto& r : results) results_.push_back(std::move(r));
    }
  }
  completion_ = std::move(completion);
}

void KQFService::cancelServiceNetwork() {
  if (serviceNetwork_) serviceNetwork_->cancelNetwork();
}

// --- data access ---------------------------------------------------------------------------------------

void KQFService::setData(std::string_view key, Value value) {
  std::lock_guard lock(lock_);
  if (value.is_null()) {
    serviceData_.erase(std::string(key));
  } else {
    serviceData_[std::string(key)] = std::move(value);
  }
}

Value KQFService::dataForKey(std::string_view key) const {
  std::lock_guard lock(lock_);
  // The value is copied out before the lock is released, so the caller holds no reference into
  // serviceData_.
  return platform::get(serviceData_, key);
}

bool KQFService::boolValueForKey(std::string_view key) const { return platform::boolOf(dataForKey(key)); }

std::int64_t KQFService::integerValueForKey(std::string_view key) const {
  return platform::lenientInteger(dataForKey(key));
}

void KQFService::addData(Value data, std::string_view forArrayKey) {
  if (data.is_null()) return;
  std::lock_guard lock(lock_);
  auto it = serviceData_.find(std::string(forArrayKey));
  // Nothing is created when the key is missing or holds something else; setData has to put an
  // array there first.
  if (it != serviceData_.end() && it->is_array()) it->push_back(std::move(data));
}

void KQFService::removeDataForKeys(const std::vector<std::string>& keys) {
  std::lock_guard lock(lock_);
  for (const auto& k : keys) serviceData_.erase(k);
}

Value KQFService::allData() const {
  std::lock_guard lock(lock_);
  return serviceData_;
}

Value KQFService::allResults() const {
  std::lock_guard lock(lock_);
  return results_;
}

// Merged keys replace older ones, so "resultCode" and "desc" in the data belong to the latest
// merged result, while results_ keeps the history.
void KQFService::mergeResult(const Value& result) {
  if (!result.is_object()) return;
  std::lock_guard lock(lock_);
  for (auto it = result.begin(); it != result.end(); ++it) serviceData_[it.key()] = it.value();
}

void KQFService::addResult(const Value& result) {
  if (!result.is_object()) return;
  std::lock_guard lock(lock_);
  results_.push_back(result);
}

// The code has to be a string: a numeric 103000 does not count as success.
bool KQFService::isSuccessfulResult(const Value& result) {
  const auto& code = platform::get(result, "resultCode");
  return code.is_string() && code.get<std::string>() == kKQFSuccess;
}

void KQFService::accessNextService() {
  Value data, results;
  std::shared_ptr<KQFService> next;
  Completion completion;
  {
    std::lock_guard lock(lock_);
    data = serviceData_;
    results = results_;
    if (next_ && !results_.empty() && isSuccessfulResult(results_.back())) {
      next = next_;
      completion = completion_;
    } else {
      next_.reset();
      completion = completion_;
    }
  }
  if (next) {
    next->accessServiceWithData(std::move(data), std::move(results), std::move(completion));
    return;
  }
  if (completion) completion(std::move(data), std::move(results));
}

Value KQFService::codeResult(const std::string& code) {
  return {{"resultCode", code}, {"desc", KQFSDKErrorDescription(code)}};
}

// Merging puts the code into the data the completion receives; adding makes it the last result,
// which accessNextService reads. With "200022", for example, the chain ends there and later
// services are not entered.
void KQFService::failGuard(const Value& result) {
  mergeResult(result);
  addResult(result);
  accessNextService();
}

// --- class utilities -----------------------------------------------------------------------------------

std::optional<platform::net::URLRequest> KQFService::requestWithURL(const std::string& url, const std::string& method,
                                                                    const Value& data) {
  if (!platform::URL::parse(url)) return std::nullopt;
  platform::net::URLRequest request(url, 60);
  std::string m = method.empty() ? "GET" : method;
  // Upper-casing lets "post" pass the "POST" test below, which decides whether a body is attached.
  for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request.method = m;
  const Value& head = platform::get(data, "HTTP-Head");
  if (head.is_object()) {
    for (auto it = head.begin(); it != head.end(); ++it) {
      request.setValue(it->is_string() ? it->get<std::string>() : platform::description(*it), it.key());
    }
  }
  if (m == "POST") {
    // A missing body, or one that is not a writable object or array, leaves the request without
    // one; the request is still returned.
    if (auto body = dataFromJSON(platform::get(data, "HTTP-Body"))) request.body = std::move(*body);
  }
  request.setValue("application/json", "Content-Type");
  return request;
}

// Fields follow the order of keys; nothing is sorted here. An absent value still gets its
// separator so later fields keep their position: keys a, b, c over {"a": "1", "c": "3"} with "&"
// give "1&&3&".
std::string KQFService::sortedValuesInDictionary(const Value& dictionary, const std::vector<std::string>& keys,
                                                 std::string_view separator) {
  if (!dictionary.is_object() || keys.empty()) return {};
  std::string out;
  for (const auto& key : keys) {
    const Value& v = platform::get(dictionary, key);
    if (!v.is_null()) out += v.is_string() ? v.get<std::string>() : platform::description(v);
    out += separator;
  }
  return out;
}

// Renames and filters in one pass: the map {"a": "x", "b": "y"} over {"a": 1} gives {"x": 1}. Null
// instead of {} tells the caller that nothing matched.
Value KQFService::fetchValuesWithKeysMap(const Value& keysMap, const Value& dataSource) {
  if (!keysMap.is_object() || keysMap.empty() || !dataSource.is_object() || dataSource.empty()) return nullptr;
  Value out = Value::object();
  for (auto it = keysMap.begin(); it != keysMap.end(); ++it) {
    if (!it->is_string()) continue;
    const Value& v = platform::get(dataSource, it.key());
    if (!v.is_null()) out[it->get<std::string>()] = v;
  }
  if (out.empty()) return nullptr;
  return out;
}

namespace {

std::optional<double> stampOf(const Value& v) {
  if (v.is_string()) return platform::parseDouble(v.get<std::string>());
  if (platform::isNumber(v)) return v.get<double>();
  return std::nullopt;
}

}  // namespace

// Stamps 10.000000 and 10.250000 differ by 250 ms; adding 0.5 gives 250.5, which rounds to "251".
// An unreadable stamp counts as 0, so the output still has one entry fewer than the input.
Value KQFService::interfaceElaspedsWithTimings(const Value& timings) {
  Value out = Value::array();
  if (!timings.is_array() || timings.size() < 2) return out;
  for (std::size_t i = 1; i < timings.size(); ++i) {
    const double earlier = stampOf(timings[i - 1]).value_or(0);
    const double later = stampOf(timings[i]).value_or(0);
    out.push_back(std::to_string(static_cast<long long>(std::round((later - earlier) * 1000 + 0.5))));
  }
  return out;
}

std::string KQFService::currentTimestamp() { return platform::date::formatNow(platform::date::kCompactMillis); }

std::string KQFService::uptimeStamp() {
  char buf[64];
  // Six decimals keep microseconds in the text, which stampOf later parses back to a number.
  std::snprintf(buf, sizeof buf, "%.6f", platform::date::systemUptime());
  return buf;
}

// The lead byte gives the number of continuation bytes n and the smallest code point that needs
// that length. E4 B8 AD starts as 0x4, grows to 0x138 and then 0x4E2D, which is above 0x800 and
// accepted.
bool KQFService::isUTF8Text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000, c &= 0x07;
    } else {
      // A continuation byte in lead position, or a byte from F8 up, starts no valid sequence.
      return false;
    }
    // The last byte needed is at i + n, so a sequence cut off by the end of the text is refused
    // before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates, and values past the
    // Unicode limit, such as F4 90 80 80, which decodes to 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::optional<Value> KQFService::jsonFromString(std::string_view text, platform::Error* error) {
  // Checking the encoding first gives such text its own error domain, distinct from a JSON syntax
  // error.
  if (!isUTF8Text(text)) {
    if (error) *error = platform::Error("KQStringToJSONDomain", -1, "Not UTF-8 string", {{"NSLocalizedFailureReason", "Not UTF-8 string"}});
    return std::nullopt;
  }
  return platform::json::read(text, {}, error);
}

std::optional<platform::Bytes> KQFService::dataFromJSON(const Value& object, platform::Error* error) {
  if (object.is_null()) {
    if (error) *error = platform::Error("KQJSONToDataDomain", -1, "JSON is nil", {{"NSLocalizedFailureReason", "JSON is nil"}});
    return std::nullopt;
  }
  // A bare string or number is refused as well: the top level must be an object or an array.
  if (!(object.is_object() || object.is_array()) || !platform::json::isWritable(object)) {
    if (error) *error = platform::Error(platform::kCocoaErrorDomain, -1, "Invalidate JSON object");
    return std::nullopt;
  }
  const std::string text = platform::json::writePretty(object);
  return platform::Bytes(text.begin(), text.end());
}

std::string KQFService::URLEncodingWithString(std::string_view text) {
  // Encoding comes before the "&" replacement: "a&b" becomes "a%26b", whereas the reverse order
  // would encode the new "%" again and give "a%2526b".
  std::string encoded = platform::url::encodeQueryAllowed(text);
  std::string out;
  out.reserve(encoded.size());
  for (char c : encoded) {
    if (c == '&') {
      out += "%26";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvanet

namespace korvanet {

bool KQFService::isValidHostAndPort(std::string_view text) {
  if (text.empty()) return false;
  std::string_view host = text, port;
  if (text.front() == '[') {
    const auto close = text.find(']');
    // At least two characters must stand between the brackets, so "[::]" is the shortest form
    // accepted.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    host = text.substr(0, close + 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits host from port, so an IPv6 address without brackets fails: "::1"
    // leaves an empty host, and "fe80::1" leaves the port ":1", which is not numeric.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      // A colon with nothing after it is refused here, because an empty port further down means
      // that none was given.
      if (port.empty()) return false;
    }
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    for (char c : host) {
      // Characters such as "/", "@" and "?" fail, so an accepted host cannot bring a path, user
      // name or query into the address httpsURL builds.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    }
  }
  if (!port.empty()) {
    // Five digits at most keep n within 99999, so the int cannot overflow before the range test;
    // "65536" and "0" then fail there.
    if (port.size() > 5) return false;
    int n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

std::string KQFService::hostFromDomainConfig(const Value& domainConfig, std::string_view id) {
  const Value& https = platform::get(platform::get(domainConfig, id), "https");
  // A malformed entry is treated like a missing one: with port 70000 the result is empty, and
  // httpsURL uses the built-in host.
  if (!https.is_string() || !isValidHostAndPort(https.get<std::string>())) return {};
  return https.get<std::string>();
}

std::string KQFService::httpsURL(const Value& domainConfig, std::string_view id, std::string_view settingKey,
                                 std::string_view path) {
  std::string host = hostFromDomainConfig(domainConfig, id);
  if (host.empty()) host = platform::settings::string(settingKey);
  // The path is appended as given, so it has to bring its own leading "/".
  return "https://" + host + std::string(path);
}

std::string KQFService::md5Hex(std::string_view text, bool upperCase) {
  return KQFSDKSecure::hexStringFromData(KQFSDKSecure::md5SignatureWithString(text), upperCase);
}

}  // namespace korvanet
