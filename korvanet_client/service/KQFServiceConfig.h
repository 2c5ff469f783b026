// The first service of every chain: hands the later services the carrier's remote switches and host table
// ("SDK_CONFIG") at once, from the configuration cached under Caches/QNTASDK or from built-in defaults, and
// when the cached one is not valid fetches a new one in the background for later chains. Its own result is
// always a success.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "korvanet_client/service/KQFService.h"

namespace korvanet {

class KQFServiceConfig : public KQFService {
 public:
  // Configuration states ("configState").
  enum State { kFirstUse = 0, kValid = 1, kCertificateNeeded = 2, kConfigurationNeeded = 3 };

  void accessServiceWithData(Value data, Value results, Completion completion) override;
  std::optional<platform::net::URLRequest> serviceRequest() override;
  std::string URL() const override;
  std::string URLWithDomainConfig(const Value& domainConfig) const override;
  Value necessaryRequestHeadKeys() const override;
  // The refresh serves later chains: a chain's time-out does not end it.
  void cancelServiceNetwork() override {}

  // True when the server's "resultcode" is the string "103000".
  static bool isSuccessfulResult(const Value& answer);

  // The configuration of this service (loaded once, on first use, from the file: decoded again only when the
  // file's bytes changed since any service last decoded them).
  Value loadConfig();
  // How often a configuration file was decoded in this process (for tests).
  static int configurationDecodes();
  // Merges a successful server answer into the configuration and writes both cache files.
  void storeConfig(const Value& answer);
  // The DER bytes of the configured certificate, when one can be loaded.
  std::optional<platform::Bytes> loadCert();
  int configState();

  Value configWithKey(const std::string& key);
  std::string stringConfigWithKey(const std::string& key);
  bool boolConfigWithKey(const std::string& key);
  bool closeAppIdWithBusinessName(const std::string& name);
  bool closeSDKVersionWithBusinessName(const std::string& name);
  bool closeSDK();
  bool closeLog();
  bool closeCerVerify();
  bool closeWapWithOperatorType(const Value& operatorType);
  Value closeInfo();

  // {"Configlist": the 9 switches with their defaults}.
  static Value sdkDefaultConfig();
  // The server's "CHANGE_HOST" text as {id: {key: value}}.
  static Value serializedChangeHost(const Value& text);
  // The certificate text of a "HOST_CERT_INFO" text, when it is well formed.
  static std::optional<std::string> serializedCert(const Value& text);
  // The local list with the server's laid over it, over the 9 keys of the defaults.
  static Value mergedConfigList(const Value& localList, const Value& serverList);
  // The path of `name` in Caches/QNTASDK (the folder is checked, and made when missing).
  static std::string cachePathFromName(const std::string& name);
  // The same path for a read: the folder is checked once per sandbox, by the first call or the last
  // cachePathFromName, and not again for each read.
  static std::string readPathFromName(const std::string& name);
  static std::optional<platform::Bytes> readDataFromPath(const std::string& path, int tryTimes);
  static bool writeObject(const Value& object, const std::string& path, int tryTimes);

 private:
  // The state of a stored configuration: valid, or configuration needed.
  static int validityState(const Value& config);
  // loadConfig's configuration itself, for reading under configMutex_ (held by the caller).
  const Value& loadedConfig();

  std::recursive_mutex configMutex_;  // the entry and the refresh's answer may run on two threads
  bool loaded_ = false;
  Value config_ = Value::object();
};

}  // namespace korvanet
