// One step of a service chain: a small object that answers from local state or makes one gateway exchange,
// adds exactly one result and hands the chain's data on to the next service. Every network task of the
// client is such a chain (configuration, number fetch, token, log report), run by KQFServiceOperation.
// The data, the results and `next` are guarded by the service's lock; a service runs on whichever thread its
// network answer arrives on.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvanet_client/service/KQFServiceBusiness.h"
#include "korvanet_client/service/KQFServiceNetwork.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/url_session.h"

namespace korvanet {

using platform::Value;

// What a running chain shares with its services: whether the chain has already answered (after that no
// service starts new network work), and the scrips the chain wrote or used (a late chain end removes the
// cached scrip only when it is one of these). Any thread.
class KQFChainControl {
 public:
  bool hasAnswered() const;
  // True for the first caller only: that caller gives the chain's one answer.
  bool markAnswered();
  void noteScrip(const std::string& phonescrip);
  bool ownsScrip(const std::string& phonescrip) const;

 private:
  mutable std::mutex mutex_;
  bool answered_ = false;
  std::set<std::string> scrips_;
};

class KQFService : public KQFBusiness, public std::enable_shared_from_this<KQFService> {
 public:
  // The chain's completion: (data, results), handed from service to service.
  using Completion = std::function<void(Value data, Value results)>;

  virtual ~KQFService() = default;

  // --- chain building (any thread) ---------------------------------------------------------------------
  // A new service of the class registered as `className` (KQFServiceRegistry) with its own network object
  // of `networkClass`; nothing when the name is not a string or no network class is given.
  static std::shared_ptr<KQFService> serviceWithClassName(const Value& className, const std::string& networkClass);
  // The head of a chain of the named classes (names that yield nothing are skipped); nothing for a
  // non-array or an empty array.
  static std::shared_ptr<KQFService> serviceLinkedWithClassNames(const Value& classNames,
                                                                 const std::string& networkClass);

  // Makes the network object of `networkClass` (none when the class is unknown: requests are never sent).
  void initWithServiceNetworkClass(const std::string& networkClass);
  // Keeps `next` (nothing clears it).
  void setNext(std::shared_ptr<KQFService> next);
  std::shared_ptr<KQFService> next() const;
  std::shared_ptr<KQFServiceNetwork> serviceNetwork() const { return serviceNetwork_; }
  void setChainControl(std::shared_ptr<KQFChainControl> control) { chainControl_ = std::move(control); }
  const std::shared_ptr<KQFChainControl>& chainControl() const { return chainControl_; }
  // The class name this service was registered under.
  const std::string& className() const { return className_; }

  // --- what a service class overrides -----------------------------------------------------------------
  // Entry: the base merges `data` into the service's data, appends `results` and keeps `completion`;
  // subclasses call it first (handing the values on with std::move), then answer locally, fail a guard, or
  // send their request. By value: the chain moves its data from service to service.
  virtual void accessServiceWithData(Value data, Value results, Completion completion);
  virtual bool shouldAccessServiceGateway() { return true; }
  virtual std::optional<platform::net::URLRequest> serviceRequest() { return std::nullopt; }
  // An HTTP redirect seen on the cellular road (network thread).
  virtual void serviceNetworkDisposedRedirectionResponse(const platform::net::HTTPURLResponse& /*response*/) {}
  // The built-in address, and the address from the remote host table ("DOMAIN_INFOS").
  virtual std::string URL() const { return {}; }
  virtual std::string URLWithDomainConfig(const Value& /*domainConfig*/) const { return {}; }
  // Key maps {data key: wire key}.
  virtual Value necessaryRequestHeadKeys() const { return Value::object(); }
  virtual Value necessaryRequestBodyKeys() const { return Value::object(); }
  // Ends this service's network work because its chain timed out (the configuration refresh keeps going).
  virtual void cancelServiceNetwork();

  // --- data access (any thread, under the lock) -------------------------------------------------------
  void setData(std::string_view key, Value value);  // null removes
  Value dataForKey(std::string_view key) const;
  bool boolValueForKey(std::string_view key) const;
  std::int64_t integerValueForKey(std::string_view key) const;
  // Appends to the array under `key` when there is one and `data` is not null.
  void addData(Value data, std::string_view forArrayKey);
  void removeDataForKeys(const std::vector<std::string>& keys);
  Value allData() const;
  Value allResults() const;
  void mergeResult(const Value& result);
  void addResult(const Value& result);

  // Passes the data and results to `next` when the last result is a success; otherwise ends the chain.
  void accessNextService();
  // True when "resultCode" is the string "103000".
  static bool isSuccessfulResult(const Value& result);

  // --- class utilities ---------------------------------------------------------------------------------
  // A request for `url` (nothing unless it parses as a URL): headers from "HTTP-Head", for POST the JSON of
  // "HTTP-Body", time-out 60 s, "Content-Type" "application/json".
  static std::optional<platform::net::URLRequest> requestWithURL(const std::string& url, const std::string& method,
                                                                 const Value& data);
  // Each key's value text (empty when absent) followed by `separator`, also after the last one.
  static std::string sortedValuesInDictionary(const Value& dictionary, const std::vector<std::string>& keys,
                                              std::string_view separator);
  // {wire key: data value} for the map's entries that have a value; null when nothing was found.
  static Value fetchValuesWithKeysMap(const Value& keysMap, const Value& dataSource);
  // One decimal text per consecutive pair of uptime stamps: (later - earlier) x 1000 + 0.5, rounded.
  static Value interfaceElaspedsWithTimings(const Value& timings);
  // Local time "yyyyMMddHHmmssSSS".
  static std::string currentTimestamp();
  // The current system uptime as decimal text, the form the stamp arrays hold.
  static std::string uptimeStamp();
  // {"resultCode": code, "desc": its text}.
  static Value codeResult(const std::string& code);
  // The text of a string value; empty for anything else.
  static std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
  // True when the bytes are well-formed UTF-8.
  static bool isUTF8Text(std::string_view text);
  static std::optional<Value> jsonFromString(std::string_view text, platform::Error* error = nullptr);
  static std::optional<platform::Bytes> dataFromJSON(const Value& object, platform::Error* error = nullptr);
  // Percent-encoded with the URL-query-allowed set, "&" encoded too: these texts go into an "&"-separated
  // plaintext, where a raw "&" would shift the fields after it.
  static std::string URLEncodingWithString(std::string_view text);

  // The "https" value of entry `id` ("M007", "M008", "M009") of a host table, when it is a well-formed
  // host[:port] (host-name characters or a bracketed IPv6 address, port 1-65535); empty otherwise.
  static std::string hostFromDomainConfig(const Value& domainConfig, std::string_view id);
  static bool isValidHostAndPort(std::string_view text);
  // "https://" + the table's host for `id`, else + the built-in host of setting `settingKey`, + `path`.
  static std::string httpsURL(const Value& domainConfig, std::string_view id, std::string_view settingKey,
                              std::string_view path);
  // Lower-case hexadecimal MD5 of the text (upper case when asked).
  static std::string md5Hex(std::string_view text, bool upperCase = false);

  // --- guards (category KQFBusiness): YES goes on; on failure the guard adds its result and passes on ---
  bool isNetworkReachable();
  bool deviceCellOpened();
  bool isScripAvailable();
  // YES when "SDK_CONFIG" has the switch `key` on (the service must not run).
  bool shouldCloseForKey(std::string_view key);
  bool shouldCloseSDK();
  bool shoulCloseWaps();
  bool shouldCloseLogReport();

  // --- the cached scrip (the rest of the category lives in KQFBusiness) ------------------------------
  // Writes the scrip record to both domains and notes it as this chain's scrip.
  void storeScripRecord(const Value& record);

 protected:
  bool chainHasAnswered() const { return chainControl_ && chainControl_->hasAnswered(); }
  // Fails a guard: merges, adds and passes on.
  void failGuard(const Value& result);

  mutable std::mutex lock_;

 private:
  friend class KQFServiceRegistry;
  std::string className_;
  std::shared_ptr<KQFService> next_;
  Completion completion_;
  std::shared_ptr<KQFServiceNetwork> serviceNetwork_;
  std::shared_ptr<KQFChainControl> chainControl_;
  Value serviceData_ = Value::object();
  Value results_ = Value::array();
};

}  // namespace korvanet
