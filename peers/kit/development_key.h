// Where a peer finds the private half of its development key pair: the file a setting names (the demo points
// it at keys of its own), else the key file checked in beside the peer. Never a real credential.
#pragma once

#include <optional>
#include <string>

#include "platform/security/rsa.h"

namespace peers {

// The PEM text of the file the setting `setting` names, else of `sourcePath` below the source tree (say
// "peers/razotel/dev_gateway_private_key.pem"); none when the file cannot be read.
std::optional<std::string> developmentKeyPem(const std::string& setting, const std::string& sourcePath);

// The key of developmentKeyPem(); none when the file cannot be read or holds no private key.
std::optional<platform::security::RsaPrivateKey> developmentKey(const std::string& setting,
                                                                const std::string& sourcePath);

}  // namespace peers
