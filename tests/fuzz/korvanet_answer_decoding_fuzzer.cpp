// Fuzzes how the Korvanet services read a gateway's answer: the network adapter's turning of body bytes into
// an answer dictionary (JSON, null values removed), the number fetch's decoding of "resultdata" (AES under the
// request key, then JSON) for each funcType, and the facade's result built from an answer. Properties: the
// answer is always a dictionary without null values, or the "200064" answer; a decoded answer is "103000" only
// with what its funcType promises (a scrip for "pre", a token for "authz"); a result holds only texts and never
// the scrip or the masked number. The first input byte picks the funcType; the rest is the answer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvanet_client/KQFResult.h"
#include "korvanet_client/KQFSDKSecure.h"
#include "korvanet_client/service/KQFNetworkingServiceNetwork.h"
#include "korvanet_client/service/KQFServiceGetPhone.h"

namespace {

using platform::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

bool nullFree(const Value& v) {
  if (v.is_null()) return false;
  if (!v.is_object()) return true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!nullFree(it.value())) return false;
  }
  return true;
}

std::string text(const Value& v, const char* key) {
  const Value& x = platform::get(v, key);
  return x.is_string() ? x.get<std::string>() : std::string();
}

void checkResult(const Value& answer) {
  const Value result = korvanet::KQFResultWithAnswer(answer);
  check(result.is_object());
  for (auto it = result.begin(); it != result.end(); ++it) {
    check(it->is_string());
    check(it.key() != "phonescrip" && it.key() != "phonescripED" && it.key() != "securityPhone");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  static const char* const kFuncTypes[] = {"pre", "authz", "other"};
  const std::string funcType = kFuncTypes[data[0] % 3];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The body of a gateway answer, as the network adapter reads it.
  const Value answer =
      korvanet::KQFNetworkingServiceNetwork::answerForOutcome(platform::Bytes(bytes.begin(), bytes.end()), std::nullopt, false);
  check(answer.is_object() && nullFree(answer));
  checkResult(answer);

  // The same bytes as the decrypted "resultdata" of a "103000" answer, and as a "resultdata" text that is not
  // encrypted at all.
  const std::string key = "0123456789abcdef";
  const std::string sealed = korvanet::KQFSDKSecure::AESCryptoWithString(bytes, key, korvanet::KQFSDKSecure::kEncrypt);
  for (const std::string& resultdata : {sealed, bytes}) {
    const Value decoded = korvanet::KQFServiceGetPhone::decodeResultData(Value(resultdata), Value(key), Value(funcType));
    check(decoded.is_object());
    const std::string code = text(decoded, "resultCode");
    check(code == "103000" || code == "200064");
    if (code == "103000") {
      check(funcType != "other");
      if (funcType == "pre") check(platform::get(decoded, "phonescrip").is_string() && !text(decoded, "phonescripED").empty());
      if (funcType == "authz") check(!text(decoded, "token").empty() && platform::get(decoded, "tokenExpiresIn").is_string());
    }
    checkResult(decoded);
  }
  return 0;
}
