// What the service tests share: the Korvanet app of korvanet_fixture.h, registered with the client's
// credentials, its hosts pointing at the loopback peers, the gateway certificate of the peers, and helpers
// that run a chain and wait for its one answer on the main thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "korvanet_client/KQFSDKStorage.h"
#include "korvanet_client/service/KQFServiceOperation.h"
#include "korvanet_client/service/KQFTimer.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/korvanet_gateway_peer.h"
#include "platform/dispatch/dispatch.h"
#include "tests/korvanet/korvanet_fixture.h"

namespace korvanet::testing {

using platform::Value;

// One chain's answer as the caller got it.
struct ChainAnswer {
  Value result;
  bool success = false;
  Value data;
  bool onMain = false;
};

// A scrip record as the number fetch writes it, valid for `seconds`.
inline Value scripRecord(const std::string& scrip, const std::string& operatorType = "1", double seconds = 3600) {
  return {{"phonescrip", scrip},
          {"phonescripED", KQFBusiness::phonescripEDWithScripExpiresIn(seconds)},
          {"securityPhone", "138****0001"},
          {"operatortype", operatorType},
          {"operatorName", "中国Korvanet"},
          {"scripExpiresIn", std::to_string(static_cast<long long>(seconds))}};
}
inline void cacheScrip(const Value& record) {
  KQFSDKStorage::setPersistentObject(record, kKQFScripKey);
  KQFSDKStorage::setMemoryObject(record, kKQFScripKey);
}
inline bool scripCached() {
  return !KQFSDKStorage::persistentObjectWithKey(kKQFScripKey, kKQFClassDictionary).is_null() ||
         !KQFSDKStorage::memoryObjectWithKey(kKQFScripKey).is_null();
}

class ServiceTest : public KorvanetTest {
 protected:
  void SetUp() override {
    KorvanetTest::SetUp();
    peers::trustTestCA();
    platform::settings::set("korvanet_rsa_public_cert_hex", peers::korvanet::testGatewayCertificate().certHex);
    KQFSDKStorage::setMemoryObject("kv-app-0001", kKQFMemoryAppIdKey);
    KQFSDKStorage::setMemoryObject("kv-appkey-0001", kKQFMemoryAppKeyKey);
    KQFSDKStorage::setMemoryObject("zintra_iOS_5.9.8", kKQFMemorySDKVersionKey);
    KQFSDKStorage::setMemoryObject(8000, kKQFMemoryTimeOutKey);
  }
  void TearDown() override {
    KQFTimer::setQueueForTesting(nullptr);
    platform::dispatch::setVirtualClock(false);
    KorvanetTest::TearDown();
  }

  // Runs the chain of `names` over `data` and waits (real time) for its answer.
  std::optional<ChainAnswer> run(const std::vector<std::string>& names, const Value& data,
                                 std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::optional<ChainAnswer> answer;
    KQFServiceOperation::performServicesWithNames(names, "", data, [&](const Value& r, bool ok, const Value& d) {
      answer = ChainAnswer{r, ok, d, platform::dispatch::isMainThread()};
    });
    platform::dispatch::runUntil([&] { return answer.has_value(); }, wait);
    return answer;
  }
};

}  // namespace korvanet::testing
