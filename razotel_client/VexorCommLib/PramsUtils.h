// The pieces of the gateway's parameter texts: random codes, the nonce, the two inner field lists
// (AES-encrypted with the pre-login random key) and the pre-login signature.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace razotel::PramsUtils {

// The 64-position alphabet of every random code (the underscore stands at both ends).
inline constexpr std::string_view kRandomAlphabet =
    "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";

// The device and request fields both inner lists share (rows 1 to 8, the flags and the provider code).
struct PreAuthFields {
  std::string model;
  std::string platformText;
  std::string sdkVersion;
  std::string networkStatus;  // "null" when empty
  std::string onlineType;     // "15" when empty
  std::string timeStamp;
  std::string businessType;
  std::string flags;
  std::string addressList;    // pre-login list only
  std::string providerCode;
};

// n characters drawn uniformly from kRandomAlphabet with the secure random source.
std::string generateRandomCode(std::size_t n);
// 16 lower-case hex characters; with `flag` position 13 equals position 2, without it they differ.
std::string genNonce(bool flag);
// The pre-login inner list (Q1..Q12), plain.
std::string preAuthBusinessPlain(const PreAuthFields& f);
// The script-bridge list (Q1..Q8, Q10, Q11 empty, Q12..Q15), plain.
std::string spPlain(const PreAuthFields& f, std::string_view appId, std::string_view authType, std::string_view st);
// Those lists AES-encrypted with `key`, upper-case hex; "" when the cipher refuses them.
std::string getPreAuthBusinessParams(const PreAuthFields& f, std::string_view key);
std::string getSpStr(const PreAuthFields& f, std::string_view appId, std::string_view authType, std::string_view st,
                     std::string_view key);
// Upper-case hex of HMAC-SHA1(key md5Key) over appId, client type, P0, W, E, T and "3.0".
std::string getPreAuthSign(std::string_view md5Key, std::string_view appId, std::string_view clientType,
                           std::string_view wrappedKey, std::string_view encrypted, std::string_view timeStamp);
// "%02X" per byte.
std::string byteToHexStr(const platform::Bytes& bytes);

}  // namespace razotel::PramsUtils
