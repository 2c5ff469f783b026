// The hot paths of one login, each on its own: the Razotel pre-login parameter text, the decryption of a
// gateway answer's "data", the aggregator's token bundle encryption and the result-code mapping.
#include <benchmark/benchmark.h>

#include <string>

#include "peers/razotel/razotel_gateway_codec.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/security/keychain.h"
#include "razotel_client/VexorParasWrapperBridge/VexorParasWrapperBridge.h"
#include "tessel_login_ios_sdk/ToolMethod.h"

namespace {

using razotel::VexorParasWrapperBridge;

// The work sits in the initialiser of a function-local static, so it runs once per process however
// often this is called. Each benchmark function that needs the sandbox and device profile calls it
// before its timing loop, so set-up cost stays out of the figures.
void setUpOnce() {
  static const bool done = [] {
    platform::files::makeFreshSandbox("bench");
    platform::security::Keychain::shared().useDirectory("");
    platform::Error error;
    platform::device::load("razotel", &error);
    return true;
  }();
  (void)done;
}

std::string preLoginText(std::string* wrappedKey = nullptr) {
  return VexorParasWrapperBridge::pspams("bench-app", "bench-secret", "wzb", "", "2", "0",
                                         [wrappedKey](const std::string& w, const std::string&) {
                                           // The wrapped key reaches the caller only through this
                                           // callback. The null default lets the text benchmark
                                           // ignore it.
                                           if (wrappedKey) *wrappedKey = w;
                                         });
}

void BM_PreLoginParameterText(benchmark::State& state) {
  setUpOnce();
  for (auto _ : state) benchmark::DoNotOptimize(preLoginText());
}
BENCHMARK(BM_PreLoginParameterText);

void BM_AnswerDataDecryption(benchmark::State& state) {
  setUpOnce();
  // The gateway's side: the request's random key from its wrapped form, then a typical answer "data".
  std::string wrapped;
  // PgmDe is given no key, so the answer has to be encrypted under the random key that this very
  // call wrapped.
  preLoginText(&wrapped);
  auto key = peers::razotel::gatewayPrivateKey();
  auto randomKey = key ? peers::razotel::unwrapKey(*key, wrapped) : std::nullopt;
  // An absent private key and a failed unwrap both end here, and the return keeps the timing loop
  // from starting.
  if (!randomKey) {
    state.SkipWithError("no random key");
    return;
  }
  // Built once ahead of the loop, so only the decryption is timed.
  const std::string hex = peers::razotel::encryptAnswerData(
      R"({"number":"138****0000","accessCode":"A1B2C3D4E5F60718293A4B5C6D7E8F90","expiresIn":120})", *randomKey);
  for (auto _ : state) benchmark::DoNotOptimize(VexorParasWrapperBridge::PgmDe(hex));
}
BENCHMARK(BM_AnswerDataDecryption);

void BM_LoginBundleEncryption(benchmark::State& state) {
  setUpOnce();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessel::ToolMethod::getloginTokenEncryptType(
        "RZ", "V1.2.7", std::string("A1B2C3D4E5F60718293A4B5C6D7E8F90"), std::string("gw-auth-0123456789abcdef")));
  }
}
BENCHMARK(BM_LoginBundleEncryption);

void BM_ResultCodeMapping(benchmark::State& state) {
  static const char* codes[] = {"0", "-98760", "80000", "103000", "(null)", "1234567"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps over the six codes, so i = 7 picks "-98760" again, and the reported time is
    // an average over the mix. The 6 must follow the array's length.
    benchmark::DoNotOptimize(tessel::ToolMethod::mapResultcode(codes[i % 6], "RZ"));
    ++i;
  }
}
BENCHMARK(BM_ResultCodeMapping);

}  // namespace

BENCHMARK_MAIN();
