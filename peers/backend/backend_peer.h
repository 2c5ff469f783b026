// The aggregator backend on loopback (TLS with the test CA): answers the operator lookup after checking its
// four-pass MD5 signature, decrypts and records the statistics records with the backend's private key, and
// records the network-type counts. Lookups can be scripted (codes, numbers for "code", non-JSON, HTTP 500).
// Thread-safe: handlers run on the server's connection threads, the test or demo reads from its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/kit/http_server.h"
#include "peers/kit/shared_list.h"
#include "platform/foundation/value.h"

namespace peers {

class BackendPeer {
 public:
  // What a valid lookup answers in "data".
  struct Channel {
    std::string operatorType = "RZ";  // the channel
    std::optional<bool> mobileTripleNet;  // left out when unset
    std::string userId = "user-0001";
    std::string clientId = "client-id";
    std::string clientSecret = "client-secret";
  };
  // One operator lookup as received.
  struct Lookup {
    std::string appId;
    std::string operatorType;
    std::string sign;
    bool signValid = false;
    std::string sdkVersionHeader;   // "Sdk-Version"
    std::string sdkVersionDigits;   // "sdkVersion"
    std::string contentType;        // empty when none was sent
  };

  // Starts the TLS server on 127.0.0.1 with the development key pair (peers/backend). ok() says whether it
  // could.
  BackendPeer();
  ~BackendPeer();
  BackendPeer(const BackendPeer&) = delete;
  BackendPeer& operator=(const BackendPeer&) = delete;

  bool ok() const;
  std::string baseUrl() const;  // "https://127.0.0.1:PORT"
  HttpServer& server() { return server_; }
  // Points the framework at this peer: the backend host setting, and trust in the test CA.
  void useAsBackend();

  // Apps the backend knows: appId -> secret (the signature is checked against it).
  void addApp(const std::string& appId, const std::string& secret);
  // The channel and credentials of valid lookups.
  void setChannel(Channel channel);
  // Every lookup gets `response` (raw HTTP) instead, until cleared with nothing.
  void scriptLookup(std::optional<Response> response);
  // Shorthands for scripted lookups: a JSON reply {"code": code, "msg": msg} (code a string or a number).
  void scriptLookupCode(const platform::Value& code, const std::string& msg, int status = 200);

  // Records, in the order received.
  std::vector<Lookup> lookups() const;
  std::vector<platform::Value> events() const;          // decrypted statistics records
  std::vector<std::string> rawEventBodies() const;      // the "data" texts as received
  std::vector<std::string> networkTypes() const;        // the counts' "networkType"
  std::size_t undecryptableEvents() const;              // statistics the key could not open
  // Waits until at least `n` events (decrypted or not) arrived; false on time-out.
  bool waitForEvents(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool waitForNetworkTypes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

  // The private key (PEM: the file the setting "tessel_peer_backend_private_key_file" names, else the
  // development key) and its decryption, block by block, of a Base64 text.
  static std::string privateKeyPem();
  static std::optional<std::string> decrypt(const std::string& base64);

 private:
  Response lookup(const Request& request);
  Response logPut(const Request& request);
  Response networkIncrease(const Request& request);

  // One statistics upload: its "data" text and, when the key opened it, the record inside.
  struct Event {
    std::string raw;
    std::optional<platform::Value> record;
  };

  mutable std::mutex mutex_;  // the apps, the channel and the scripted lookup
  std::vector<std::pair<std::string, std::string>> apps_;
  Channel channel_;
  std::optional<Response> scripted_;
  SharedList<Lookup> lookups_;
  SharedList<Event> events_;
  SharedList<std::string> networkTypes_;
  HttpServer server_;
};

}  // namespace peers
