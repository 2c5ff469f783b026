/*
 * Prepares the process for a demo run by changing state the framework reads: settings, network
 * interfaces, reachability and a sandbox on disk. Construction resolves the credentials and writes
 * the trust bundle; the network and the backend are set up by later calls. Choices travel through
 * shared settings such as "ca_file" and "tessel_backend_host", so two hosts alive at once would
 * overwrite each other's. Whether backend_ is set decides how a token bundle is opened.
 */
#include "demo/demo_host.h"

#include <net/if.h>
#include <openssl/x509.h>

#include <filesystem>

#include "peers/kit/test_certs.h"
#include "platform/crypto/crypto.h"
#include "platform/device/telephony.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/net/interfaces.h"
#include "platform/security/keychain.h"
#include "platform/security/rsa.h"
#include "tessel_login_ios_sdk/GetDeviceMsg.h"

namespace demo {

namespace {

// "https://host:port/path?query" -> "https://host:port" and "/path?query".
std::pair<std::string, std::string> splitOrigin(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {url, ""};
  const auto path = url.find_first_of("/?#", scheme + 3);
  if (path == std::string::npos) return {url, ""};
  return {url.substr(0, path), url.substr(path)};
}

std::string trimmedBase(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string simCarrier() {
  platform::device::TelephonyNetworkInfo info;
  auto carrier = info.dataServiceCarrier();
  if (!carrier) carrier = info.subscriberCellularProvider();
  return carrier ? tessel::GetDeviceMsg::carrierFromNetworkCode(carrier->mobileNetworkCode) : "UN";
}

std::string carrierAddress(const std::string& carrier) {
  if (carrier == "KV") return "2409:8a00:0:1::2";
  if (carrier == "PJ") return "2408:8100:0:1::2";
  if (carrier == "RZ") return "240e:0400:0:1::2";
  // "UN" and unlisted codes get a unique local address, outside the three prefixes above.
  return "fd00::2";
}

DemoHost::DemoHost(const RoadOptions& options, Say say, Fail fail)
    : options_(options), say_(std::move(say)), fail_(std::move(fail)) {
  // The host's own settings for the app stand; the committed ones are the embedded backend's demo app.
  appId_ = options_.appId.empty() ? platform::settings::string("demo_app_id") : options_.appId;
  appSecret_ = options_.appSecret.empty() ? platform::settings::string("demo_app_secret") : options_.appSecret;
  // Saved before setUpTrust() overwrites the setting. The sandbox must exist by then too, because
  // the trust bundle is written into it.
  hostCaSetting_ = platform::settings::value("ca_file");
  sandbox_ = platform::files::makeFreshSandbox("demo");
  platform::security::Keychain::shared().useDirectory("");
  setUpTrust();
}

DemoHost::~DemoHost() {
  platform::net::setInterfaces(nullptr);
  platform::net::setReachability(nullptr);
  backend_.reset();
  // Put back before the sandbox goes, because "ca_file" still names a file inside it.
  platform::settings::set("ca_file", hostCaSetting_);
  std::error_code ec;
  // With the error code, a failed removal is ignored instead of throwing out of the destructor.
  std::filesystem::remove_all(sandbox_, ec);
}

void DemoHost::setUpTrust() {
  // One CA file for every TLS connection of the framework: the embedded peers' test CA, and beside it the
  // host's CA file (the option, else the setting); with an outside peer and no CA file of the host's, the
  // system's roots, which that peer's certificate may lead to.
  const std::string hostCa = !options_.caFile.empty() ? options_.caFile : platform::settings::string("ca_file");
  std::string bundle = peers::testCerts().ca.certPem;
  std::string from = "the embedded peers' test CA";
  const bool outside = !options_.backendHost.empty() || !options_.gatewayHost.empty();
  std::string extra = hostCa;
  if (extra.empty() && outside) extra = X509_get_default_cert_file();
  if (!extra.empty()) {
    platform::Error error;
    auto text = platform::files::readText(extra, &error);
    if (text) {
      // The newline keeps the two PEM texts apart even if the first doesn't end with one.
      bundle += "\n" + *text;
      from += " and " + extra;
    } else if (!hostCa.empty()) {
      // Only a file the host named is reported; an unreadable system default is passed over and
      // the test CA stands alone.
      fail_("the CA file " + hostCa + " can't be read: " + error.localizedDescription());
    }
  }
  const std::string path = platform::files::join(sandbox_, "trusted-ca.pem");
  platform::files::writeFileAtomically(path, bundle);
  platform::settings::set("ca_file", path);
  say_("trusted: " + from);
}

void DemoHost::standInNetwork(const std::string& carrierAddress) {
  const std::string cellular = platform::net::cellularInterfaceName();
  if (options_.realNetwork) {
    say_("real network: the machine's own " + cellular + " and default route decide which way each request leaves");
    return;
  }
  // This machine has no cellular interface: the loopback stands in for it (its index and address), so a
  // socket bound to it reaches the loopback peers, and the default route is reported as cellular.
  auto interfaces = std::make_shared<platform::net::FakeInterfaces>();
  interfaces->addAddress("lo", "127.0.0.1");
  interfaces->addInterface(cellular, true, if_nametoindex("lo"));
  interfaces->addAddress(cellular, "127.0.0.1");
  interfaces->addAddress(cellular, carrierAddress);
  platform::net::setInterfaces(interfaces);
  // Kept as a member so the route can be switched later. It stays null with a real network, which
  // setDefaultRouteCellular() takes as nothing to switch.
  reachability_ = std::make_shared<platform::net::FakeReachability>();
  platform::net::setReachability(reachability_);
  setDefaultRouteCellular(true);
  say_("simulated: " + cellular + " is the loopback interface (its index, 127.0.0.1 and the carrier address " +
       carrierAddress + "), and the default route is reported as cellular");
}

bool DemoHost::setDefaultRouteCellular(bool cellular) {
  if (!reachability_) return false;
  reachability_->setDefaultRouteFlags(cellular ? platform::net::kReachabilityReachable | platform::net::kReachabilityIsWWAN
                                               : platform::net::kReachabilityReachable);
  return true;
}

bool DemoHost::setUpBackend(const peers::BackendPeer::Channel& channel) {
  if (!options_.backendHost.empty()) {
    // "settings" keeps the address already configured. backend_ stays null on this path, and
    // openBundle() relies on that.
    if (options_.backendHost != "settings") platform::settings::set("tessel_backend_host", options_.backendHost);
    say_("backend: " + platform::settings::string("tessel_backend_host") + " (the host's; app " + appId_ + ")");
    return true;
  }
  backend_ = std::make_unique<peers::BackendPeer>();
  if (!backend_->ok()) {
    fail_("the backend peer did not start");
    return false;
  }
  platform::settings::set("tessel_backend_host", backend_->baseUrl());
  backend_->addApp(appId_, appSecret_);
  backend_->setChannel(channel);
  say_("backend peer: " + backend_->baseUrl() + " (channel " + channel.operatorType + ")");
  return true;
}

std::string DemoHost::pointAtGateway(const std::string& key) const {
  if (options_.gatewayHost != "settings") {
    platform::settings::set(key, trimmedBase(options_.gatewayHost) + splitOrigin(platform::settings::string(key)).second);
  }
  return platform::settings::string(key);
}

// Tries the embedded backend, then the host's key file, else prints the bundle. `*opened` is set
// before decrypting, so true means a key was configured, not that the bundle was read.
std::optional<platform::Value> DemoHost::openBundle(const std::string& encrypt, bool* opened) {
  *opened = false;
  std::optional<std::string> plain;
  if (backend_) {
    *opened = true;
    plain = peers::BackendPeer::decrypt(encrypt);
  } else if (!options_.backendPrivateKeyFile.empty()) {
    *opened = true;
    auto pem = platform::files::readText(options_.backendPrivateKeyFile);
    auto key = pem ? platform::security::RsaPrivateKey::fromPem(*pem) : std::nullopt;
    auto cipher = platform::crypto::base64Decode(encrypt);
    if (!key) {
      fail_("the backend private key " + options_.backendPrivateKeyFile + " can't be read");
      return std::nullopt;
    }
    // Text that isn't base64 gives no bytes and leaves `plain` empty, just as a failed decryption
    // does.
    auto bytes = cipher ? key->decrypt(*cipher) : std::nullopt;
    if (bytes) plain = std::string(bytes->begin(), bytes->end());
  } else {
    say_("the bundle for the host's server (encrypted for the backend " +
         platform::settings::string("tessel_backend_host") + "): " + encrypt);
    say_("the demo did not open it: it has no key of that backend (--backend-private-key <file> opens it)");
    return std::nullopt;
  }
  if (!plain) return std::nullopt;
  auto bundle = platform::json::read(*plain);
  // Callers look fields up by name, so valid JSON of another kind, such as a list, is refused.
  if (!bundle || !bundle->is_object()) return std::nullopt;
  return bundle;
}

}  // namespace demo
