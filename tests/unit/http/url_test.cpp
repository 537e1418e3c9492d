#include "platform/url.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

struct Parsed {
  const char* text;
  std::string scheme;
  std::string host;
  int port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(Url, KeepsComponentsAsWritten) {
  const std::vector<Parsed> cases = {
      {"https://zelvo-bot.example", "https", "zelvo-bot.example", -1, "", std::nullopt,
       std::nullopt},
      {"HTTPS://Zelvo-Bot.Example:8443/api/v2?x=%41#frag", "https", "Zelvo-Bot.Example", 8443,
       "/api/v2", "x=%41", "frag"},
      {"https://example.com/a%2Fb/%7e?%2B=%2b", "https", "example.com", -1, "/a%2Fb/%7e", "%2B=%2b",
       std::nullopt},
      {"vexa-quorvane://auth/callback?request=r&state=s&code=c", "vexa-quorvane", "auth", -1,
       "/callback", "request=r&state=s&code=c", std::nullopt},
      // The host of this scheme is neither lowercased nor unescaped.
      {"Vexa-Quorvane://AUTH/callback", "vexa-quorvane", "AUTH", -1, "/callback", std::nullopt,
       std::nullopt},
      {"vexa-quorvane://a%75th/callback", "vexa-quorvane", "a%75th", -1, "/callback", std::nullopt,
       std::nullopt},
      {"vexa-quorvane://user:secret@auth:99/callback", "vexa-quorvane", "auth", 99, "/callback",
       std::nullopt, std::nullopt},
      {"vexa-quorvane://auth/callback?", "vexa-quorvane", "auth", -1, "/callback", "",
       std::nullopt},
      {"vexa-quorvane://auth/callback?a=1#", "vexa-quorvane", "auth", -1, "/callback", "a=1", ""},
      {"vexa-quorvane://auth/callback/", "vexa-quorvane", "auth", -1, "/callback/", std::nullopt,
       std::nullopt},
      {"vexa-quorvane:auth/callback", "vexa-quorvane", "", -1, "auth/callback", std::nullopt,
       std::nullopt},
      {"https://[::1]:8443/x?y#z", "https", "::1", 8443, "/x", "y", "z"},
      {"https://127.0.0.1:0080/", "https", "127.0.0.1", 80, "/", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", "mailto", "", -1, "someone@example.com", std::nullopt,
       std::nullopt},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->to_string(), c.text);
  }
}

TEST(Url, BareHashIsAnEmptyFragmentNotNone) {
  const auto without = Url::parse("vexa-quorvane://auth/callback?code=1");
  const auto bare = Url::parse("vexa-quorvane://auth/callback?code=1#");
  ASSERT_TRUE(without && bare);
  EXPECT_EQ(without->fragment(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(bare->query(), without->query());
}

TEST(Url, RefusesWhatIsNotAPlainAbsoluteUrl) {
  const std::vector<std::string> refused = {
      "",
      "relative/path",
      "/absolute/path",
      "//host/path",
      "?query",
      " https://example.com/",
      "https://example.com/ ",
      "https://example.com/a b",
      "https://example.com/\n",
      "https://example.com/\t",
      std::string("https://example.com/\0", 21),
      "https://example.com/\x7F",
      "https://example.com/caf\xC3\xA9",
      "https://evil.example\\@good.example/",
      "https://a@b@good.example/",
      "https:///no-host",
      "https://",
      "https://exa%41mple.com/",
      "https://example.com/%zz",
      "https://example.com/?q=%",
      "https://example.com:99999/",
      "https://[::1/",
      "1https://example.com/",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text).has_value());
  }
}

TEST(Url, ResolvesReferencesPerRfc3986) {
  const auto base = Url::parse("https://zelvo-bot.example/some/base?x=1#top");
  ASSERT_TRUE(base);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/api/desktop/v2/chat/history?limit=50",
       "https://zelvo-bot.example/api/desktop/v2/chat/history?limit=50"},
      {"/api/desktop/v2/token/refresh", "https://zelvo-bot.example/api/desktop/v2/token/refresh"},
      {"other", "https://zelvo-bot.example/some/other"},
      {"../up", "https://zelvo-bot.example/up"},
      {"?y=2", "https://zelvo-bot.example/some/base?y=2"},
      {"", "https://zelvo-bot.example/some/base?x=1"},
      {"#next", "https://zelvo-bot.example/some/base?x=1#next"},
      {"//elsewhere.example/x", "https://elsewhere.example/x"},
      {"HTTP://Other.example/", "http://Other.example/"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->to_string(), expected);
  }
  EXPECT_FALSE(base->resolve("/a b").has_value());
  EXPECT_FALSE(base->resolve("/a\r\nb").has_value());
  EXPECT_FALSE(base->resolve("http://[::1").has_value());
}

// RFC 3986, section 5.4: the normal and abnormal examples whose results are URLs this reader
// accepts (the strict parser's "http:g" has no host, so it is refused).
TEST(Url, ResolvesTheExamplesOfRfc3986) {
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->to_string(), expected);
  }
  EXPECT_FALSE(base->resolve("http:g").has_value());
}

// Resolution keeps every escape as written, unreserved characters included: the resolved text
// is what the browser opens.
TEST(Url, ResolutionKeepsEscapesAsWritten) {
  const auto base = Url::parse("https://svc.example/a%7Eb/c?x=%41");
  ASSERT_TRUE(base);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/autorizar-vexa?request=r&delivery=%70oll",
       "https://svc.example/autorizar-vexa?request=r&delivery=%70oll"},
      {"%64ir/%2E%2E/x", "https://svc.example/a%7Eb/%64ir/%2E%2E/x"},
      {"?q=%7e%2d%5F%2E", "https://svc.example/a%7Eb/c?q=%7e%2d%5F%2E"},
      {"", "https://svc.example/a%7Eb/c?x=%41"},
      {"#%66rag", "https://svc.example/a%7Eb/c?x=%41#%66rag"},
      {"HTTPS://svc.example/%41", "https://svc.example/%41"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->to_string(), expected);
  }
  const auto escaped = base->resolve("/autorizar-vexa?delivery=%70oll");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->query(), "delivery=%70oll");
  EXPECT_THAT(form_pairs(*escaped->query()), ElementsAre(Pair("delivery", "poll")));
}

// The standard text: scheme lowercased, dot segments gone, everything else (escapes of
// unreserved characters, the query, the fragment, the host's case) as written.
TEST(Url, SerializationRemovesDotSegmentsAndKeepsTheRest) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"vexa-quorvane://auth/./callback?request=a%2Db&state=%41",
       "vexa-quorvane://auth/callback?request=a%2Db&state=%41"},
      {"VEXA-QUORVANE://AUTH/a/b/../../callback", "vexa-quorvane://AUTH/callback"},
      {"https://svc.example/a/./b/../c?q=%7e/./x#f/../g",
       "https://svc.example/a/c?q=%7e/./x#f/../g"},
      {"https://svc.example/%2E/x/%2e%2E/y", "https://svc.example/%2E/x/%2e%2E/y"},
      {"https://svc.example/..", "https://svc.example/"},
      {"https://svc.example/a/.", "https://svc.example/a/"},
      {"https://svc.example", "https://svc.example"},
      {"https://svc.example?#", "https://svc.example?#"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      // Without an authority a path that would start with "//" keeps a "/." before it.
      {"vexa-quorvane:/.//auth/callback", "vexa-quorvane:/.//auth/callback"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto url = Url::parse(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialization(), expected);
    const auto again = Url::parse(url->serialization());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->host(), url->host());
    EXPECT_EQ(again->serialization(), expected);
  }
}

// Reading a URL's scheme leaves nothing behind: GLib's g_uri_peek_scheme would intern every
// distinct scheme (as a quark) for the life of the process.
TEST(Url, SchemesAreNotKeptForTheLifeOfTheProcess) {
  std::vector<std::string> schemes;
  for (int i = 0; i < 2000; ++i) {
    schemes.push_back("zq-" + std::to_string(i) + ".x");
    const std::string scheme = schemes.back();
    const auto opaque = Url::parse(scheme + ":something");
    const auto with_host = Url::parse("ZQ-" + std::to_string(i) + ".X://host/path");
    ASSERT_TRUE(opaque && with_host) << scheme;
    EXPECT_EQ(opaque->scheme(), scheme);
    EXPECT_EQ(with_host->scheme(), scheme);
    ASSERT_TRUE(opaque->resolve("other"));
  }
  for (const std::string& scheme : schemes) {
    EXPECT_EQ(g_quark_try_string(scheme.c_str()), 0u) << scheme;
  }
}

TEST(Url, ResolvedPathKeepsOnlyTheBaseOrigin) {
  const auto base = Url::parse("https://zelvo-bot.example:8443/tenant/app/?session=1");
  ASSERT_TRUE(base);
  const auto endpoint = base->resolve("/api/desktop/v2/activity/inbox");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->path(), "/api/desktop/v2/activity/inbox");
  EXPECT_EQ(endpoint->query(), std::nullopt);
  EXPECT_TRUE(endpoint->same_origin(*base));
  const auto escaped = base->resolve("//other.example/api");
  ASSERT_TRUE(escaped);
  EXPECT_FALSE(escaped->same_origin(*base));
}

TEST(Url, SameOriginComparesSchemeHostAndEffectivePort) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"https://a.example", "https://a.example/x?y#z", true},
      {"https://a.example", "https://A.EXAMPLE:443/", true},
      {"https://user:pw@a.example/", "https://a.example/", true},
      {"https://a.example", "https://a.example:8443", false},
      {"https://a.example:8443", "https://a.example:8443/p", true},
      {"https://a.example", "http://a.example", false},
      {"http://a.example:80/", "http://a.example", true},
      {"http://a.example:443/", "https://a.example", false},
      {"https://a.example", "https://b.example", false},
      {"https://a.example", "https://a.example.", false},
      // Opaque origins are the same as no other.
      {"vexa-quorvane://auth/callback", "vexa-quorvane://auth/callback", false},
      {"mailto:a@example.com", "mailto:a@example.com", false},
  };
  for (const auto& [a, b, same] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    const auto first = Url::parse(a);
    const auto second = Url::parse(b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->same_origin(*second), same);
    EXPECT_EQ(second->same_origin(*first), same);
  }
}

TEST(Url, CopiesAndMovedFromValuesStayUsable) {
  auto url = Url::parse("https://a.example/p?q");
  ASSERT_TRUE(url);
  Url copy = *url;
  Url moved = std::move(*url);
  EXPECT_EQ(copy.to_string(), "https://a.example/p?q");
  EXPECT_EQ(moved.to_string(), "https://a.example/p?q");
  EXPECT_EQ(url->path(), "/p");  // NOLINT(bugprone-use-after-move): documented to stay valid
}

TEST(FormPairs, DecodesInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"code=3&state=2&request=1", {{"code", "3"}, {"state", "2"}, {"request", "1"}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
      {"flag", {{"flag", ""}}},
      {"a=", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"=", {{"", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"q=hello+world%21", {{"q", "hello world!"}}},
      {"k%2Bey=%2b+%26%3D", {{"k+ey", "+ &="}}},
      {"a%3Db=c", {{"a=b", "c"}}},
      {"x=%C3%A9t%C3%A9", {{"x", "\xC3\xA9t\xC3\xA9"}}},
      {"x=caf\xC3\xA9", {{"x", "caf\xC3\xA9"}}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(form_pairs(query), expected);
  }
}

// A "%" without two hexadecimal digits after it is kept as written, as browsers do.
TEST(FormPairs, KeepsInvalidEscapesAsWritten) {
  EXPECT_THAT(form_pairs("x=%zz&y=%4&z=%&w=100%"),
              ElementsAre(Pair("x", "%zz"), Pair("y", "%4"), Pair("z", "%"), Pair("w", "100%")));
  EXPECT_THAT(form_pairs("%=%%41"), ElementsAre(Pair("%", "%A")));
}

TEST(FormPairs, ReplacesIllFormedUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"x=%FF", replacement},
      {"x=%C3", replacement},
      {"x=%E2%82", replacement},                                 // truncated: one replacement
      {"x=%E2%82%41", replacement + "A"},                        // cut short by an ASCII byte
      {"x=%ED%A0%80", replacement + replacement + replacement},  // a surrogate
      {"x=%C0%AF", replacement + replacement},                   // an overlong form
      {"x=%F4%90%80%80", replacement + replacement + replacement + replacement},
      {"x=%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [query, value] : cases) {
    SCOPED_TRACE(query);
    EXPECT_THAT(form_pairs(query), ElementsAre(Pair("x", value)));
  }
  EXPECT_THAT(form_pairs("%FF=1"), ElementsAre(Pair(replacement, "1")));
  EXPECT_THAT(form_pairs("&"), IsEmpty());
}

}  // namespace
}  // namespace zelvo::platform
