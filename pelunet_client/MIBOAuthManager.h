// The Pelunet client's facade: holds the app's gateway key and the gateway's public key, starts login and
// verification requests (each answered exactly once, on a background queue) and offers the client's
// switches: caches, signature scheme, User-Agent, console output.
#pragma once

#include <mutex>
#include <string>

#include "pelunet_client/MIBEHandler.h"
#include "platform/foundation/value.h"

namespace pelunet {

class MIBOAuthManager {
 public:
  static MIBOAuthManager& getInstance();

  // Stores both keys ("" for none) and prepares the fallback pair for the public key in the background.
  void init(const std::string& apiKey, const std::string& pubKey);
  // A login (type 1) / verification (type 2) request with the stored keys; `timeout` seconds bound the
  // whole exchange.
  void login(double timeout, MIBEListener resultListener);
  void oauth(double timeout, MIBEListener resultListener);
  // A login with [time-out (number), apiKey (text), public key (text)]; any other array answers 10102.
  void oauthByModules(const platform::Value& modules, MIBEListener resultListener);

  static bool clearPJLoginCache();
  static bool clearPJOauthCache();
  static void closePJOauthCachingStrategy(bool close);
  static void closeCacheInLogin(const platform::Value& close);
  static void setDebug(bool on);
  static void useSchemeBInSecurityModule(bool on);
  // Refuses (stores nothing) a text with a line break or another control character.
  static void setUAString(const std::string& ua);
  static void removeUAString();
  static std::string getVersionInfo();

  std::string AK() const;
  std::string PK() const;

 private:
  MIBOAuthManager() = default;
  void request(double timeout, int type, std::string apiKey, std::string pubKey, MIBEListener listener);
  mutable std::mutex mutex_;
  std::string AK_, PK_;
};

}  // namespace pelunet
