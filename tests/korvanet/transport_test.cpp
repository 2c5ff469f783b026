// The Korvanet transports against the scripted loopback peer: the HTTP answer reader over both socket roads
// (blocking BSD before 13.0, the network-connection socket from 13.0 on), answer classification, TLS trust with
// and without a pinned certificate on both TLS roads and the URL session, the cellular binding rules, deadlines
// and cancel.
#include <net/if.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "korvanet_client/network/KQFBSDSocket.h"
#include "korvanet_client/network/KQFHTTPOperation.h"
#include "korvanet_client/network/KQFNWSocket.h"
#include "korvanet_client/network/KQFNetworking.h"
#include "korvanet_client/network/KQFSSLSocket.h"
#include "korvanet_client/network/KQFSessionOperation.h"
#include "peers/kit/connections.h"
#include "peers/kit/test_certs.h"
#include "peers/korvanet/transport_peer.h"
#include "platform/security/trust.h"
#include "tests/korvanet/korvanet_fixture.h"

namespace korvanet {
namespace {

namespace pd = platform::device;
namespace pn = platform::net;
using platform::Bytes;
using platform::Error;
using platform::Value;
using namespace std::chrono_literals;

// What one operation delivered through its completion. calls counts the completions, so a test can
// demand exactly one; body() returns "<nil>" when no data came, which keeps a missing body apart
// from an empty one.
struct Outcome {
  std::optional<Bytes> data;
  pn::ResponsePtr response;
  std::optional<Error> error;
  int calls = 0;
  std::string body() const { return data ? std::string(data->begin(), data->end()) : std::string("<nil>"); }
};

// What KQFNetworking reported: data or error from its completion, redirect from the redirection
// callback. The slots that stay empty tell a test which of the two callbacks was used.
struct Answer {
  std::optional<Bytes> data;
  std::optional<Error> error;
  std::optional<pn::HTTPURLResponse> redirect;
};

// The first certificate of a PEM text as DER bytes, the form in which pins are handed over below.
// at(0) throws when the text holds no certificate, so a test cannot go on with an empty pin.
Bytes derOf(const std::string& pem) { return platform::security::certificatesFromPem(pem).at(0); }

// Two ways into the transports: runOperation and fetch run an operation directly and show its raw
// result, while start goes through KQFNetworking and shows the result after classification. An
// error can therefore carry another domain in start than in fetch for the same scripted answer.
class TransportTest : public testing::KorvanetTest {
 protected:
  // The test CA joins the system's trust for each test, so a TLS server with a certificate from it
  // is accepted even without a pin. The tests of refused pins rest on this: the system says yes
  // and the pin says no.
  void SetUp() override {
    KorvanetTest::SetUp();
    peers::trustTestCA();
  }
  // The version picks the socket road: "12.4" leads to the BSD and SSL sockets, "17.2" to the
  // network-connection socket. Call it before the operation is started; a test may switch back and
  // forth.
  void useSystem(const std::string& version) {
    pd::update([&](pd::Profile& p) { p.systemVersion = version; });
  }
  // The cellular interface played by the loopback interface (so binding to it reaches the peer).
  void cellularOnLoopback() {
    // The index is the real one of lo, so a bind to pdp_ip0 succeeds and still reaches 127.0.0.1.
    // BsdSocketFamiliesAndBinding uses a made-up index instead to get a bind that fails.
    interfaces->addInterface("pdp_ip0", true, if_nametoindex("lo"));
    interfaces->addAddress("pdp_ip0", "127.0.0.1");
  }

  // Runs one operation to its end and returns a copy of what it delivered. The outcome and the
  // promise are shared with the completion, so a completion that comes after the wait has timed
  // out still writes to live memory.
  Outcome runOperation(std::shared_ptr<KQFNetworkOperation> op, std::chrono::seconds wait = 10s) {
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::promise<void>>();
    op->setCompletion([outcome, done](std::optional<Bytes> data, pn::ResponsePtr response, std::optional<Error> error) {
      outcome->data = std::move(data);
      outcome->response = std::move(response);
      outcome->error = std::move(error);
      // A promise can be set once; a second set_value would throw std::future_error inside the
      // completion. Setting it at the first call and counting the others turns a duplicate
      // completion into calls == 2, which a test can report.
      if (++outcome->calls == 1) done->set_value();
    });
    queue.addOperation(op);
    EXPECT_EQ(done->get_future().wait_for(wait), std::future_status::ready);
    // The completion may run before the operation counts as finished. Draining the queue first
    // lets the operation wind up, so a second completion during that time is in the count before
    // the copy is made.
    queue.waitUntilAllOperationsAreFinished();
    return *outcome;
  }
  // One request through the socket operation, picked by the system version. timeout is in seconds,
  // so 0.5 is half a second; cellular is off unless asked for, since most hosts here are plain
  // loopback.
  Outcome fetch(const std::string& url, bool cellular = false, std::optional<Bytes> pin = std::nullopt,
                double timeout = 10) {
    auto op = KQFHTTPOperation::initWithRequest(pn::URLRequest(url, timeout));
    op->useCellular = cellular;
    // No value means no pin, and the server is then judged by the system's trust.
    op->setCertData(std::move(pin));
    return runOperation(op);
  }
  // One request through KQFNetworking: socket chooses the socket operation, false the URL session.
  // Both callbacks fulfil the same promise, so a task must end in one of them, not both; a second
  // set_value would throw.
  Answer start(bool socket, std::optional<pn::URLRequest> request, Value configuration, bool withRedirection = true) {
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::promise<void>>();
    KQFNetworkingRedirection redirection;
    // Without redirection the std::function stays empty, which is how a caller that cannot take a
    // redirect looks to startTask.
    if (withRedirection) {
      redirection = [answer, done](const pn::HTTPURLResponse& r) {
        answer->redirect = r;
        done->set_value();
      };
    }
    networking.startTask(socket, std::move(request), configuration, redirection,
                         [answer, done](std::optional<Bytes> data, std::optional<Error> error) {
                           answer->data = std::move(data);
                           answer->error = std::move(error);
                           done->set_value();
                         });
    EXPECT_EQ(done->get_future().wait_for(15s), std::future_status::ready);
    return *answer;
  }

  platform::dispatch::OperationQueue queue{"test.queue"};
  KQFNetworking networking;
};

TEST_F(TransportTest, EveryScriptedFramingIsReadOnBothSocketRoads) {
  peers::korvanet::TransportPeer peer;
  ASSERT_TRUE(peer.ok());
  // The same scripted answers run on each road, "12.4" over the BSD socket and "17.2" over the
  // network connection, so a difference in how the two hand bytes to the reader shows up as a
  // failure of one version only.
  for (const char* version : {"12.4", "17.2"}) {
    useSystem(version);
    for (const auto& a : peers::korvanet::scriptedAnswers()) {
      SCOPED_TRACE(std::string(version) + " " + a.name);
      Outcome o = fetch(peer.url(a.name));
      EXPECT_EQ(o.calls, 1);
      // An answer the script marks as incomplete has to end in an error even if a status line or
      // part of the body arrived; handing on the partial body as data would fail here. The checks
      // of the response below do not apply to it.
      if (!a.complete) {
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(o.error->domain, kKQFHTTPOperationDomain);
        EXPECT_EQ(o.error->code, kKQFHTTPOperationIncompleteAnswer);
        continue;
      }
      ASSERT_FALSE(o.error.has_value()) << o.error->description;
      ASSERT_TRUE(o.response);
      EXPECT_EQ(o.response->statusCode, a.status);
      EXPECT_EQ(o.body(), a.body);
    }
  }
}

TEST_F(TransportTest, RequestMessageCarriesHostPortAndTheRequestFields) {
  pn::URLRequest post("http://gw.kvg.test/api?x=1");
  post.method = "post";
  post.setBody("{\"a\":1}");
  post.setValue("text/plain", "Content-Type");
  post.setValue("close", "connection");
  // Builds the message without a connection and returns it as text, or "<refused>" when
  // requestData gives none. The URL is dereferenced unchecked, so it has to be one that parses.
  auto text = [](const pn::URLRequest& r) {
    auto bytes = KQFHTTPOperation::requestData(r, *platform::URL::parse(r.url));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<refused>");
  };
  // Compared byte for byte, order of the fields included. "post" comes out in capitals,
  // "connection" as the single Connection field, the query stays in the request line, and
  // Content-Length is 7 for the seven bytes of {"a":1}.
  EXPECT_EQ(text(post),
            "POST /api?x=1 HTTP/1.1\r\nHost: gw.kvg.test\r\nUser-Agent: Mozila/5.0 (CFStream iPhone iOS 17.2)\r\n"
            "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  // A URL without a path asks for "/", and an IPv6 host keeps its brackets in Host, without which
  // its colons would run into the one before the port.
  EXPECT_NE(text(pn::URLRequest("http://[::1]:8080")).find("GET / HTTP/1.1\r\nHost: [::1]:8080\r\n"), std::string::npos);
  // A port written in the URL stays in Host even where it is the default of the scheme, 443 for
  // https. The URL above has no port and gets none.
  EXPECT_NE(text(pn::URLRequest("https://gw.kvg.test:443/p")).find("Host: gw.kvg.test:443\r\n"), std::string::npos);
  // CR LF, a NUL and a lone LF each have to be refused, since a line break in a value would start
  // a field of its own. The NUL case passes the length 3: without it the string would end at "a"
  // and be a valid value.
  for (const std::string& bad : {std::string("a\r\nInjected: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    pn::URLRequest r("http://gw.kvg.test/");
    r.setValue(bad, "X-Field");
    EXPECT_EQ(text(r), "<refused>");
  }
  // Over the wire, a refused field ends the request before anything is sent.
  peers::korvanet::TransportPeer peer;
  pn::URLRequest r(peer.url("length"));
  r.setValue("x\r\nEvil: 1", "X-Field");
  Outcome o = runOperation(KQFHTTPOperation::initWithRequest(r));
  ASSERT_TRUE(o.error.has_value());
  EXPECT_EQ(o.error->code, kKQFHTTPOperationInvalidRequest);
  EXPECT_EQ(peer.server().requestCount(), 0u);
}

TEST_F(TransportTest, SocketClassFollowsTheSystemVersion) {
  using S = KQFHTTPOperation::SocketClass;
  // The second argument says whether the connection uses TLS. Below 13.0 it separates SSL from
  // BSD; from 13.0 on both answers are NW, and "13.0" itself tests the edge of that range.
  EXPECT_EQ(KQFHTTPOperation::socketClassFor("12.4", true), S::SSL);
  EXPECT_EQ(KQFHTTPOperation::socketClassFor("12.4", false), S::BSD);
  EXPECT_EQ(KQFHTTPOperation::socketClassFor("13.0", true), S::NW);
  EXPECT_EQ(KQFHTTPOperation::socketClassFor("13.0", false), S::NW);
}

TEST_F(TransportTest, InvalidRequestsFailInTheOperationsDomain) {
  // One URL has a scheme the operation does not speak, the other is no URL; both end with the same
  // code and text. No peer is started, as neither request gets as far as a connection.
  for (auto [url, code] : {std::pair{"ftp://gw.kvg.test/x", kKQFHTTPOperationInvalidSchemeOrHost},
                           {"not a url", kKQFHTTPOperationInvalidSchemeOrHost}}) {
    Outcome o = fetch(url);
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(o.error->code, code);
    EXPECT_EQ(o.error->description, "Invalidate scheme or host");
  }
  // A missing request has a code of its own, apart from a request whose URL is unusable.
  Outcome none = runOperation(KQFHTTPOperation::initWithRequest(std::nullopt));
  EXPECT_EQ(none.error->code, kKQFHTTPOperationInvalidRequest);
}

TEST_F(TransportTest, ClassificationOfAnswers) {
  peers::korvanet::TransportPeer peer;
  // Cellular is switched off explicitly: the fixture has no pdp_ip0, and on this system version a
  // cellular request would wait for one until its deadline.
  Value plain = {{kKQFNetworkSocketCellular, false}};
  Answer ok = start(true, pn::URLRequest(peer.url("length")), plain);
  ASSERT_TRUE(ok.data.has_value());
  EXPECT_EQ(std::string(ok.data->begin(), ok.data->end()), "{\"resultCode\":\"103000\"}");

  // A redirect goes to the redirection callback with its response, from which the caller reads the
  // target field. The completion is not called as well, so data and error both stay empty.
  Answer redirect = start(true, pn::URLRequest(peer.url("redirect-pplocation")), plain);
  ASSERT_TRUE(redirect.redirect.has_value());
  EXPECT_EQ(redirect.redirect->value("pplocation"), "https://gw.other.test/pp");
  EXPECT_FALSE(redirect.data || redirect.error);

  // The redirect has nowhere to go without a redirection callback, so it is reported through the
  // completion as an error; otherwise the caller would wait without an answer.
  Answer nilRedirect = start(true, pn::URLRequest(peer.url("redirect")), plain, false);
  EXPECT_EQ(nilRedirect.error->domain, kKQFNetworkingDomain);
  EXPECT_EQ(nilRedirect.error->code, kKQFNetworkingNilRedirection);

  Answer missing = start(true, pn::URLRequest(peer.url("not-found")), plain);
  EXPECT_EQ(missing.error->code, kKQFNetworkingBadStatus);
  EXPECT_EQ(missing.error->description, "URL <" + peer.url("not-found") + "> http status code is <404>");

  // A peer that closes without sending a byte counts as no response, in the networking domain.
  // Compare cut-in-body below, where an answer had begun: that one keeps the code of the
  // incomplete answer, in the socket domain.
  Answer nothing = start(true, pn::URLRequest(peer.url("close-at-once")), plain);
  EXPECT_EQ(nothing.error->domain, kKQFNetworkingDomain);
  EXPECT_EQ(nothing.error->code, kKQFNetworkingNilResponse);

  Answer noRequest = start(true, std::nullopt, plain);
  EXPECT_EQ(noRequest.error->domain, kKQFNetworkingDomain);
  EXPECT_EQ(noRequest.error->code, kKQFNetworkingInvalidRequest);

  // A socket failure keeps its code and info, in the socket transport's domain.
  const std::string closed = "http://127.0.0.1:" + std::to_string(peers::closedPort()) + "/";
  Answer refused = start(true, pn::URLRequest(closed), plain);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->domain, kKQFSocketErrorDomain);
  EXPECT_EQ(refused.error->code, ECONNREFUSED);
  // The same closed port over the BSD socket has to give the same domain and code as over the
  // network connection, so callers need not know which road was taken.
  useSystem("12.4");
  Answer refusedBsd = start(true, pn::URLRequest(closed), plain);
  ASSERT_TRUE(refusedBsd.error.has_value());
  EXPECT_EQ(refusedBsd.error->domain, kKQFSocketErrorDomain);
  EXPECT_EQ(refusedBsd.error->code, ECONNREFUSED);
  // On this road the info names the failed call and the system's text for its errno, here
  // ECONNREFUSED.
  EXPECT_EQ(refusedBsd.error->info["NSLocalizedDescription"], "Error in connect()->Connection refused");
  // Back to the network-connection road for the rest of the test.
  useSystem("17.2");
  Answer cut = start(true, pn::URLRequest(peer.url("cut-in-body")), plain);
  EXPECT_EQ(cut.error->domain, kKQFSocketErrorDomain);
  EXPECT_EQ(cut.error->code, kKQFHTTPOperationIncompleteAnswer);

  // The URL session passes a 500 on as data with its response; the classification makes it -1008.
  Answer session = start(false, pn::URLRequest(peer.url("not-found")), Value::object());
  EXPECT_EQ(session.error->code, kKQFNetworkingBadStatus);
}

// Only 200 is data, every status from 300 to 308 is a redirect for the caller, anything else is -1008.
TEST_F(TransportTest, StatusesFrom300To308AreRedirects) {
  peers::korvanet::TransportPeer peer;
  const Value plain = {{kKQFNetworkSocketCellular, false}};
  for (int status : {200, 201, 299, 300, 301, 307, 308, 309, 400}) {
    SCOPED_TRACE(status);
    const std::string name = "status-" + std::to_string(status);
    peer.server().route("*", "/" + name, [status](const peers::Request&) {
      return peers::Response::text(status, status == 200 ? "ok" : "").header("Location", "http://127.0.0.1/next");
    });
    Answer a = start(true, pn::URLRequest(peer.url(name)), plain);
    if (status == 200) {
      ASSERT_TRUE(a.data.has_value());
      EXPECT_EQ(std::string(a.data->begin(), a.data->end()), "ok");
    } else if (status >= 300 && status <= 308) {
      ASSERT_TRUE(a.redirect.has_value());
      EXPECT_EQ(a.redirect->statusCode, status);
    } else {
      ASSERT_TRUE(a.error.has_value());
      EXPECT_EQ(a.error->code, kKQFNetworkingBadStatus);
    }
  }
}

// "Socket-Cellular" takes anything that answers a BOOL: a text "0" or a number 0 leaves the socket unbound (here,
// without any cellular interface, the request then reaches the peer at once).
TEST_F(TransportTest, TheCellularSwitchTakesTextsAndNumbers) {
  peers::korvanet::TransportPeer peer;
  for (const Value& off : {Value("0"), Value(0), Value(false)}) {
    SCOPED_TRACE(off.dump());
    pn::URLRequest request(peer.url("length"), 2);
    Answer a = start(true, request, {{kKQFNetworkSocketCellular, off}});
    ASSERT_TRUE(a.data.has_value()) << (a.error ? a.error->description : std::string());
  }
}

TEST_F(TransportTest, PinnedCertificateDecidesOnEveryTlsRoad) {
  const auto& certs = peers::testCerts();
  peers::korvanet::TransportPeer peer(true);
  peers::korvanet::TransportPeer otherName(true, certs.otherNameIdentity());
  ASSERT_TRUE(peer.ok() && otherName.ok());
  Bytes ca = derOf(certs.ca.certPem), foreign = derOf(certs.selfSigned.certPem);
  for (const char* version : {"12.4", "17.2"}) {
    useSystem(version);
    SCOPED_TRACE(version);
    EXPECT_EQ(fetch(peer.url("chunked")).body(), "hello world");             // the system's trust
    EXPECT_EQ(fetch(peer.url("chunked"), false, ca).body(), "hello world");  // pinned to the CA
    Outcome pinnedElsewhere = fetch(peer.url("chunked"), false, foreign);    // trusted by the system, not the pin
    ASSERT_TRUE(pinnedElsewhere.error.has_value());
    EXPECT_EQ(pinnedElsewhere.error->code, kKQFSocketTrustRefused);
    EXPECT_EQ(pinnedElsewhere.error->description, kKQFSocketTrustRefusedText);
    EXPECT_TRUE(fetch(otherName.url("chunked", "localhost"), false, ca).error.has_value());  // wrong name
    // A server that closes the secured connection before it answers ends the exchange at once, not at the
    // request's deadline.
    const auto began = std::chrono::steady_clock::now();
    Outcome closed = fetch(peer.url("close-at-once"), false, std::nullopt, 8);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_FALSE(closed.response);
    EXPECT_FALSE(closed.error.has_value()) << closed.error->description;
  }
  // The URL session: the same pin refuses with -1012 in its own domain.
  Answer session = start(false, pn::URLRequest(peer.url("chunked")), {{kKQFNetworkHTTPSCertData, platform::data(foreign)}});
  EXPECT_EQ(session.error->domain, kKQFSessionOperationDomain);
  EXPECT_EQ(session.error->code, kKQFSessionOperationCertRefused);
  Answer sessionOk = start(false, pn::URLRequest(peer.url("chunked")), {{kKQFNetworkHTTPSCertData, platform::data(ca)}});
  ASSERT_TRUE(sessionOk.data.has_value());
  EXPECT_EQ(std::string(sessionOk.data->begin(), sessionOk.data->end()), "hello world");
  // Without a pin, a server the system does not trust fails with the platform's own TLS error.
  peers::korvanet::TransportPeer untrusted(true, certs.selfSignedIdentity());
  Answer sessionUntrusted = start(false, pn::URLRequest(untrusted.url("chunked")), Value::object());
  ASSERT_TRUE(sessionUntrusted.error.has_value());
  EXPECT_EQ(sessionUntrusted.error->domain, platform::kURLErrorDomain);
}

TEST_F(TransportTest, NetworkConnectionReportsIPv4WhenThePathHasIt) {
  peers::korvanet::TransportPeer peer;
  cellularOnLoopback();
  // The interface now has an address of both families, so the reported type involves a choice:
  // "ipv4" is expected although IPv6 is there too.
  interfaces->addAddress("pdp_ip0", "2409:8900::1");
  auto socket = KQFNWSocket::socketWithHost("127.0.0.1", std::to_string(peer.server().port()));
  socket->useCellular = true;
  auto delegate = std::make_shared<KQSocketDelegate>();
  // Connect and error both fulfil this promise. A failure then shows at once as "error ..."
  // against "ipv4" instead of as a wait of 5 seconds.
  std::promise<std::string> type;
  delegate->didConnectThroughIPType = [&](KQFSocket& s, const std::string& t) {
    // Delegate events have to arrive on the socket's own queue.
    EXPECT_TRUE(static_cast<KQFNWSocket&>(s).queue().isCurrent());
    type.set_value(t);
  };
  delegate->didOccurError = [&](KQFSocket&, const Error& e) { type.set_value("error " + e.description); };
  socket->setSocketDelegate(delegate);
  socket->connect();
  auto f = type.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "ipv4");
  socket->disconnect();
}

// A disconnect ends the connection at once, while the socket is still held, and no event follows it; a socket
// whose delegate has gone before its connect connects and ends all the same.
TEST_F(TransportTest, NetworkConnectionEndsAtADisconnectWithoutAnEvent) {
  peers::korvanet::TransportPeer peer;
  cellularOnLoopback();
  const std::uint16_t port = peer.server().port();
  auto socket = KQFNWSocket::socketWithHost("127.0.0.1", std::to_string(port));
  socket->useCellular = true;
  auto delegate = std::make_shared<KQSocketDelegate>();
  std::promise<void> connected;
  std::atomic<int> later{0};
  delegate->didConnectThroughIPType = [&](KQFSocket&, const std::string&) { connected.set_value(); };
  delegate->didClose = [&](KQFSocket&) { ++later; };
  delegate->didOccurError = [&](KQFSocket&, const Error&) { ++later; };
  socket->setSocketDelegate(delegate);
  socket->connect();
  ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(peers::establishedTo(port), 1u);
  socket->disconnect();
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return peers::establishedTo(port) == 0; }, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(later.load(), 0);

  auto orphan = KQFNWSocket::socketWithHost("127.0.0.1", std::to_string(port));
  orphan->useCellular = true;
  orphan->setSocketDelegate(std::make_shared<KQSocketDelegate>());  // released at once
  orphan->connect();
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return peers::establishedTo(port) == 1; }, 5s));
  orphan->disconnect();
  EXPECT_TRUE(platform::dispatch::runUntil([&] { return peers::establishedTo(port) == 0; }, 5s));
}

// The TLS socket asks its delegate about the server's trust: a refusal, or no answer by the deadline, ends the
// handshake with an error and no connected event.
TEST_F(TransportTest, RefusedOrUnansweredTrustGivesNoConnectedEvent) {
  peers::korvanet::TransportPeer peer(true);
  struct Case {
    const char* name;
    bool answers;  // the delegate refuses at once, else never answers
    int code;
  };
  for (const Case& c : {Case{"refused", true, kKQFSocketTrustRefused}, Case{"unanswered", false, ETIMEDOUT}}) {
    SCOPED_TRACE(c.name);
    auto socket = KQFSSLSocket::socketWithHost("127.0.0.1", std::to_string(peer.server().port()));
    auto delegate = std::make_shared<KQSocketDelegate>();
    bool connected = false;
    std::optional<Error> error;
    delegate->didConnectThroughIPType = [&](KQFSocket&, const std::string&) { connected = true; };
    delegate->didOccurError = [&](KQFSocket&, const Error& e) { error = e; };
    delegate->shouldVerifyServerTrust = [&c](KQFSocket&, const KQFServerTrust& trust, std::function<void(bool)> answer) {
      EXPECT_FALSE(trust.chain.empty());
      if (c.answers) answer(false);
    };
    socket->setSocketDelegate(delegate);
    socket->setDeadline(KQFSocket::Clock::now() + (c.answers ? 5s : 300ms));
    socket->connect();  // blocks through the handshake
    EXPECT_FALSE(connected);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, "KQFSSLSocketDomain");
    EXPECT_EQ(error->code, c.code);
    socket->disconnect();
  }
  // Before it has connected, the socket answers a read or a write with a close, and can be disconnected.
  auto early = KQFSSLSocket::socketWithHost("127.0.0.1", std::to_string(peer.server().port()));
  auto delegate = std::make_shared<KQSocketDelegate>();
  int closes = 0;
  delegate->didClose = [&](KQFSocket&) { ++closes; };
  early->setSocketDelegate(delegate);
  early->readData();
  early->writeData(Bytes{'x'});
  EXPECT_EQ(closes, 2);
  early->disconnect();
}

// The socket holds its delegate weakly and calls only the events it handles: a delegate that has gone, or one
// that handles only errors, costs nothing on a connect that succeeds or fails.
TEST_F(TransportTest, EventsReachOnlyALiveDelegateThatHandlesThem) {
  peers::korvanet::TransportPeer peer;
  const std::string open = std::to_string(peer.server().port()), closed = std::to_string(peers::closedPort());
  for (const std::string& port : {open, closed}) {
    SCOPED_TRACE(port == open ? "connects" : "refused");
    auto gone = KQFBSDSocket::socketWithHost("127.0.0.1", port);
    gone->setSocketDelegate(std::make_shared<KQSocketDelegate>());  // released at once
    gone->connect();
    gone->disconnect();

    auto errorsOnly = std::make_shared<KQSocketDelegate>();
    std::optional<Error> error;
    errorsOnly->didOccurError = [&](KQFSocket&, const Error& e) { error = e; };
    auto partial = KQFBSDSocket::socketWithHost("127.0.0.1", port);
    partial->setSocketDelegate(errorsOnly);
    partial->connect();  // the blocking socket reports before it returns
    EXPECT_EQ(error.has_value(), port == closed);
    partial->disconnect();

    auto unhandled = KQFBSDSocket::socketWithHost("127.0.0.1", port);
    auto none = std::make_shared<KQSocketDelegate>();
    unhandled->setSocketDelegate(none);
    unhandled->connect();
    unhandled->disconnect();
  }
}

TEST_F(TransportTest, BsdSocketFamiliesAndBinding) {
  useSystem("12.4");
  peers::korvanet::TransportPeer peer;
  // No address on the cellular interface: 65, before any name is resolved.
  Outcome none = fetch("http://unresolvable.invalid/", true);
  ASSERT_TRUE(none.error.has_value());
  // The name ends in .invalid, which does not resolve. Getting the cellular code instead of a
  // lookup error shows that the interface is checked first.
  EXPECT_EQ(none.error->code, kKQFSocketNoCellularFamily);
  EXPECT_EQ(none.error->description, "cellular ip types didn't support dns results");
  // IPv4 only on the cellular interface, an IPv6 host: -90.
  cellularOnLoopback();
  Outcome v6 = fetch("http://[::1]:" + std::to_string(peer.server().port()) + "/length", true);
  ASSERT_TRUE(v6.error.has_value());
  // The host has an IPv6 address and the interface an IPv4 one, so no family is left that both can
  // use.
  EXPECT_EQ(v6.error->code, kKQFSocketNoUsableAddress);
  // Bound to the cellular interface (loopback here), the request goes through.
  EXPECT_EQ(fetch(peer.url("length"), true).body(), "{\"resultCode\":\"103000\"}");
  // A binding that fails: unbound without "Socket-WiFi-WWan", an error with it.
  interfaces->remove("pdp_ip0");
  // An interface entry with a valid address and an index that matches no device: the family check
  // passes and the binding itself fails.
  interfaces->addInterface("pdp_ip0", true, 9999);
  interfaces->addAddress("pdp_ip0", "127.0.0.1");
  EXPECT_EQ(fetch(peer.url("length"), true).body(), "{\"resultCode\":\"103000\"}");
  auto op = KQFHTTPOperation::initWithRequest(pn::URLRequest(peer.url("length")));
  op->wifiwwanNetwork = true;
  Outcome strict = runOperation(op);
  ASSERT_TRUE(strict.error.has_value());
  // Compared as a prefix, since the text after the arrow is the system's wording for errno. It
  // shows that the binding failed and was not skipped.
  EXPECT_EQ(strict.error->description.rfind("Error in setsockopt()->", 0), 0u) << strict.error->description;
}

TEST_F(TransportTest, NetworkConnectionWaitsForTheCellularInterfaceUntilTheDeadline) {
  peers::korvanet::TransportPeer peer;
  auto began = std::chrono::steady_clock::now();
  Outcome o = fetch(peer.url("length"), true, std::nullopt, 0.5);  // no pdp_ip0 at all
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(o.error.has_value());
  EXPECT_EQ(o.error->code, ETIMEDOUT);
  // At least 400 ms shows that the connection waited for the interface through most of its 0.5 s;
  // less than 3 s shows that the deadline ended it, not the 10 s wait in runOperation.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  // While waiting, the connection must not fall back to another interface and reach the peer.
  EXPECT_EQ(peer.server().connectionCount(), 0u);
}

TEST_F(TransportTest, ASilentPeerEndsAtTheDeadlineAndCancelEndsItAtOnce) {
  peers::korvanet::TransportPeer peer;
  for (const char* version : {"12.4", "17.2"}) {
    useSystem(version);
    SCOPED_TRACE(version);
    auto began = std::chrono::steady_clock::now();
    Outcome late = fetch(peer.url("silent"), false, std::nullopt, 0.5);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    ASSERT_TRUE(late.error.has_value());

    auto op = KQFHTTPOperation::initWithRequest(pn::URLRequest(peer.url("silent"), 30));
    op->useCellular = false;
    // One peer serves both passes of the loop, so its count grows. Read before the canceller
    // starts, it makes the thread wait for this operation's request: with 1 counted so far, for
    // the second.
    std::size_t before = peer.server().requestCount();
    std::thread canceller([op, &peer, before] {
      peer.server().waitForRequests(before + 1);
      // The request has reached the peer by now; the pause lets the operation settle into waiting
      // for the answer, so cancel has to wake a blocked read.
      std::this_thread::sleep_for(50ms);
      op->cancel();
    });
    began = std::chrono::steady_clock::now();
    Outcome cancelled = runOperation(op);
    // Joined before the ASSERT below, which returns from the test on failure; destroying a
    // joinable std::thread would end the process.
    canceller.join();
    // The request allows 30 seconds, so an end within 5 comes from the cancel and not from the
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    ASSERT_TRUE(cancelled.error.has_value());
    EXPECT_EQ(cancelled.error->code, kKQFHTTPOperationCancelled);
    EXPECT_EQ(cancelled.calls, 1);
  }
}

// A peer that resets the connection while the answer is awaited: the blocking socket reports its failed read,
// with the system's error number.
TEST_F(TransportTest, AResetDuringTheReadIsTheSocketsReadError) {
  useSystem("12.4");
  peers::korvanet::TransportPeer peer;
  Outcome o = fetch(peer.url("reset"));
  ASSERT_TRUE(o.error.has_value());
  EXPECT_EQ(o.error->code, ECONNRESET) << o.error->description;
  EXPECT_EQ(o.error->description.rfind("Error in read()->", 0), 0u) << o.error->description;
}

TEST_F(TransportTest, AClosedPeerNeverRaisesSigpipe) {
  useSystem("12.4");
  peers::korvanet::TransportPeer peer;
  pn::URLRequest big(peer.url("reset"));
  big.method = "POST";
  // 8 << 20 is 8,388,608 bytes, far more than socket buffers usually take at once, so the
  // operation is still writing when the peer resets the connection. Such a write raises SIGPIPE
  // unless it is suppressed, and by default that kills the process.
  big.body.assign(8 << 20, 'x');
  auto op = KQFHTTPOperation::initWithRequest(big);
  op->useCellular = false;
  Outcome o = runOperation(op);  // the process is still here
  ASSERT_TRUE(o.error.has_value());
}

TEST_F(TransportTest, CancellingASessionOperationEndsItWithTheCancelError) {
  peers::korvanet::TransportPeer peer;
  auto op = KQFSessionOperation::initWithRequest(pn::URLRequest(peer.url("silent"), 30));
  // This is the peer's first request, so waiting for 1 means the operation is in flight when
  // cancel comes.
  std::thread canceller([op, &peer] {
    peer.server().waitForRequests(1);
    op->cancel();
  });
  Outcome o = runOperation(op);
  canceller.join();
  ASSERT_TRUE(o.error.has_value());
  // -999 is the URL loading system's code for a cancelled request, unlike the socket operation,
  // which reports a code of its own.
  EXPECT_EQ(o.error->code, -999);
  Outcome none = runOperation(KQFSessionOperation::initWithRequest(std::nullopt));
  EXPECT_EQ(none.error->domain, kKQFSessionOperationDomain);
  EXPECT_EQ(none.error->code, kKQFSessionOperationInvalidRequest);
}

// A pin whose bytes hold no certificate refuses at once, sends nothing, and the operation finishes (a queue
// waiting on it goes on); one that does not vouch for the server refuses in the handshake. Either way the
// operation tells that its pin refused.
TEST_F(TransportTest, APinWithoutACertificateRefusesBeforeAnythingIsSent) {
  peers::korvanet::TransportPeer peer(true);
  ASSERT_TRUE(peer.ok());
  auto op = KQFSessionOperation::initWithRequest(pn::URLRequest(peer.url("chunked"), 10));
  op->setCertData(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'});
  auto refused = std::make_shared<std::promise<std::optional<Error>>>();
  op->setCompletion([refused](std::optional<Bytes>, pn::ResponsePtr, std::optional<Error> error) {
    refused->set_value(std::move(error));
  });
  queue.addOperation(op);
  auto answer = refused->get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const std::optional<Error> error = answer.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, kKQFSessionOperationDomain);
  EXPECT_EQ(error->code, kKQFSessionOperationCertRefused);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!op->isFinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(op->isFinished());
  EXPECT_TRUE(op->certError());
  EXPECT_EQ(peer.server().requestCount(), 0u);
  for (bool vouches : {false, true}) {
    SCOPED_TRACE(vouches);
    auto pinned = KQFSessionOperation::initWithRequest(pn::URLRequest(peer.url("chunked"), 10));
    pinned->setCertData(derOf(vouches ? peers::testCerts().ca.certPem : peers::testCerts().selfSigned.certPem));
    Outcome o = runOperation(pinned);
    EXPECT_EQ(o.error.has_value(), !vouches);
    EXPECT_EQ(pinned->certError(), !vouches);
  }
}

// On the default route each request has a connection of its own, unless it may take a kept one: those share.
TEST_F(TransportTest, OnlyRequestsThatMayTakeAKeptConnectionShareOne) {
  peers::korvanet::TransportPeer peer;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(start(false, pn::URLRequest(peer.url("chunked")), Value::object()).data);
  EXPECT_EQ(peer.server().connectionCount(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(runOperation(KQFSessionOperation::initWithRequest(pn::URLRequest(peer.url("chunked")))).body(),
              "hello world");
  }
  EXPECT_EQ(peer.server().connectionCount(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(start(false, pn::URLRequest(peer.url("chunked")), {{kKQFNetworkSessionKeptConnection, true}}).data);
  }
  EXPECT_EQ(peer.server().connectionCount(), 5u);
}

// The network layer dropped while a request is still out does not wait for that request where it goes.
TEST_F(TransportTest, DroppingTheNetworkLayerWithARequestOutDoesNotWaitForIt) {
  peers::korvanet::TransportPeer peer;
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto layer = std::make_unique<KQFNetworking>();
  layer->startTask(false, pn::URLRequest(peer.url("silent"), 20), Value::object(), nullptr,
                   [answered](std::optional<Bytes>, std::optional<Error>) { ++*answered; });
  ASSERT_TRUE(peer.server().waitForRequests(1));
  const auto began = std::chrono::steady_clock::now();
  layer.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(answered->load(), 0);
}

// A peer that sends interim answers without end: the reader gives up after its limit, on both socket roads,
// long before the request's deadline.
TEST_F(TransportTest, AnEndlessRunOfInterimAnswersEndsTheExchangeAtOnce) {
  auto peer = peers::korvanet::FloodPeer::interimAnswers();
  ASSERT_TRUE(peer.ok());
  for (const char* version : {"12.4", "17.2"}) {
    useSystem(version);
    SCOPED_TRACE(version);
    auto op = KQFHTTPOperation::initWithRequest(pn::URLRequest(peer.url(), 3));
    op->useCellular = false;
    auto done = std::make_shared<std::promise<std::optional<Error>>>();
    op->setCompletion([done](std::optional<Bytes>, pn::ResponsePtr, std::optional<Error> error) { done->set_value(error); });
    const auto began = std::chrono::steady_clock::now();
    queue.addOperation(op);
    auto future = done->get_future();
    const bool ended = future.wait_for(2s) == std::future_status::ready;
    if (!ended) op->cancel();  // lets the queue finish
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(ended) << "still reading interim answers after 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    auto error = future.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, kKQFHTTPOperationBadAnswer) << error->description;
  }
}

// A peer whose bytes never stop: each read looks at the deadline (and at an abort from another thread), not only
// a read that would wait, on the blocking socket and on the network-connection socket.
TEST_F(TransportTest, EveryReadEndsAtTheDeadlineOrAnAbortAlsoWhileBytesKeepComing) {
  auto peer = peers::korvanet::FloodPeer::endlessBody();
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char* name;
    bool network;  // the network-connection socket, else the blocking BSD socket
    bool abort;    // ended by abort from another thread, else by the deadline
  };
  for (const Case& c : {Case{"bsd deadline", false, false}, Case{"bsd abort", false, true},
                        Case{"network connection deadline", true, false}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<KQFSocket> socket;
    if (c.network) {
      socket = KQFNWSocket::socketWithHost("127.0.0.1", std::to_string(peer.port()));
    } else {
      socket = KQFBSDSocket::socketWithHost("127.0.0.1", std::to_string(peer.port()));
    }
    const auto began = std::chrono::steady_clock::now();
    if (!c.abort) socket->setDeadline(began + 300ms);
    auto delegate = std::make_shared<KQSocketDelegate>();
    auto ending = std::make_shared<std::promise<std::string>>();
    auto reads = std::make_shared<std::atomic<std::size_t>>(0);
    delegate->didConnectThroughIPType = [](KQFSocket& s, const std::string&) {
      const std::string get = "GET /flood HTTP/1.1\r\nHost: x\r\n\r\n";
      s.writeData(Bytes(get.begin(), get.end()));
    };
    delegate->didWriteComplete = [](KQFSocket& s) { s.readData(); };
    delegate->didReadData = [began, reads, ending](KQFSocket& s, const Bytes&) {
      ++*reads;
      if (std::chrono::steady_clock::now() - began > 3s) {
        ending->set_value("still reading after 3 s");  // stop here, so that a failing case ends
        return;
      }
      s.readData();
    };
    delegate->didOccurError = [ending](KQFSocket&, const Error& e) { ending->set_value("error " + std::to_string(e.code)); };
    delegate->didClose = [ending](KQFSocket&) { ending->set_value("closed"); };
    socket->setSocketDelegate(delegate);
    std::thread aborter;
    if (c.abort) {
      aborter = std::thread([socket, reads] {
        while (reads->load() < 10) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(200ms);
        socket->abort();
      });
    }
    socket->connect();  // the blocking socket works here until the exchange ends
    auto future = ending->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    if (aborter.joinable()) aborter.join();
    EXPECT_EQ(future.get(), c.abort ? "closed" : "error " + std::to_string(ETIMEDOUT));
    EXPECT_GT(reads->load(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    socket->disconnect();
  }
}

}  // namespace
}  // namespace korvanet
