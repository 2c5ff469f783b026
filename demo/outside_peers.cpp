// A second copy of the project's own peers, as a stand-in for a host's outside backend and Razotel gateway:
// the backend peer and the gateway peer on ports of their own, with key pairs generated for this run and the
// test CA of this process (not the demo's). It writes what a host would be given into <dir>: settings.json
// (a host's settings file: only the keys it changes over the committed defaults, that is this backend's and
// gateway's addresses, public keys and CA, and the app's id and secret), ca.pem, backend_private_key.pem; then
// prints "ready" and serves until its standard input closes. Development use only: every key here is generated
// for the run.
#include <cstdio>
#include <iostream>
#include <string>

#include "peers/backend/backend_peer.h"
#include "peers/kit/test_certs.h"
#include "peers/razotel/razotel_gateway_peer.h"
#include "platform/crypto/crypto.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/security/rsa.h"

namespace {

using platform::Value;

bool writeKey(const std::string& path, const platform::security::RsaPrivateKey& key) {
  return platform::files::writeFileAtomically(path, key.pkcs8Pem());
}

std::string randomText(const char* prefix) {
  return prefix + platform::crypto::hexEncode(platform::crypto::randomBytes(8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--dir") {
    std::fprintf(stderr, "usage: %s --dir <directory for the host's settings and keys>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[2];
  platform::files::createDirectories(dir);

  // Key pairs of this run: the backend's (bundles and statistics) and the gateway's (the random key).
  auto backendKey = platform::security::RsaPrivateKey::generate(1024);
  auto gatewayKey = platform::security::RsaPrivateKey::generate(1024);
  const std::string backendKeyFile = platform::files::join(dir, "backend_private_key.pem");
  const std::string gatewayKeyFile = platform::files::join(dir, "gateway_private_key.pem");
  if (!backendKey || !gatewayKey || !writeKey(backendKeyFile, *backendKey) || !writeKey(gatewayKeyFile, *gatewayKey)) {
    std::fprintf(stderr, "the key pairs could not be made\n");
    return 1;
  }
  platform::settings::set("tessel_peer_backend_private_key_file", backendKeyFile);
  platform::settings::set("razotel_peer_gateway_private_key_file", gatewayKeyFile);
  const std::string caFile = platform::files::join(dir, "ca.pem");
  platform::files::writeFileAtomically(caFile, peers::testCerts().ca.certPem);

  platform::Error error;
  if (!platform::device::load("razotel", &error)) {
    std::fprintf(stderr, "the razotel profile can't be loaded: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  const std::string appId = randomText("outside-app-"), appSecret = randomText("");
  const std::string clientId = randomText("outside-rz-"), clientSecret = randomText("");
  peers::BackendPeer backend;
  backend.addApp(appId, appSecret);
  backend.setChannel({.operatorType = "RZ", .userId = "outside-user-1", .clientId = clientId,
                      .clientSecret = clientSecret});
  peers::razotel::GatewayOptions options;
  options.appId = clientId;
  options.appSecret = clientSecret;
  options.bundleId = platform::device::current().bundleIdentifier;
  options.freshCodes = true;
  peers::razotel::RazotelGatewayPeer gateway(options);
  if (!backend.ok() || !gateway.ok()) {
    std::fprintf(stderr, "the peers did not start\n");
    return 1;
  }

  Value s = Value::object();
  s["tessel_backend_host"] = backend.baseUrl();
  s["tessel_backend_public_key"] = backendKey->publicKey().spkiBase64();
  s["razotel_gateway_public_key"] = gatewayKey->publicKey().spkiBase64();
  s["razotel_prelogin_url"] = gateway.baseUrl() + peers::razotel::kPreLoginPath;
  s["razotel_timestamp_url"] = gateway.baseUrl() + peers::razotel::kTimeStampPath;
  s["razotel_log_upload_url"] = gateway.baseUrl() + peers::razotel::kLogPath;
  s["razotel_prelogin_domain"] = gateway.domain();
  s["razotel_timestamp_domain"] = gateway.domain();
  s["razotel_log_upload_domain"] = gateway.domain();
  s["ca_file"] = caFile;
  s["demo_app_id"] = appId;
  s["demo_app_secret"] = appSecret;
  if (!platform::files::writeFileAtomically(platform::files::join(dir, "settings.json"), platform::json::writePretty(s))) {
    std::fprintf(stderr, "the settings could not be written to %s\n", dir.c_str());
    return 1;
  }
  std::printf("backend %s\ngateway %s\nready\n", backend.baseUrl().c_str(), gateway.baseUrl().c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::printf("peers: %zu lookup(s), %zu pre-login(s), %zu statistics event(s)\n", backend.lookups().size(),
              gateway.preLoginCount(), backend.events().size());
  return 0;
}
