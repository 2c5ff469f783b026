// Fuzzes the decoding of a Pelunet gateway answer, each input fed to every decoder: the sequence id of a
// redirect's ret_url, the mapping of an answer object into the result dictionary, the payload's key unwrap and
// decryption (with the development gateway key, whose real answers are the seeds), and the cache's expiry rule.
// Properties: an id found comes from a ret_url; a mapped answer carries none of the gateway's own key names; a
// decrypted text is valid UTF-8; the expiry agrees with exp - now > 5000 computed without overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pelunet_client/MIBECache.h"
#include "pelunet_client/MIBEHandler.h"
#include "pelunet_client/MIBEHttpClient.h"
#include "pelunet_client/MIBESecurityUtils.h"
#include "platform/device/profile.h"
#include "platform/foundation/date.h"
#include "platform/foundation/json.h"
#include "platform/foundation/strings.h"

namespace {

// The public key of peers/pelunet/dev_gateway_private_key.pem (SubjectPublicKeyInfo, Base64).
constexpr const char* kDevelopmentGatewayKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCrFL3g5qexJUN/gtoeqMrpH0nmcwO8G6fEFmuWDitWEkx1hTHNbBk7C+dZn6coTuGs3a"
    "aDXiwtRHaNHBc0ILmz21l+NGOhYyEToKnLpNfeOixogaAn4/Yon+89A3HLo/q3JwGfj3xDj8NWcsXRwsXzfjig2SMyUEF61HM5TCDjtQIDAQAB";

constexpr std::int64_t kNowMs = 1799100000000;

void check(bool ok) {
  if (!ok) std::abort();
}

// What the expiry rule must answer for a payload text: expired unless an integer "exp" lies more than 5000 ms
// ahead, computed in 128 bits.
bool expectedExpired(const std::string& payload) {
  auto parsed = platform::json::read(payload);
  if (!parsed || !parsed->is_object() || !platform::has(*parsed, "exp")) return true;
  const platform::Value& exp = platform::get(*parsed, "exp");
  if (!exp.is_number_integer()) return true;
  const __int128 value = exp.is_number_unsigned() ? static_cast<__int128>(exp.get<std::uint64_t>())
                                                  : static_cast<__int128>(exp.get<std::int64_t>());
  return !(value - kNowMs > 5000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    platform::device::Profile profile;
    profile.systemVersion = "16.4";  // keys are read directly, never through the keychain store
    platform::device::setCurrent(profile);
    platform::date::setNow(static_cast<double>(kNowMs) / 1000.0);
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto id = pelunet::MIBEHttpClient::sequenceIdFromRetUrl(text)) {
    check(id->size() >= 2 && text.find("ret_url=") != std::string::npos);
  }

  if (auto parsed = platform::json::read(text); parsed && parsed->is_object()) {
    auto mapped = pelunet::MIBEHandler::createReturn(*parsed, kDevelopmentGatewayKey);
    check(mapped.has_value() == !parsed->empty());
    if (mapped) {
      for (const char* gone : {"code", "msg", "seq", "status"}) check(!platform::has(*mapped, gone));
      if (platform::has(*parsed, "status")) check(platform::get(*mapped, "resultCode") == platform::get(*parsed, "status"));
      check(platform::isValidUTF8(platform::stringOf(platform::get(*mapped, "resultData"))));
    }
  }

  check(platform::isValidUTF8(pelunet::MIBEHandler::FRD(text, kDevelopmentGatewayKey)));
  const std::string unwrapped = pelunet::MIBESecurityUtils::SDR(text, kDevelopmentGatewayKey);
  check(platform::isValidUTF8(unwrapped) && unwrapped.find('\0') == std::string::npos);

  check(pelunet::MIBECache::CEC(text) == expectedExpired(text));
  const std::string asExp = R"({"exp":)" + text + "}";
  check(pelunet::MIBECache::CEC(asExp) == expectedExpired(asExp));
  return 0;
}
