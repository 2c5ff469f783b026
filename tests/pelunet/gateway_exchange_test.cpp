// One gateway exchange end to end against the loopback gateway: the request bytes, the peer-side round trip
// of both signature schemes, redirects (another port over TLS, cookie, ret_url sequence id, IPv6 brackets,
// relative Location) and the failure table.
#include <gtest/gtest.h>

#include "peers/kit/connections.h"
#include "pelunet_client/MIBEHttpClient.h"
#include "pelunet_fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/json.h"

namespace pelunet::testing {
namespace {

using peers::pelunet::GatewayAnswer;
using peers::pelunet::PelunetGatewayPeer;
using platform::Value;
using namespace std::chrono_literals;

// Both cases compare the whole text byte for byte, so header order, spelling such as "USER-Agent"
// and the two spaces before HTTP/1.1 are part of what is pinned.
TEST(RequestText, GoldenBytes) {
  // The leading space and the trailing line break of the path are trimmed, since a break left
  // inside the request line would end it early. Port 443 is still written in Host.
  EXPECT_EQ(MIBEHttpClient::requestText(" /ios/netm/v1.0/qc?a=b\r\n", "gw.test", 443, "UA/1", ""),
            "GET /ios/netm/v1.0/qc?a=b  HTTP/1.1\r\nHost: gw.test:443\r\nConnection: Keep-Alive\r\n"
            "USER-Agent: UA/1\r\n\r\n");
  // An address with colons gets brackets in Host, an empty user agent still leaves its header
  // line, and the extra header text brings its own line break, so only the blank line follows it.
  EXPECT_EQ(MIBEHttpClient::requestText("/p", "::1", 8443, "", "Cookie: a=b\r\n"),
            "GET /p  HTTP/1.1\r\nHost: [::1]:8443\r\nConnection: Keep-Alive\r\nUSER-Agent: \r\nCookie: a=b\r\n\r\n");
}

TEST(RetUrl, SequenceIdFromTheEncodedAddress) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string encoded = platform::crypto::base64Encode("https://r.test/back?sid=" + id);
  EXPECT_EQ(MIBEHttpClient::sequenceIdFromRetUrl("Location: https://h/p?a=1&ret_url=" + encoded + "\r\n"), id);
  EXPECT_FALSE(MIBEHttpClient::sequenceIdFromRetUrl("ret_url=" + platform::crypto::base64Encode("https://r/x?ab")));
  EXPECT_FALSE(MIBEHttpClient::sequenceIdFromRetUrl("ret_url=%%%%"));
  EXPECT_FALSE(MIBEHttpClient::sequenceIdFromRetUrl("no id here"));
  // Only a part that names ret_url counts, however well its value would decode.
  EXPECT_FALSE(MIBEHttpClient::sequenceIdFromRetUrl("abcdefg" + encoded + "&ret_url=%%%%"));
}

// The console switch starts off in a new process (this test's own), before anything switched it.
TEST(PelunetConsole, OffUntilSwitchedOn) {
  EXPECT_FALSE(MIBEHandler::ISD());
  MIBOAuthManager::setDebug(true);
  EXPECT_TRUE(MIBEHandler::ISD());
  MIBOAuthManager::setDebug(false);
}

class Exchange : public PelunetTest {};

TEST_F(Exchange, RoundTripOfBothSchemesAndBothKinds) {
  struct Case {
    bool schemeB;
    bool verification;
    const char* signType;
    const char* serviceType;
  } cases[] = {{false, false, "A", "0"}, {true, false, "B", "0"}, {false, true, "A", "1"}};
  MIBOAuthManager::setUAString("PelunetTest/1.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signType) + c.serviceType);
    MIBOAuthManager::useSchemeBInSecurityModule(c.schemeB);
    peer->clear();
    auto got = login(5, c.verification);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
    ASSERT_EQ(peer->requestCount(), 1u);
    auto seen = peer->requests()[0];
    EXPECT_TRUE(seen.exactForm) << seen.request.raw;
    EXPECT_TRUE(seen.queryOrder) << seen.request.query;
    EXPECT_EQ(seen.signType, c.signType);
    EXPECT_TRUE(seen.signValid);
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.request.path, "/ios/netm/v1.0/qc");
    EXPECT_EQ(seen.userAgent, "PelunetTest/1.0");
    EXPECT_EQ(seen.requestKey.size(), 16u);
    EXPECT_EQ(seen.fields["serviceType"], c.serviceType);
    EXPECT_EQ(seen.fields["newVersion"], "11");
    EXPECT_EQ(seen.fields["netType"], 1);
    EXPECT_EQ(seen.fields["privateIp"], "127.0.0.1");
    EXPECT_EQ(platform::stringOf(seen.fields["l"]).size(), 13u);
    EXPECT_EQ(seen.payload["sdk"], (Value{{"n", "QrwIosRZOAuth"}, {"v", "iOS5.1.0_O_20221028"}, {"c", "37"}, {"cm", "PELU"}}));
    EXPECT_EQ(seen.payload["device"], (Value{{"dsv", "16.4"}, {"dm", "iPhone14,2"}}));
    EXPECT_EQ(seen.payload["app"], (Value{{"pk", "com.tessel.demo"}, {"c", "1"}, {"l", "Tessel Demo"}}));
    // The answer: the payload decrypted with the unwrapped response key, the gateway's seq kept.
    const auto issued = peer->issued();
    ASSERT_EQ(issued.size(), 1u);
    auto data = platform::json::read(platform::stringOf((*got)["resultData"]));
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["accessCode"], issued[0].accessCode);
    EXPECT_EQ((*data)["fakeMobile"], issued[0].fakeMobile);
    EXPECT_EQ((*got)["resultSeq"], issued[0].seq);
    EXPECT_EQ((*got)["resultMsg"], "success");
    EXPECT_FALSE(platform::has(*got, "obj"));
    MIBOAuthManager::clearPJLoginCache();
    MIBOAuthManager::clearPJOauthCache();
  }
}

TEST_F(Exchange, RedirectsToAnotherPortOverTlsWithCookieAndSequenceId) {
  peers::pelunet::GatewayOptions options;
  options.key = testGatewayKey();
  PelunetGatewayPeer other(options);  // TLS on its own port
  ASSERT_TRUE(other.ok());
  const std::string id = "fedcba9876543210fedcba9876543210";
  const std::string retUrl = platform::crypto::base64Encode("https://r.test/back?sid=" + id);
  peer->push(GatewayAnswer::redirect(other.server().url("/ios/netm/v1.0/qc2?x=1&ret_url=" + retUrl), "route=r7; Path=/"));
  GatewayAnswer answer = GatewayAnswer::success();
  answer.seq = "";  // no "seq": the redirect's id is the answer's
  other.push(answer);
  auto got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  EXPECT_EQ((*got)["resultSeq"], id);
  ASSERT_EQ(other.requestCount(), 1u);
  auto seen = other.requests()[0];
  EXPECT_TRUE(seen.request.tls);
  EXPECT_EQ(seen.request.target, "/ios/netm/v1.0/qc2?x=1&ret_url=" + retUrl);
  EXPECT_EQ(seen.cookie, "route=r7; Path=/");
  EXPECT_TRUE(seen.exactForm) << seen.request.raw;
  EXPECT_EQ(seen.request.header("Host"), "127.0.0.1:" + std::to_string(other.server().port()));

  // The redirect's id never replaces an answer's own seq; without a ret_url, an answer without seq has none.
  MIBOAuthManager::clearPJLoginCache();
  peer->push(GatewayAnswer::redirect(other.server().url("/ios/netm/v1.0/qc2?ret_url=" + retUrl)));
  other.push(GatewayAnswer::success());
  got = login();
  ASSERT_TRUE(got);
  ASSERT_EQ(other.issued().size(), 2u);
  EXPECT_EQ((*got)["resultSeq"], other.issued()[1].seq) << got->dump();
  MIBOAuthManager::clearPJLoginCache();
  peer->push(answer);
  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  EXPECT_FALSE(platform::has(*got, "resultSeq")) << got->dump();
}

TEST_F(Exchange, LocationFormsIPv6AndRelative) {
  peers::pelunet::GatewayOptions options;
  options.key = testGatewayKey();
  options.address = "::1";
  PelunetGatewayPeer v6(options);  // TLS: a redirect never leaves TLS
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback";
  const std::string port = std::to_string(v6.server().port());
  peer->push(GatewayAnswer::redirect("https://[::1]:" + port + "/v6/qc?k=v", std::nullopt, 307));
  v6.push(GatewayAnswer::redirect("/next?step=2"));  // relative: the same server
  v6.push(GatewayAnswer::success());
  auto got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  ASSERT_EQ(v6.requestCount(), 2u);
  EXPECT_EQ(v6.requests()[0].request.target, "/v6/qc?k=v");
  EXPECT_EQ(v6.requests()[0].request.header("Host"), "[::1]:" + port);
  EXPECT_TRUE(v6.requests()[0].exactForm) << v6.requests()[0].request.raw;
  EXPECT_EQ(v6.requests()[1].request.target, "/next?step=2");

  // A Location that is no http(s) address is not followed; the watchdog ends the exchange.
  MIBOAuthManager::clearPJLoginCache();
  peer->push(GatewayAnswer::redirect("ftp://127.0.0.1:" + port + "/x"));
  got = login(0.4);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kTimeout);
  EXPECT_EQ(v6.requestCount(), 2u);
}

TEST_F(Exchange, FailureTable) {
  const std::string json = R"({"status":100,"msg":"ok","seq":"s","obj":"x"})";
  struct Case {
    const char* name;
    std::optional<peers::Response> response;  // nothing: the gateway is unreachable (`gateway` below)
    std::string gateway;                      // replaces the gateway host when set
    std::int64_t code;
    bool hasSeq;
  };
  std::vector<Case> cases = {
      {"unknown host", std::nullopt, "http://pelunet-gateway.invalid", kNoInternet, false},
      {"gateway setting no http(s) address", std::nullopt, "ftp://127.0.0.1", kTimeout, true},
      {"refused port", std::nullopt, "http://127.0.0.1:" + std::to_string(peers::closedPort()), kNoCellular, true},
      {"stall", peers::Response::withFault(peers::Response::Fault::Stall), "", kTimeout, true},
      {"length 0", peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "", kTimeout, true},
      {"no length", peers::Response::rawBytes("HTTP/1.1 200 OK\r\n\r\n" + json), "", kTimeout, true},
      {"chunked", peers::Response::rawBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                                            false),
       "", kTimeout, true},
      {"half a body", peers::Response::withFault(peers::Response::Fault::CloseMidBody), "", kTimeout, true},
      {"headers only", peers::Response::withFault(peers::Response::Fault::CloseAfterHeader), "", kTimeout, true},
      {"not JSON", peers::Response::text(200, "<html>busy</html>"), "", kDataException, true},
      {"an array", peers::Response::json("[1,2]"), "", kDataException, true},
      {"bad length", peers::Response::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n{}"), "", kTimeout, true},
      // A redirect to nowhere usable is left to the watchdog, also when the gateway then closes the connection.
      {"redirect nowhere, then closed",
       peers::Response::rawBytes("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n"), "",
       kTimeout, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.gateway.empty()) platform::settings::set("pelunet_gateway_host", c.gateway);
    if (c.response) {
      peers::Response r = *c.response;
      if (r.fault == peers::Response::Fault::CloseMidBody || r.fault == peers::Response::Fault::CloseAfterHeader) {
        r.body = json;
      }
      peer->push(GatewayAnswer::fault(r));
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto got = login(0.5);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], c.code) << got->dump();
    EXPECT_EQ(platform::has(*got, "resultSeq"), c.hasSeq) << got->dump();
    if (c.hasSeq) {
      EXPECT_EQ(platform::stringOf((*got)["resultSeq"]).rfind("qciosabc000", 0), 0u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    peer->useAsGateway();
  }
}

TEST_F(Exchange, AnswersOfTheGatewayAndKeyFailures) {
  // A success whose obj does not decrypt is no success.
  GatewayAnswer bad = GatewayAnswer::success();
  bad.objText = R"({"aesKey":"AAAA","data":"BBBB"})";
  peer->push(bad);
  auto got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kDecryptionFailed);
  EXPECT_EQ((*got)["resultMsg"], kMsgDecryptionFailed);
  EXPECT_FALSE(platform::has(*got, "resultData"));
  // Nor is one whose obj text is no JSON, or JSON but no object.
  for (const char* text : {"not json", R"(["aesKey","data"])"}) {
    SCOPED_TRACE(text);
    bad.objText = text;
    peer->push(bad);
    got = login();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], kDecryptionFailed) << got->dump();
  }

  // "obj" given as the object itself is read like its text; an "obj" that is neither is no payload.
  const std::string sealed = PelunetGatewayPeer::sealObj(testGatewayKey(), "Rk0123456789abcd", R"({"accessCode":"a1"})");
  peer->push(GatewayAnswer::fault(peers::Response::json(R"({"status":100,"msg":"ok","obj":)" + sealed + "}")));
  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  EXPECT_EQ((*got)["resultData"], R"({"accessCode":"a1"})");
  MIBOAuthManager::clearPJLoginCache();
  for (const char* obj : {"5", "{}"}) {
    peer->push(GatewayAnswer::fault(peers::Response::json(R"({"status":100,"msg":"ok","obj":)" + std::string(obj) + "}")));
    got = login();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], kDecryptionFailed) << got->dump();
    EXPECT_EQ((*got)["obj"], *platform::json::read(obj, {.allowFragments = true})) << "kept as received";
  }

  // A failure keeps the gateway's status and msg; "code" never reaches the listener.
  peer->push(GatewayAnswer::failure(103000, "number not found"));
  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 103000);
  EXPECT_EQ((*got)["resultMsg"], "number not found");
  EXPECT_FALSE(platform::has(*got, "code"));

  // Missing keys answer at once, with nothing sent.
  const auto before = peer->requestCount();
  // A public key that is there but does not read fails the same way, at the request key's wrapping.
  for (auto keys : {std::pair<std::string, std::string>{"", peer->publicKeyBase64()}, {kApiKey, ""},
                    {kApiKey, "bm90IGEga2V5"}}) {
    MIBOAuthManager::getInstance().init(keys.first, keys.second);
    got = login();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], kKeyMissing);
    EXPECT_EQ((*got)["resultMsg"], kMsgKeyMissing);
  }
  EXPECT_EQ(peer->requestCount(), before);
}

TEST_F(Exchange, UntrustedCertificateAndTimeOutBounds) {
  peers::ServerOptions o;
  o.tls = true;
  o.identity = peers::testCerts().selfSignedIdentity();
  peers::HttpServer untrusted(o);
  ASSERT_TRUE(untrusted.ok());
  platform::settings::set("pelunet_gateway_host", untrusted.baseUrl());
  auto got = login(2);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kNoCellular) << got->dump();
  EXPECT_EQ(untrusted.requestCount(), 0u);

  // A time-out of 0 ends no later than the watchdog's first tick, also against a gateway that answers at
  // once: nothing is sent. A negative or non-finite one counts as 5 s.
  peer->useAsGateway();
  auto t0 = std::chrono::steady_clock::now();
  got = login(0);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kTimeout) << got->dump();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(peer->requestCount(), 0u);
  for (double t : {-1.0, std::nan("")}) {
    peer->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
    t0 = std::chrono::steady_clock::now();
    got = login(t);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["resultCode"], kTimeout);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(took, 4500ms);
    EXPECT_LT(took, 8s);
  }
}

// Redirects: never from TLS down to clear text; the cookie goes back only to the host that set it (the
// last Set-Cookie of an answer counts); at most kMaxRedirects hops, then the exchange ends at once.
TEST_F(Exchange, RedirectsStayOnTlsKeepCookiesHomeAndEndAfterTheHopLimit) {
  peers::pelunet::GatewayOptions options;
  options.key = testGatewayKey();
  options.tls = false;
  PelunetGatewayPeer plain(options);
  options.tls = true;
  PelunetGatewayPeer other(options);
  ASSERT_TRUE(plain.ok() && other.ok());

  // https -> http: refused with the transport failure, long before the time-out; the cookie never leaves.
  peer->push(GatewayAnswer::redirect(plain.server().url("/ios/netm/v1.0/qc"), "sid=secret"));
  auto t0 = std::chrono::steady_clock::now();
  auto got = login(6);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kNoCellular) << got->dump();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(plain.requestCount(), 0u);

  // The gateway (127.0.0.1) sets two cookies and sends the client round itself, to another host
  // ("localhost") and back: only the gateway gets its cookie, the last one it set.
  const std::string back = peer->server().url("/ios/netm/v1.0/qc?step=3");
  peer->clear();
  peer->push(GatewayAnswer::fault(peers::Response::rawBytes(
      "HTTP/1.1 302 Found\r\nLocation: /ios/netm/v1.0/qc?step=2\r\nSet-Cookie: first=1\r\n"
      "Set-Cookie: last=2\r\nContent-Length: 0\r\n\r\n")));
  peer->push(GatewayAnswer::redirect(other.server().url("/ios/netm/v1.0/qc", "localhost")));
  other.push(GatewayAnswer::redirect(back));
  peer->push(GatewayAnswer::success());
  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  const auto seen = peer->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].cookie, "");
  EXPECT_EQ(seen[1].cookie, "last=2");
  EXPECT_EQ(seen[2].cookie, "last=2");
  EXPECT_EQ(seen[2].request.target, "/ios/netm/v1.0/qc?step=3");
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_FALSE(other.requests()[0].request.hasHeader("Cookie")) << other.requests()[0].request.raw;
  MIBOAuthManager::clearPJLoginCache();

  // A loop: kMaxRedirects hops are followed, the next one ends the exchange.
  peer->clear();
  for (int i = 0; i < MIBEHttpClient::kMaxRedirects + 3; ++i) peer->push(GatewayAnswer::redirect("/loop"));
  t0 = std::chrono::steady_clock::now();
  got = login(8);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kNoCellular) << got->dump();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 7s);
  EXPECT_EQ(peer->requestCount(), static_cast<std::size_t>(MIBEHttpClient::kMaxRedirects) + 1);
}

// Nothing leaves without the cellular interface (no other route is taken); without an IPv4 address on it
// the request names no "privateIp", only the IPv6 one: the global address, not a link-local one listed after it.
TEST_F(Exchange, TheCellularInterfaceDecidesWhatLeaves) {
  interfaces->remove("pdp_ip0");
  auto got = login(2);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kNoCellular) << got->dump();
  EXPECT_EQ((*got)["resultMsg"], kMsgNoCellular);
  EXPECT_EQ(peer->requestCount(), 0u) << "the request left by another route";
  // No interface up at all (so no address to find a cached answer by): the same failure, not a cache entry.
  platform::net::setInterfaces(std::make_shared<platform::net::FakeInterfaces>());
  got = login(2);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], kNoCellular) << got->dump();
  platform::net::setInterfaces(interfaces);

  interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
  interfaces->addAddress("pdp_ip0", "2408:8000::5");
  interfaces->addAddress("pdp_ip0", "fe80::5");
  got = login();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["resultCode"], 100) << got->dump();
  ASSERT_EQ(peer->requestCount(), 1u);
  const Value fields = peer->requests()[0].fields;
  EXPECT_FALSE(platform::has(fields, "privateIp")) << fields.dump();
  EXPECT_EQ(platform::get(fields, "privateIp_v6"), "2408:8000::5");
}

// The console text, only while the debug switch is on: the start, each hop (its target only when it carries a
// ret_url), and how the exchange ended.
TEST_F(Exchange, TheConsoleTextFollowsEachHopOnlyWithTheSwitchOn) {
  const std::string retUrl = platform::crypto::base64Encode("https://r.test/back?sid=0123456789abcdef0123456789abcdef");
  const std::string withId = "/ios/netm/v1.0/qc?ret_url=" + retUrl;
  const auto run = [&](bool debug, peers::Response last) {
    MIBOAuthManager::setDebug(debug);
    peer->push(GatewayAnswer::redirect(withId));
    peer->push(GatewayAnswer::redirect("/plain"));
    peer->push(GatewayAnswer::fault(std::move(last)));
    ::testing::internal::CaptureStderr();
    auto got = login();
    const std::string text = ::testing::internal::GetCapturedStderr();
    MIBOAuthManager::setDebug(false);
    MIBOAuthManager::clearPJLoginCache();
    EXPECT_TRUE(got);
    return text;
  };
  const std::string ok = run(true, peers::Response::json(R"({"status":103000,"msg":"m"})"));
  EXPECT_NE(ok.find("\n\nOAuth.framework5.1.0\nhost:127.0.0.1\nrequest:127.0.0.1\n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("(ms)\nrequest:127.0.0.1" + withId + " \n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("(ms)\nrequest:127.0.0.1 \n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("success:"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("OAuth.framework"), ok.rfind("OAuth.framework")) << "printed once, at the end: " << ok;
  const std::string broken = run(true, peers::Response::text(200, "<busy>"));
  EXPECT_NE(broken.find("Request interrupt:"), std::string::npos) << broken;
  EXPECT_NE(broken.find("data<busy> "), std::string::npos) << broken;
  EXPECT_EQ(run(false, peers::Response::json("{}")).find("OAuth.framework"), std::string::npos);

  // A connection that fails: the interruption, then the error.
  MIBOAuthManager::setDebug(true);
  platform::settings::set("pelunet_gateway_host", "http://127.0.0.1:" + std::to_string(peers::closedPort()));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(login(2));
  const std::string refused = ::testing::internal::GetCapturedStderr();
  MIBOAuthManager::setDebug(false);
  peer->useAsGateway();
  EXPECT_NE(refused.find("\n\nOAuth.framework5.1.0\nhost:127.0.0.1\nrequest:127.0.0.1\nRequest interrupt:"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("error:"), std::string::npos) << refused;

  // The hop limit and the watchdog print how they ended it.
  const auto printed = [&](double timeout) {
    MIBOAuthManager::setDebug(true);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(login(timeout));
    MIBOAuthManager::setDebug(false);
    return ::testing::internal::GetCapturedStderr();
  };
  for (int i = 0; i <= MIBEHttpClient::kMaxRedirects; ++i) peer->push(GatewayAnswer::redirect("/loop"));
  const std::string looped = printed(8);
  EXPECT_NE(looped.find("(ms)\nrequest:127.0.0.1 \nRequest interrupt:"), std::string::npos) << looped;
  peer->push(GatewayAnswer::fault(peers::Response::withFault(peers::Response::Fault::Stall)));
  const std::string stalled = printed(0.4);
  EXPECT_NE(stalled.find("\nrequest:127.0.0.1\ntimeout:"), std::string::npos) << stalled;

  // Switched off while the exchange runs: nothing is printed at its end.
  MIBOAuthManager::setDebug(true);
  GatewayAnswer slow = GatewayAnswer::success();
  slow.delay = std::chrono::milliseconds(300);
  peer->push(slow);
  ::testing::internal::CaptureStderr();
  auto answers = std::make_shared<Answers>();
  const auto seenBefore = peer->requestCount();
  MIBOAuthManager::getInstance().login(5, answers->listener());
  EXPECT_TRUE(peer->waitForRequests(seenBefore + 1));
  MIBOAuthManager::setDebug(false);
  EXPECT_TRUE(answers->wait());
  const std::string late = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(late.find("OAuth.framework"), std::string::npos) << late;
}

// The app and device records fall back as the gateway expects: the bundle name for a missing display name,
// "0" for an empty value, "unknown iPhone" for an empty machine.
TEST_F(Exchange, RecordsOfAnAppWithoutNames) {
  auto profile = platform::device::current();
  profile.displayName = "";
  profile.appBuildVersion = "";
  profile.machine = "";
  platform::device::setCurrent(profile);
  EXPECT_EQ(MIBEHandler::GAI(), (Value{{"pk", "com.tessel.demo"}, {"c", "0"}, {"l", "TesselDemo"}}));
  EXPECT_EQ(MIBEHandler::GDI(), (Value{{"dsv", "16.4"}, {"dm", "unknown iPhone"}}));
  profile.bundleName = "";
  profile.bundleIdentifier = "";
  profile.systemVersion = "";
  platform::device::setCurrent(profile);
  EXPECT_EQ(MIBEHandler::GAI(), (Value{{"pk", "0"}, {"c", "0"}, {"l", "0"}}));
  EXPECT_EQ(platform::get(MIBEHandler::GDI(), "dsv"), "0");
}

// The cellular address checks: a dotted quad of parts 0-255 in at most three digits; IPv6 in its full,
// compressed and dotted-tail forms, without a zone.
TEST(AddressCheck, IPv4AndIPv6Forms) {
  const std::pair<const char*, bool> v4[] = {{"10.0.0.1", true},     {"1.02.003.4", true}, {"255.255.255.255", true},
                                             {"256.1.1.1", false},   {"1.1.1", false},     {"1.1.1.1.1", false},
                                             {"0001.1.1.1", false},  {"1..1.1", false},    {"", false},
                                             {"1.1.1.1 ", false},    {"a.1.1.1", false},   {"1x1.1.1", false}};
  for (const auto& [ip, ok] : v4) EXPECT_EQ(MIBEHandler::isValidatIP(ip, false), ok) << ip;
  const std::pair<const char*, bool> v6[] = {{"2408:8000:0:0:0:0:0:5", true}, {"2408::5", true}, {"::", true},
                                             {"::ffff:10.0.0.1", true},
                                             {"0000:0000:0000:0000:0000:ffff:255.255.255.255", true},        {"fe80::1%pdp_ip0", false},
                                             {"2408:::5", false},              {"10.0.0.1", false},
                                             {"", false}};
  for (const auto& [ip, ok] : v6) EXPECT_EQ(MIBEHandler::isValidatIP(ip, true), ok) << ip;
}

// The network type the request carries, from the reachability of the public web host.
TEST_F(Exchange, NetworkTypeRules) {
  namespace net = platform::net;
  const std::string host = platform::settings::string("pelunet_public_web_host");
  const net::ReachabilityFlags required = net::kReachabilityConnectionRequired;
  const std::pair<std::optional<net::ReachabilityFlags>, int> cases[] = {
      {std::nullopt, -1},
      {net::kReachabilityIsWWAN | required, 1},
      {net::kReachabilityReachable, 0},
      {required, -1},
      {required | net::kReachabilityConnectionOnTraffic, 0},
      {required | net::kReachabilityConnectionOnDemand, 0},
      {required | net::kReachabilityConnectionOnTraffic | net::kReachabilityInterventionRequired, -1},
      {net::kReachabilityConnectionOnDemand | net::kReachabilityInterventionRequired, 0},
  };
  for (const auto& [flags, type] : cases) {
    reachability->setHostFlags(host, flags);
    EXPECT_EQ(MIBEHandler::GNT(), type) << (flags ? *flags : 0xFFFFFFFFu);
  }
  // As the gateway sees it.
  reachability->setHostFlags(host, required);
  ASSERT_TRUE(login());
  ASSERT_EQ(peer->requestCount(), 1u);
  EXPECT_EQ(peer->requests()[0].fields["netType"], -1);
}

// A finished exchange lets its connection go at once, also while its caller still holds the client, and
// keeps nothing of itself alive once the caller lets go.
TEST_F(Exchange, AFinishedExchangeLetsItsConnectionGoWhileTheClientIsHeld) {
  auto client = MIBEHttpClient::make(kApiKey, peer->publicKeyBase64());
  auto answers = std::make_shared<Answers>();
  auto listener = answers->listener();
  client->goReqWithType(1, 5, kGatewayPath, [listener](const Value& v, const std::optional<platform::Error>&) { listener(v); });
  auto got = answers->wait();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["status"], 100) << got->dump();
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (peers::establishedTo(peer->server().port()) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(peers::establishedTo(peer->server().port()), 0u) << "the finished exchange is still connected";
  std::weak_ptr<MIBEHttpClient> weak = client;
  client.reset();
  const auto released = std::chrono::steady_clock::now() + 1s;
  while (!weak.expired() && std::chrono::steady_clock::now() < released) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(weak.expired()) << "the finished client keeps itself alive";
}

// The body and the watchdog meet: every exchange still answers exactly once (login() checks the count).
TEST_F(Exchange, WatchdogAndBodyMeetAnswersOnce) {
  for (int i = 0; i < 12; ++i) {
    GatewayAnswer a = GatewayAnswer::success();
    // The delays run through 280, 290, 300 and 310 ms, three times each, on both sides of the 300
    // ms time-out.
    a.delay = std::chrono::milliseconds(280 + (i % 4) * 10);
    peer->push(a);
    auto got = login(0.3);
    ASSERT_TRUE(got);
    const auto code = (*got)["resultCode"];
    // Which side wins depends on scheduling, so both codes are accepted.
    EXPECT_TRUE(code == 100 || code == kTimeout) << got->dump();
    // A success would be cached and the next round answered without a request, leaving nothing to
    // race.
    MIBOAuthManager::clearPJLoginCache();
  }
}

}  // namespace
}  // namespace pelunet::testing
