/*
 * Computes raw MD5 digests through the platform's crypto; a null pointer gives no result.
 */
#include "razotel_client/VexorCommLib/Mod5.h"

#include "platform/crypto/crypto.h"

namespace razotel::Mod5 {

std::optional<platform::Bytes> generateMod5(const platform::Bytes* data) {
  if (!data) return std::nullopt;
  return platform::crypto::md5(*data);
}

}  // namespace razotel::Mod5
