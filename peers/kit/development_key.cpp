/*
 * Reads a development key as PEM text, from the file a setting names or from one below the source
 * root, and parses it on request.
 */
#include "peers/kit/development_key.h"

#include "platform/foundation/files.h"
#include "platform/foundation/settings.h"

namespace peers {

std::optional<std::string> developmentKeyPem(const std::string& setting, const std::string& sourcePath) {
  std::string path = platform::settings::string(setting);
  // Only an empty path falls back; a named file that cannot be read gives none.
  if (path.empty()) path = std::string(TESSEL_SOURCE_ROOT) + "/" + sourcePath;
  return platform::files::readText(path);
}

std::optional<platform::security::RsaPrivateKey> developmentKey(const std::string& setting,
                                                                const std::string& sourcePath) {
  auto pem = developmentKeyPem(setting, sourcePath);
  if (!pem) return std::nullopt;
  return platform::security::RsaPrivateKey::fromPem(*pem);
}

}  // namespace peers
