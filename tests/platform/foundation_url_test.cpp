#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/foundation/url.h"

namespace platform {
namespace {

TEST(URLTest, ParsesParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"https://gw.example.com/api/login?a=1&b=2#top", "https", "gw.example.com", std::nullopt, "/api/login",
       "a=1&b=2", "top"},
      {"HTTP://Host.Example:8080", "http", "Host.Example", 8080, "", std::nullopt, std::nullopt},
      {"http://[2409:8a00::1]:443/p", "http", "2409:8a00::1", 443, "/p", std::nullopt, std::nullopt},
      {"https://[::1]/", "https", "::1", std::nullopt, "/", std::nullopt, std::nullopt},
      {"https://h/a%20b/%E4%B8%AD?q=%2F", "https", "h", std::nullopt, "/a%20b/%E4%B8%AD", "q=%2F", std::nullopt},
      {"http://h:/x?", "http", "h", std::nullopt, "/x", "", std::nullopt},
      {"about:blank", "about", "", std::nullopt, "blank", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
  auto v6 = URL::parse("http://user:pw@[2409:8a00::1]:8443/a?b#c");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->user, "user");
  EXPECT_EQ(v6->password, "pw");
  // The host is stored without its brackets, so they have to be put back here; otherwise the
  // colons of the address would run into the one before the port.
  EXPECT_EQ(v6->absoluteString(), "http://user:pw@[2409:8a00::1]:8443/a?b#c");
  // The target of a request leaves out user, host and fragment. An empty path becomes "/", as the
  // next check shows.
  EXPECT_EQ(v6->requestTarget(), "/a?b");
  EXPECT_EQ(URL::parse("https://h")->requestTarget(), "/");
  // With no port in the text, the scheme decides: 443 for https.
  EXPECT_EQ(URL::parse("https://h")->effectivePort(), 443);
}

TEST(URLTest, RefusesMalformedText) {
  // Spaces, line breaks, raw non-ASCII bytes and incomplete escapes are refused, not repaired. A
  // line break that got through could end a request line early and start a header.
  for (const char* text : {"", "no-scheme", "://h", "1http://h", "ht tp://h", "http://h/a b", "http://h/\r\nX: y",
                           "http://h/%zz", "http://h/%4", "http://[::1/", "http://[zz::1]/", "http://[::1]x/",
                           "http://h:99999/", "http://h:8a/", "http:///path", "http://h/<script>",
                           "http://h/\xe4\xb8\xad", "http://h/#a#b", "http://h/[x]"}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URLTest, ResolvesReferences) {
  auto base = URL::parse("https://gw.example.com:8443/a/b/c?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"http://other/z", "http://other/z"},
      {"//cdn.example/y", "https://cdn.example/y"},
      {"/root?q=2", "https://gw.example.com:8443/root?q=2"},
      {"d", "https://gw.example.com:8443/a/b/d"},
      {"../d", "https://gw.example.com:8443/a/d"},
      {"../../../../d", "https://gw.example.com:8443/d"},
      {"?y=2", "https://gw.example.com:8443/a/b/c?y=2"},
      {"#f", "https://gw.example.com:8443/a/b/c?x=1#f"},
      {"", "https://gw.example.com:8443/a/b/c?x=1"},
  };
  for (const auto& c : cases) {
    // A relative path replaces what follows the last slash of the base, so "d" turns /a/b/c into
    // /a/b/d. Surplus ".." steps stop at the root. The base's query survives only when the
    // reference is empty or just a fragment.
    auto r = base->resolve(c.reference);
    ASSERT_TRUE(r) << c.reference;
    EXPECT_EQ(r->absoluteString(), c.expected) << c.reference;
  }
  EXPECT_FALSE(base->resolve("/a\r\nHost: evil"));
}

// A reference of a million segments resolves, its dot segments removed, in a time linear in its length (the
// segments used to be erased from the front of the remaining path one at a time).
TEST(URLTest, DotSegmentsAreRemovedInTimeLinearInThePath) {
  auto base = URL::parse("https://gw.example/a/b");
  ASSERT_TRUE(base);
  std::string segments, expected;
  for (int i = 0; i < 1000000; ++i) {
    segments += i % 3 == 2 ? "/./.." : "/s";
    if (i % 3 == 0) expected += "/s";
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto url = base->resolve(segments + "/end");
  ASSERT_TRUE(url);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(url->path == expected + "/end") << url->path.size() << " bytes, not " << expected.size() + 4;
}

bool sameComponents(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
         a.hasAuthority == b.hasAuthority;
}

// What absoluteString writes reads back as the same URL, also where a path that starts with "//" has no
// authority before it (it must not turn into one).
TEST(URLTest, AbsoluteStringReadsBackTheSame) {
  struct Case {
    const char* base;
    const char* reference;  // nullptr: the base itself
    const char* written;
  } cases[] = {
      {"https://gw.example:8443/a/b?x=1#f", nullptr, "https://gw.example:8443/a/b?x=1#f"},
      {"http://u:p@[fe80::1%25en0]:1/a", nullptr, "http://u:p@[fe80::1%25en0]:1/a"},
      {"file:///etc/x", nullptr, "file:///etc/x"},
      {"mailto:a@b", nullptr, "mailto:a@b"},
      {"https://gw.example/a", "https:/..//evil.example/x", "https:/.//evil.example/x"},
      {"https:/a/b", "..//evil.example/x", "https:/.//evil.example/x"},
      {"x:/.//p", nullptr, "x:/.//p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + (c.reference ? c.reference : "(none)"));
    auto base = URL::parse(c.base);
    ASSERT_TRUE(base);
    auto url = c.reference ? base->resolve(c.reference) : base;
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), c.written);
    auto back = URL::parse(url->absoluteString());
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameComponents(*url, *back)) << back->host << " " << back->path;
    EXPECT_TRUE(back->host.empty() || back->hasAuthority);
  }
  EXPECT_EQ(URL::parse("https:/.//evil.example/x")->path, "//evil.example/x");
  EXPECT_FALSE(URL::parse("https:/.//evil.example/x")->hasAuthority);
}

TEST(URLTest, PercentEncodingSets) {
  // The space and all ASCII punctuation, so a change in the treatment of any one of them shows in
  // the result.
  const std::string all = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  // The percent sign is escaped too, so encoding text twice changes it again: "%20" would become
  // "%2520".
  EXPECT_EQ(url::encodeQueryAllowed(all), "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~");
  // Escaping works on UTF-8 bytes, so this one character gives three escapes.
  EXPECT_EQ(url::encodeQueryAllowed("中"), "%E4%B8%AD");
  // The legacy escaping leaves ? & = / alone.
  EXPECT_EQ(url::escapeLegacy("https://h/p?a=1 2&b=中#x%"), "https://h/p?a=1%202&b=%E4%B8%AD%23x%25");
  // Exactly the thirteen characters, nothing else (/ = & % : stay).
  const std::string thirteen = "#<>[]\\^`{}|\"+";
  EXPECT_EQ(url::encodeCharacters("a=#<>[]\\^`{}|\"+/&%: ", thirteen),
            "a=%23%3C%3E%5B%5D%5C%5E%60%7B%7D%7C%22%2B/&%: ");
  EXPECT_EQ(url::encodeExcept("a-b c", "-"), "a-b%20c");
}

TEST(URLTest, Decoding) {
  // A plus sign stays a plus sign and isn't read as a space. Hex digits may be in lower case.
  EXPECT_EQ(url::decode("a%20b%2Fc+d%e4%b8%ad"), "a b/c+d中");
  for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_FALSE(url::decode(bad)) << bad;
}

}  // namespace
}  // namespace platform
