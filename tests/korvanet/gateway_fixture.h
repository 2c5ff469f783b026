// The service tests that talk to the loopback gateway: a cellular interface "pdp_ip0" on the loopback device,
// the gateway, configuration endpoint and log collector peers as the client's built-in hosts, and chain data
// with fixed values so that the sign and the plaintext are known.
#pragma once

#include <net/if.h>

#include <memory>

#include "tests/korvanet/service_fixture.h"

namespace korvanet::testing {

class GatewayTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces->addAddress("pdp_ip0", "127.0.0.1");
    gateway = std::make_unique<peers::korvanet::KorvanetGatewayPeer>();
    config = std::make_unique<peers::korvanet::KorvanetConfigPeer>();
    ASSERT_TRUE(gateway->ok() && config->ok());
    platform::settings::set("korvanet_gateway_host", gateway->domain());
    platform::settings::set("korvanet_config_host", config->domain());
    platform::settings::set("korvanet_log_host", "127.0.0.1:" + std::to_string(peers::closedPort()));
  }
  void TearDown() override {
    platform::dispatch::runFor(std::chrono::milliseconds(20));
    gateway.reset();
    config.reset();
    ServiceTest::TearDown();
  }

  // Chain data with fixed ids and device texts (the device brand holds a space and an "&").
  static Value fixedData(const Value& over = Value::object()) {
    Value d = {{"mobilesystem", "iOS 17.2"},
               {"mobilebrand", "iPhone 15&Pro"},
               {"mobilemodel", "iPhone15,2"},
               {"tempPDR", "pdr1"},
               {"AID", "pdr1"},
               {"imei", ""},
               {"imsi", ""},
               {"subimsi", ""},
               {"timeOut", "8000"},
               {"elapsedTime", Value::array({KQFService::uptimeStamp()})},
               {"requestTime", "20251219120000000"},
               {"boundid", "com.tessel.demo"},
               {"client_type", "1"},
               {"appid", "kv-app-0001"},
               {"appkey", "kv-appkey-0001"},
               {"msgid", "m1"},
               {"traceId", "trace-1"},
               {"keyid", "k1"},
               {"privateKey", "0123456789abcdef"},
               {"sdkver", "zintra_iOS_5.9.8"},
               {"sdkVersion", "zintra_iOS_5.9.8"},
               {"sdkType", "001"},
               {"userCapaid", ""},
               {"requestType", "preGetMobile_ios"},
               {"funcType", "pre"},
               {"com.korv.rsa.public", peers::korvanet::testGatewayCertificate().certHex},
               {"KORV-EncryptType", "STD"},
               {"ver", "1.0"},
               {"interfacever", "1.0"},
               {"operatorName", "中国Korvanet"},
               {"operatortype", "1"},
               {"networktype", "1"},
               {"cellOpened", true},
               {"wapCarrier", false},
               {"ipv4_list", "127.0.0.1"},
               {"ipv6_list", ""}};
    for (auto it = over.begin(); it != over.end(); ++it) d[it.key()] = it.value();
    return d;
  }

  std::unique_ptr<peers::korvanet::KorvanetGatewayPeer> gateway;
  std::unique_ptr<peers::korvanet::KorvanetConfigPeer> config;
};

}  // namespace korvanet::testing
