/*
 * Hashes a text with MD5 and hex-encodes the digest; empty text yields no value.
 */
#include "tessel_login_ios_sdk/MD5/NSString+MD5.h"

#include "platform/crypto/crypto.h"

namespace tessel {

std::optional<std::string> md5(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return platform::crypto::hexEncode(platform::crypto::md5(text));
}

}  // namespace tessel
