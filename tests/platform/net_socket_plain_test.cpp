// The asynchronous socket over plain TCP against the peers kit: queued reads with the rest kept buffered,
// every failure ending in its own error exactly once, and disconnect or release from inside an event.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <thread>

#include "peers/kit/connections.h"
#include "peers/kit/http_server.h"
#include "platform/dispatch/dispatch.h"
#include "tests/platform/net_socket_support.h"

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::Response;
using platform::net::AsyncSocket;
using platform::net::AsyncSocketError;
using platform::net::kAsyncSocketErrorDomain;
using platform::net::kNoTimeout;
using sockettest::Recorder;

namespace {

// Runs AsyncSocket over plain TCP against local test servers and compares the complete sequence of
// delegate events with an expected list. A typical test queues the connect, the write and the
// reads up front, then waits while Recorder turns events into log lines on the delegate queue. The
// tag given to a read or write reappears in its line, which ties an event to its request.
// Comparing whole logs catches missing, repeated and reordered events alike. Recorder's callbacks
// capture its address, so it is declared before the socket and destroyed after it.
const std::string kRequest = "GET /x HTTP/1.1\r\nHost: test\r\n\r\n";
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n";

// Builds the exact line Recorder logs for a disconnect with an error: the word, the domain and the
// numeric code. The two formats must change together, or every expected failure stops matching.
std::string socketError(AsyncSocketError code) {
  return "disconnect " + std::string(kAsyncSocketErrorDomain) + " " + std::to_string(static_cast<int>(code));
}

// The same line for errors that carry an errno value, for example ECONNREFUSED, which is 111 on
// Linux.
std::string posixError(int code) { return "disconnect " + std::string(platform::kPOSIXErrorDomain) + " " + std::to_string(code); }

}  // namespace

TEST(AsyncSocketPlainTest, QueuedReadsKeepTheRestBuffered) {
  struct Case {
    const char* serverAddress;
    const char* host;  // what the client connects to
    bool globalQueue;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"127.0.0.1", "localhost", false},  // resolved without blocking the delegate queue
      {"::1", "::1", true},               // events in order also on the concurrent queue
      {"::1", "[::1]", false},
  };
  for (const auto& c : cases) {
    HttpServer server({.address = c.serverAddress});
    server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
    Recorder rec;
    // The last read disconnects from inside its event.
    rec.onRead = [](AsyncSocket& s, long tag) {
      if (tag == 5) s.disconnect();
    };
    auto serial = platform::dispatch::makeSerialQueue("test.socket");
    auto sock = c.globalQueue ? AsyncSocket::make(rec.delegate, platform::dispatch::globalQueue())
                              : AsyncSocket::make(rec.delegate, serial);
    // Everything is queued before the connect completes.
    ASSERT_FALSE(sock->connect(c.host, server.port(), 2));
    sock->write(kRequest, 2, 1);
    // Each read takes its share from the front of the buffer and leaves the rest for the next. A
    // terminator is delivered with its data, so read 2 ends in CR LF and read 3 begins at
    // Content-Type. Of the 11 body bytes, read 4 takes the 5 of "hello" and the open-ended read 5
    // gets the 6 left, " world".
    sock->readToData("\r\n", 2, 2);
    sock->readToData("\r\n\r\n", 2, 3);
    sock->readToLength(5, 2, 4);
    sock->read(2, 5);
    ASSERT_TRUE(rec.waitDisconnect()) << c.host;
    std::vector<std::string> expected = {
        "connect",
        "write 1",
        "read 2: HTTP/1.1 200 OK\r\n",
        "read 3: Content-Type: text/plain\r\nContent-Length: 11\r\n\r\n",
        "read 4: hello",
        "read 5:  world",
        "disconnect",
    };
    EXPECT_EQ(rec.lines(), expected) << c.host;
    EXPECT_EQ(server.lastRequest().raw, kRequest);
    EXPECT_FALSE(sock->isConnected());
    // A socket serves one connection only: connecting again after the disconnect is refused with
    // BadConfig, returned directly.
    EXPECT_EQ(sock->connect(c.host, server.port(), 2)->code, static_cast<int>(AsyncSocketError::BadConfig));
  }
}

// Reads made one after another inside the read events, as an answer reader makes them, mostly find their bytes
// already received (the peer keeps the connection open): they come in order, a read that has to wait holds back
// the ones made after it, and a line beyond its maximum still fails.
TEST(AsyncSocketPlainTest, ReadsMadeInsideEventsKeepTheirOrder) {
  HttpServer server;
  server.route("GET", "/lines", [](const peers::Request&) { return Response::rawBytes("l1\r\nl2\r\nl3\r\nTAIL", false); });
  struct Case {
    const char* name;
    std::function<void(AsyncSocket&, long tag)> next;  // the reads made inside the event of read `tag`
    std::vector<std::string> expected;
  } cases[] = {
      {"each read finds its bytes",
       [](AsyncSocket& s, long tag) {
         if (tag == 1) {
           s.readToLength(4, 2, 2);
           s.readToData("\r\n", 2, 3);
         }
         if (tag == 3) s.read(2, 4);
         if (tag == 4) s.disconnect();
       },
       {"connect", "write 1", "read 1: l1\r\n", "read 2: l2\r\n", "read 3: l3\r\n", "read 4: TAIL", "disconnect"}},
      {"a waiting read holds back the next",
       [](AsyncSocket& s, long tag) {
         if (tag != 1) return;
         s.readToLength(64, 0.3, 2);  // more than will ever come
         s.readToData("\r\n", 2, 3);  // its bytes are there, but it comes after the read above
       },
       {"connect", "write 1", "read 1: l1\r\n", socketError(AsyncSocketError::ReadTimeout)}},
      {"a line beyond its maximum fails",
       [](AsyncSocket& s, long tag) {
         if (tag == 1) s.readToData("\r\n", 2, 2, 3);
       },
       {"connect", "write 1", "read 1: l1\r\n", socketError(AsyncSocketError::ReadMaxedOut)}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    rec.onConnect = [](AsyncSocket& s) {
      s.write("GET /lines HTTP/1.1\r\n\r\n", 2, 1);
      s.readToData("\r\n", 2, 1);
    };
    rec.onRead = c.next;
    auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::makeSerialQueue("test.socket"));
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2)) << c.name;
    ASSERT_TRUE(rec.waitDisconnect()) << c.name;
    EXPECT_EQ(rec.lines(), c.expected) << c.name;
  }
}

// Reads made from another thread between the bytes' arrivals: bytes that came while no read waited are served
// once and in order, the part of a line already there together with the rest that comes later; a read of each
// kind that the arrived bytes answered is answered once (what comes later goes to the next read).
TEST(AsyncSocketPlainTest, BytesThatArriveWhileNoReadWaitsAreServedOnceInOrder) {
  HttpServer server;
  server.route("GET", "/pieces", [](const peers::Request&) {
    Response r = Response::rawInPieces({"l1\r\nab", "cd\r\n", "l3\r\n", "l4\r\n", "l5\r\n", "", "", "l6\r\n"}, false);
    r.pieceGap = 150ms;
    return r;
  });
  Recorder rec;
  rec.onConnect = [](AsyncSocket& s) {
    s.write("GET /pieces HTTP/1.1\r\n\r\n", 2, 1);
    s.readToData("\r\n", 2, 1);
  };
  auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::makeSerialQueue("test.socket"));
  ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
  ASSERT_TRUE(rec.waitLines(3));  // connect, write, l1: "ab" is there, its line end not yet
  EXPECT_TRUE(sock->readToData("\r\n", 2, 2));
  ASSERT_TRUE(rec.waitLines(4));
  std::this_thread::sleep_for(200ms);  // "l3" comes while no read waits
  EXPECT_TRUE(sock->readToData("\r\n", 2, 3));
  ASSERT_TRUE(rec.waitLines(5));
  std::this_thread::sleep_for(200ms);  // then "l4"
  EXPECT_TRUE(sock->readToLength(4, 2, 4));
  ASSERT_TRUE(rec.waitLines(6));
  std::this_thread::sleep_for(150ms);  // then "l5"; "l6" comes well after it
  EXPECT_TRUE(sock->read(2, 5));
  ASSERT_TRUE(rec.waitLines(7));
  EXPECT_TRUE(sock->readToData("\r\n", 2, 6));
  ASSERT_TRUE(rec.waitLines(8));
  sock->disconnect();
  ASSERT_TRUE(rec.waitDisconnect());
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "write 1", "read 1: l1\r\n", "read 2: abcd\r\n",
                                                   "read 3: l3\r\n", "read 4: l4\r\n", "read 5: l5\r\n",
                                                   "read 6: l6\r\n", "disconnect"}));
}

TEST(AsyncSocketPlainTest, FailuresEndInTheirErrorOnce) {
  HttpServer server;
  server.route("GET", "/stall", [](const peers::Request&) { return Response::withFault(Response::Fault::Stall); });
  server.route("GET", "/head", [](const peers::Request&) {
    return Response::withFault(Response::Fault::CloseAfterHeader);
  });
  server.route("GET", "/reset", [](const peers::Request&) { return Response::withFault(Response::Fault::Reset); });
  server.route("GET", "/long", [](const peers::Request&) { return Response::rawBytes(std::string(64, 'a')); });
  server.route("GET", "/rest", [](const peers::Request&) { return Response::rawBytes("abc\r\ndef"); });
  // Gives the first case a port where the connect attempt never completes, so only the time-out
  // can end it.
  peers::BlackholeListener hole;
  ASSERT_TRUE(hole.ok());

  // Each row is one connection with its full expected log, which ends in exactly one disconnect
  // line. A maxLength of 0 is a filler in rows that do not pass it on.
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string path;  // empty: nothing is written or read
    std::size_t maxLength;
    std::vector<std::string> expected;
    std::string text;  // the error's description
  } cases[] = {
      {"connect time-out", "127.0.0.1", hole.port(), "", 0,
       {socketError(AsyncSocketError::ConnectTimeout)}, "Attempt to connect to host timed out"},
      {"refused", "127.0.0.1", peers::closedPort(), "", 0, {posixError(ECONNREFUSED)}, "Connection refused"},
      {"unknown name", "no..such.host", 80, "", 0,
       {socketError(AsyncSocketError::Other)}, "nodename nor servname provided, or not known"},
      {"read time-out", "127.0.0.1", server.port(), "/stall", 0,
       {"connect", "write 1", socketError(AsyncSocketError::ReadTimeout)}, "Read operation timed out"},
      // The header arrives, the body never: the close is reported after the buffered header was read.
      {"closed mid-answer", "127.0.0.1", server.port(), "/head", 0,
       {"connect", "write 1",
        "read 2: HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 36\r\n\r\n",
        socketError(AsyncSocketError::Closed)},
       "Socket closed by remote peer"},
      // Bytes that came with the close still reach the reads queued for them.
      {"close with buffered rest", "127.0.0.1", server.port(), "/rest", 0,
       {"connect", "write 1", "read 2: abc\r\n", "read 3: def", socketError(AsyncSocketError::Closed)},
       "Socket closed by remote peer"},
      {"terminator beyond the maximum", "127.0.0.1", server.port(), "/long", 16,
       {"connect", "write 1", socketError(AsyncSocketError::ReadMaxedOut)}, "Read operation reached set maximum length"},
      {"reset", "127.0.0.1", server.port(), "/reset", 0,
       {"connect", "write 1", posixError(ECONNRESET)}, "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    auto queue = platform::dispatch::makeSerialQueue("test.socket");
    auto sock = AsyncSocket::make(rec.delegate, queue);
    // The 0.3 second limit keeps the connect time-out row short; the reads and writes below carry
    // limits of their own.
    ASSERT_FALSE(sock->connect(c.host, c.port, 0.3)) << c.name;
    if (!c.path.empty()) {
      sock->write("GET " + c.path + " HTTP/1.1\r\n\r\n", 2, 1);
      if (c.path == "/rest") {
        // The answer is "abc", CR LF, "def". Read 2 takes 5 bytes and read 3 the remaining 3, so
        // read 4 finds an empty buffer and a closed peer, and only then is the close reported.
        sock->readToData("\r\n", 2, 2);
        sock->readToLength(3, 2, 3);
        sock->readToData("\r\n", 2, 4);
      } else if (c.path == "/long") {
        // The server sends 64 letters without a line end, so the terminator cannot appear within
        // the 16 bytes allowed and the read fails long before its 2 second limit.
        sock->readToData("\r\n", 2, 2, c.maxLength);
      } else {
        // The stalled server never answers, so 0.2 seconds makes this read expire first. The other
        // rows get 2 seconds, which lets the close or reset arrive before any time-out.
        sock->readToData("\r\n\r\n", c.path == "/stall" ? 0.2 : 2, 2);
        // Matches the Content-Length of 36 that the /head answer announces. The body never comes,
        // so this read is still pending when the peer closes.
        sock->readToLength(36, 2, 3);
      }
    }
    ASSERT_TRUE(rec.waitDisconnect()) << c.name;
    EXPECT_EQ(rec.lines(), c.expected) << c.name;
    ASSERT_TRUE(rec.error) << c.name;
    EXPECT_EQ(rec.error->description, c.text) << c.name;
    // The text is also stored in the error's info under this key, and both copies have to agree.
    EXPECT_EQ(platform::stringOf(platform::get(rec.error->info, "NSLocalizedDescription")), c.text) << c.name;
  }
  // Nothing more arrives later (each disconnect exactly once).
  EXPECT_FALSE(server.waitForRequests(6, 50ms));
}

TEST(AsyncSocketPlainTest, ReadsThatCannotFitTheReadAheadFailAtOnce) {
  HttpServer server;
  server.route("GET", "/stall", [](const peers::Request&) { return Response::withFault(Response::Fault::Stall); });
  // Twice the read-ahead limit and no terminator anywhere, so a search for one must run into the
  // limit.
  server.route("GET", "/flood", [](const peers::Request&) {
    return Response::rawBytes(std::string(2 * platform::net::kMaxReadAhead, 'a'));
  });
  // These reads have no time-out, so a socket that simply waited for more data would hang until
  // the test's own 3 second wait failed. A length one byte over the limit is refused even though
  // the stalled server sends nothing, and a caller's maximum of four times the limit does not
  // raise it.
  struct Case {
    const char* name;
    const char* path;
    std::function<void(AsyncSocket&)> read;
  } cases[] = {
      {"length above the read-ahead", "/stall",
       [](AsyncSocket& s) { s.readToLength(platform::net::kMaxReadAhead + 1, kNoTimeout, 2); }},
      {"terminator without maximum", "/flood", [](AsyncSocket& s) { s.readToData("\r\n\r\n", kNoTimeout, 2); }},
      {"maximum above the read-ahead", "/flood",
       [](AsyncSocket& s) { s.readToData("\r\n\r\n", kNoTimeout, 2, 4 * platform::net::kMaxReadAhead); }},
  };
  for (const auto& c : cases) {
    Recorder rec;
    auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::makeSerialQueue("test.socket"));
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2)) << c.name;
    sock->write(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n", 2, 1);
    c.read(*sock);
    ASSERT_TRUE(rec.waitDisconnect(3s)) << c.name;
    // The write is still reported before the disconnect, although the read behind it can never be
    // satisfied.
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "write 1", socketError(AsyncSocketError::ReadMaxedOut)}))
        << c.name;
  }
}

TEST(AsyncSocketPlainTest, BadArgumentsAnswerAtOnce) {
  Recorder rec;
  auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::globalQueue());
  EXPECT_EQ(sock->connect("", 80)->code, static_cast<int>(AsyncSocketError::BadParam));
  EXPECT_EQ(sock->connect("127.0.0.1", 0)->code, static_cast<int>(AsyncSocketError::BadParam));
  EXPECT_FALSE(sock->readToData("", 1, 0));
  EXPECT_FALSE(sock->readToData("\r\n\r\n", 1, 0, 2));
  EXPECT_FALSE(sock->readToLength(0, 1, 0));
  sock->disconnect();  // never connected: no event
  EXPECT_FALSE(rec.waitLines(1, 50ms));
  const auto again = sock->connect("127.0.0.1", 80);  // closed for good
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->code, static_cast<int>(AsyncSocketError::BadConfig));
}

// Letting the socket go ends its connection at once, also while a read waits; so does a disconnect before it.
TEST(AsyncSocketPlainTest, ReleaseEndsTheConnection) {
  HttpServer server;
  for (bool disconnectFirst : {false, true}) {
    SCOPED_TRACE(disconnectFirst ? "disconnected, then released" : "released");
    Recorder rec;
    auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::globalQueue());
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
    ASSERT_TRUE(rec.waitLines(1));
    sock->readToData("\r\n", kNoTimeout, 1);  // the server sends nothing unasked
    EXPECT_EQ(peers::establishedTo(server.port()), 1u);
    if (disconnectFirst) sock->disconnect();
    sock.reset();
    EXPECT_TRUE(platform::dispatch::runUntil([&] { return peers::establishedTo(server.port()) == 0; }, 2s));
  }
}

TEST(AsyncSocketPlainTest, ReleaseInsideAnEventEndsEverything) {
  HttpServer server;
  server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
  Recorder rec;
  auto queue = platform::dispatch::makeSerialQueue("test.socket");
  std::shared_ptr<AsyncSocket> sock = AsyncSocket::make(rec.delegate, queue);
  // Observes the socket without keeping it alive, so the test can tell whether anything else still
  // holds it after the owner lets go.
  std::weak_ptr<AsyncSocket> weak = sock;
  rec.onRead = [&](AsyncSocket&, long tag) { sock.reset(); };  // the owner lets go inside its event
  ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
  sock->write(kRequest, 2, 1);
  sock->readToData("\r\n", 2, 2);
  sock->readToData("\r\n", 2, 3);  // already buffered when the socket is released: never delivered
  // Three lines are connect, write 1 and read 2. Waiting for a disconnect would time out, because
  // a released socket reports none.
  ASSERT_TRUE(rec.waitLines(3));
  // The queue runs nothing more for the released socket.
  platform::dispatch::Semaphore done;
  // The queue is serial, so this block runs after everything queued before it. Once it has
  // signalled, an event for read 3 would already be in the log.
  queue->async([&] { done.signal(); });
  ASSERT_TRUE(done.wait(platform::dispatch::seconds(2)));
  EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "write 1", "read 2: HTTP/1.1 200 OK\r\n"}));
  // Neither pending reads nor blocks on the queue may keep a reference, or the connection would
  // outlive its owner.
  EXPECT_TRUE(weak.expired());
}

TEST(AsyncSocketPlainTest, DelegateGoneOrDetachedGetsNothing) {
  HttpServer server;
  server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
  auto queue = platform::dispatch::makeSerialQueue("test.socket");
  Recorder kept;
  auto sock = AsyncSocket::make(kept.delegate, queue);
  // Detaches from inside the connect event. Recorder logs before it calls the hook, so that one
  // line is kept.
  kept.onConnect = [](AsyncSocket& s) { s.setDelegate({}); };
  ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
  sock->write(kRequest, 2, 1);
  // The request still reaches the server: losing the delegate silences the events but does not
  // stop queued work.
  ASSERT_TRUE(server.waitForRequests(1, 2s));
  ASSERT_TRUE(kept.waitLines(1));
  sock->disconnect();
  platform::dispatch::Semaphore done;
  // As no disconnect event can be waited for, a block on the serial queue shows that the
  // disconnect's work queued before it has run.
  queue->async([&] { done.signal(); });
  ASSERT_TRUE(done.wait(platform::dispatch::seconds(2)));
  EXPECT_EQ(kept.lines(), std::vector<std::string>{"connect"});
}

TEST(AsyncSocketPlainTest, BindingFollowsTheInterfaceIndex) {
  HttpServer server;
  server.route("GET", "/x", [](const peers::Request&) { return Response::text(200, "hello world"); });
  struct Case {
    unsigned index;
    bool connects;
  } cases[] = {{if_nametoindex("lo"), true}, {99999, false}};
  for (const auto& c : cases) {
    Recorder rec;
    rec.onConnect = [](AsyncSocket& s) { s.disconnect(); };
    auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::globalQueue(), c.index);
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), 2));
    ASSERT_TRUE(rec.waitDisconnect());
    // Only a permission error skips the test, and only in the row expected to connect; any other
    // failure there still counts.
    if (c.connects && rec.error && rec.error->code == EPERM) GTEST_SKIP() << "binding needs CAP_NET_RAW";
    if (c.connects) {
      EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "disconnect"}));
    } else {
      // The binding fails closed: no connection through any other interface.
      ASSERT_TRUE(rec.error);
      EXPECT_EQ(rec.error->domain, platform::kPOSIXErrorDomain);
      EXPECT_TRUE(rec.error->code == ENXIO || rec.error->code == ENODEV) << rec.error->code;
      // The one connection seen is that of the loopback row. A second within 20 ms would mean the
      // socket had connected without its binding.
      EXPECT_TRUE(server.waitForConnections(1));
      EXPECT_FALSE(server.waitForConnections(2, 20ms));
    }
  }
}

// A time-out too large for the clock's nanoseconds (1e10 s and more, or infinity) is a very long one: the
// connect, the write and the reads go on as with no time-out instead of failing at once.
TEST(AsyncSocketPlainTest, HugeTimeOutsDoNotFireAtOnce) {
  for (double huge : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(huge);
    HttpServer server;
    server.route("GET", "/x", [](const peers::Request&) {
      auto r = Response::text(200, "hello world");
      r.delay = 200ms;  // the read waits with its time-out running
      return r;
    });
    Recorder rec;
    rec.onRead = [](AsyncSocket& s, long) { s.disconnect(); };
    auto sock = AsyncSocket::make(rec.delegate, platform::dispatch::makeSerialQueue("test.socket.huge"));
    ASSERT_FALSE(sock->connect("127.0.0.1", server.port(), huge));
    sock->write(kRequest, huge, 1);
    sock->readToData("\r\n\r\n", huge, 2);
    ASSERT_TRUE(rec.waitDisconnect());
    EXPECT_EQ(rec.lines(), (std::vector<std::string>{"connect", "write 1", "read 2: " + kHeader, "disconnect"}));
  }
}
