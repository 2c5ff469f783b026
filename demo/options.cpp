#include "demo/options.h"

#include <map>

#include "platform/foundation/files.h"
#include "platform/foundation/url.h"
#include "platform/security/rsa.h"

namespace demo {

std::optional<std::string> hostOptionProblem(const std::string& text) {
  if (text == "settings") return std::nullopt;
  const auto url = platform::URL::parse(text);
  if (!url || !url->hasAuthority || url->host.empty()) return "not an address";
  if (url->scheme != "https") return "not an https address";
  if (!url->user.empty() || url->password) return "an address with a user name";
  if ((url->path != "" && url->path != "/") || url->query || url->fragment) return "an address with a path";
  return std::nullopt;
}

namespace {

// Why the file at `path` can't be read, or nothing.
std::optional<std::string> unreadable(const std::string& path, std::string* text) {
  platform::Error error;
  auto content = platform::files::readText(path, 1 << 20, &error);
  if (!content) return error.localizedDescription();
  if (text) *text = std::move(*content);
  return std::nullopt;
}

}  // namespace

std::optional<DemoOptions> parseOptions(int argc, const char* const* argv, std::string* problem) {
  DemoOptions o;
  bool noPages = false;
  // The options that take a value, and the switches.
  const std::map<std::string, std::string*> values = {
      {"--profile", &o.profile},
      {"--backend-host", &o.road.backendHost},
      {"--backend-private-key", &o.road.backendPrivateKeyFile},
      {"--ca-file", &o.road.caFile},
      {"--gateway-host", &o.road.gatewayHost},
      {"--app-id", &o.road.appId},
      {"--app-secret", &o.road.appSecret},
      {"--image-dir", &o.road.imageDirectory},
      {"--phone", &o.road.phoneNumber},
  };
  const std::map<std::string, bool*> switches = {
      {"--real-network", &o.road.realNetwork},
      {"--console", &o.road.consoleOn},
      {"--no-pages", &noPages},
  };
  auto refuse = [&](const std::string& why) -> std::optional<DemoOptions> {
    *problem = why;
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return o;
    }
    if (auto v = values.find(arg); v != values.end()) {
      if (i + 1 >= argc) return refuse(arg + " needs a value");
      *v->second = argv[++i];
    } else if (auto s = switches.find(arg); s != switches.end()) {
      *s->second = true;
    } else {
      return refuse("unknown option " + arg);
    }
  }
  o.pages = !noPages;

  for (const auto& [option, value] : {std::pair{"--backend-host", &o.road.backendHost},
                                      std::pair{"--gateway-host", &o.road.gatewayHost}}) {
    if (value->empty()) continue;
    if (auto why = hostOptionProblem(*value)) {
      return refuse(std::string(option) + " " + *value + ": " + *why +
                    " (give https://host[:port], or settings for the host the settings name)");
    }
  }
  if (!o.road.backendPrivateKeyFile.empty()) {
    const std::string& path = o.road.backendPrivateKeyFile;
    std::string pem;
    if (auto why = unreadable(path, &pem)) return refuse("--backend-private-key " + path + " can't be read: " + *why);
    if (!platform::security::RsaPrivateKey::fromPem(pem)) {
      return refuse("--backend-private-key " + path + " is not an RSA private key (PEM)");
    }
    if (o.road.backendHost.empty()) {
      return refuse("--backend-private-key is the key of the backend --backend-host names; the embedded backend "
                    "opens its bundles with its own");
    }
  }
  if (!o.road.caFile.empty()) {
    if (auto why = unreadable(o.road.caFile, nullptr)) return refuse("--ca-file " + o.road.caFile + " can't be read: " + *why);
  }
  return o;
}

}  // namespace demo
