// Korvanet's transports in namespaces of the test's own: with the default route on en0, the cellular socket
// transport (the number fetch) leaves through pdp_ip0 on both socket roads, while the URL-session transport
// follows the default route; without a pdp_ip0 address the BSD socket ends with 65 before any request.
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "korvanet_client/network/KQFNetworking.h"
#include "peers/kit/http_server.h"
#include "platform/device/profile.h"
#include "platform/foundation/files.h"
#include "tests/netns/netns_lab.h"

namespace {

using platform::Value;
using namespace std::chrono_literals;
using netns::Checks;

// What the completion handler delivered, or the error that fetch makes up when no answer came.
struct Answer {
  std::optional<platform::Bytes> data;
  std::optional<platform::Error> error;
};

// Turns the asynchronous startTask into a blocking call; a true `socket` asks for the cellular
// socket transport, a false one for the URL session.
Answer fetch(korvanet::KQFNetworking& networking, bool socket, const std::string& url) {
  // The handler shares ownership of the promise. If it fires after the 10 second wait has been
  // given up, it still finds a live object instead of a dead stack frame.
  auto done = std::make_shared<std::promise<Answer>>();
  networking.startTask(socket, platform::net::URLRequest(url, 5), Value::object(), nullptr,
                       [done](std::optional<platform::Bytes> data, std::optional<platform::Error> error) {
                         // A promise can be set only once, and a second call would throw, so this
                         // relies on the transport answering once for each task.
                         done->set_value(Answer{std::move(data), std::move(error)});
                       });
  auto future = done->get_future();
  // The made-up error has the domain "test" and code -1, so a transport that stays silent can
  // never pass for the error 65 expected at the end of the test.
  if (future.wait_for(10s) != std::future_status::ready) return Answer{std::nullopt, platform::Error("test", -1, "no answer")};
  return future.get();
}

using KorvanetCellular = netns::LabTest;

TEST_F(KorvanetCellular, NumberFetchTransportLeavesThroughPdpWhileTheDefaultRouteIsOnEn0) {
  EXPECT_EQ(lab_->runInClient([&] {
    Checks c;
    platform::files::makeFreshSandbox("korvanet-netns");
    std::unique_ptr<peers::HttpServer> server;
    lab_->inServer([&] {
      peers::ServerOptions options;
      options.address = netns::kServerAddress;
      server = std::make_unique<peers::HttpServer>(options);
    });
    if (!server || !server->ok()) return std::string("peer did not start");
    server->route("*", "/fetch", [](const peers::Request&) { return peers::Response::json("{\"resultCode\":\"103000\"}"); });
    const std::string url = server->url("/fetch");
    korvanet::KQFNetworking networking;
    // Only the system version changes between the two passes; both must show pdp_ip0's address at
    // the peer.
    for (const char* version : {"12.4", "17.2"}) {
      platform::device::update([&](platform::device::Profile& p) { p.systemVersion = version; });
      // The server's count runs on through the whole test, so each pass compares with its own
      // start, for example 0 to 1 and then 1 to 2.
      std::size_t before = server->requestCount();
      Answer a = fetch(networking, true, url);
      c.truth(a.data.has_value(), std::string("socket transport answered on ") + version +
                                      (a.error ? ": " + a.error->description : std::string()));
      // lastRequest() describes this fetch only if exactly one request came in since the count was
      // taken.
      if (server->requestCount() == before + 1) {
        c.eq(server->lastRequest().peerAddress, std::string(netns::kClientPdpAddress),
             std::string("socket transport left through pdp_ip0 on ") + version);
      }
    }
    // The profile still says 17.2 from the last pass of the loop.
    Answer session = fetch(networking, false, url);
    c.truth(session.data.has_value(), "URL session answered");
    c.eq(server->lastRequest().peerAddress, std::string(netns::kClientWifiAddress), "URL session took the default route");

    // No address on pdp_ip0: the BSD socket stops with 65 and nothing reaches the peer.
    c.truth(lab_->ipClient({"addr", "flush", "dev", "pdp_ip0"}), "could not flush pdp_ip0");
    // Back to 12.4, since the loop left 17.2 behind and the BSD socket is the one whose error is
    // checked here.
    platform::device::update([](platform::device::Profile& p) { p.systemVersion = "12.4"; });
    std::size_t before = server->requestCount();
    Answer none = fetch(networking, true, url);
    // The presence of an error is tested first, as the other two conditions read through the
    // optional.
    c.truth(none.error && none.error->code == 65 && none.error->domain == korvanet::kKQFSocketErrorDomain,
            "error 65 without a pdp_ip0 address");
    c.eq(server->requestCount(), before, "requests without a pdp_ip0 address");
    return c.str();
  }), "");
}

}  // namespace
