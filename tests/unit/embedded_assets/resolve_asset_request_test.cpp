// How a web-view request is resolved to a file, on the built-in table and on tables made of its
// real streams with some of them damaged.
#include <gtest/gtest.h>

#include <string>

#include "config/assets/embedded_assets.hpp"
#include "test_support.hpp"

namespace zelvo::config {
namespace {

using test::as_text;
using test::built_in_file_ending_with;

constexpr std::string_view kOrigin = "zelvo://localhost";

std::string url(std::string_view path) {
  return std::string(kOrigin) + std::string(path);
}

std::vector<std::uint8_t> unpacked(std::string_view path) {
  return EmbeddedAssets::built_in().get(path).value();
}

std::span<const std::uint8_t> stored_page() {
  return built_in_file_ending_with("/index.html")->stored;
}
std::span<const std::uint8_t> stored_style() {
  return built_in_file_ending_with(".css")->stored;
}

TEST(ResolveAssetRequest, BuiltInTable) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  const std::string script(built_in_file_ending_with(".js")->path);
  const std::string style(built_in_file_ending_with(".css")->path);
  const std::string script_in_folder = script.substr(std::string_view("/assets/").size());

  struct Case {
    std::string url;
    std::string served;  // path whose bytes are expected
    std::string type;
  };
  const Case cases[] = {
      {std::string(kOrigin), "/index.html", "text/html"},
      {url("/"), "/index.html", "text/html"},
      {url("/index.html"), "/index.html", "text/html"},
      {url("/index"), "/index.html", "text/html"},  // through the ".html" candidate
      {url("/no/such/page"), "/index.html", "text/html"},
      {url(script), script, "text/javascript"},
      {url(style), style, "text/css"},
      {url("/assets%2F" + script_in_folder), script, "text/javascript"},
      {url("%2Fassets%2f" + script_in_folder), script, "text/javascript"},
      {url("//assets/" + script_in_folder), script, "text/javascript"},  // one "/" is removed
      {url(script + "?v=2"), script, "text/javascript"},
      {url(script + "#top"), script, "text/javascript"},
      {url(style + "?a=1#b?c"), style, "text/css"},
      {url("/index.html?x#y"), "/index.html", "text/html"},
      {url("?/assets/" + script_in_folder), "/index.html", "text/html"},  // query, not path
      // A missing script is answered with the page, typed as what it is.
      {url("/missing.js"), "/index.html", "text/html"},
      {url("/assets/missing.css"), "/index.html", "text/html"},
      // Not this origin, or nothing after it: the page.
      {"https://elsewhere.example" + script, "/index.html", "text/html"},
      {std::string(kOrigin.substr(0, 8)), "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetAnswer answer = resolve_asset_request(assets, c.url, kOrigin);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_TRUE(answer.body == unpacked(c.served)) << as_text(answer.body).substr(0, 80);
  }
}

TEST(ResolveAssetRequest, CandidatesInOrderAndDamagedEntriesFallThrough) {
  const auto page = stored_page();
  const auto style = stored_style();
  const auto truncated = page.first(page.size() - 1);
  const std::vector<std::uint8_t> garbage(64, 0xFF);

  // "/guide": the exact match wins over "/guide.html". "/broken" does not decode, so
  // "/broken.html" is next. For "/bad" every candidate but the page is damaged.
  const EmbeddedFile files[] = {
      {"/index.html", page},   {"/guide", style},
      {"/guide.html", page},   {"/broken", truncated},
      {"/broken.html", style}, {"/docs/index.html", style},
      {"/bad", garbage},       {"/bad/index.html", truncated},
  };
  const EmbeddedAssets assets(files);
  const auto page_bytes = unpacked("/index.html");
  const auto style_bytes = unpacked(built_in_file_ending_with(".css")->path);

  struct Case {
    std::string_view path;
    const std::vector<std::uint8_t>& body;
  };
  const Case cases[] = {
      {"/guide", style_bytes},
      {"/broken", style_bytes},
      {"/docs", style_bytes},
      {"/bad", page_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetAnswer answer = resolve_asset_request(assets, url(c.path), kOrigin);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == c.body);
    // Typed by the file served: none of these ends in ".js" or ".css".
    EXPECT_EQ(answer.content_type, "text/html");
  }
}

TEST(ResolveAssetRequest, PageThatCannotBeServedGives500) {
  const auto page = stored_page();
  const std::vector<std::uint8_t> page_with_trailing_byte = [&] {
    std::vector<std::uint8_t> bytes(page.begin(), page.end());
    bytes.push_back(0);
    return bytes;
  }();

  const EmbeddedFile truncated[] = {{"/index.html", page.first(page.size() / 2)}};
  const EmbeddedFile trailing[] = {{"/index.html", page_with_trailing_byte}};
  const EmbeddedFile empty_stream[] = {{"/index.html", {}}};
  const EmbeddedFile no_page[] = {{"/other.html", page}};
  for (const std::span<const EmbeddedFile> files :
       {std::span<const EmbeddedFile>(truncated), std::span<const EmbeddedFile>(trailing),
        std::span<const EmbeddedFile>(empty_stream), std::span<const EmbeddedFile>(no_page)}) {
    const EmbeddedAssets assets(files);
    for (const std::string& request : {url("/"), url("/index.html"), url("/x.js")}) {
      SCOPED_TRACE(request);
      const AssetAnswer answer = resolve_asset_request(assets, request, kOrigin);
      EXPECT_EQ(answer.status, 500);
      EXPECT_EQ(answer.content_type.substr(0, 10), "text/plain");
      EXPECT_FALSE(answer.body.empty());
    }
  }
}

TEST(ResolveAssetRequest, PercentDecodingAndInvalidUtf8) {
  const auto page = stored_page();
  const auto style = stored_style();
  const EmbeddedFile files[] = {
      {"/index.html", page},
      {"/café", style},
      {"/a b", style},
      {"/x\xEF\xBF\xBDy", style},                         // one bad byte
      {"/t\xEF\xBF\xBDz", style},                         // truncated three-byte sequence
      {"/s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", style},  // a surrogate: three bad bytes
      {"/%zz%4", style},                                  // not escapes: kept as written
      {"/q?", style},                                     // reachable only as %3F
  };
  const EmbeddedAssets assets(files);
  const auto style_bytes = unpacked(built_in_file_ending_with(".css")->path);

  for (const std::string_view path : {"/caf%C3%A9", "/caf%c3%a9", "/a%20b", "/x%FFy", "/t%E2%82z",
                                      "/s%ED%A0%80", "/%zz%4", "/q%3F"}) {
    SCOPED_TRACE(path);
    const AssetAnswer answer = resolve_asset_request(assets, url(path), kOrigin);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == style_bytes);
  }
  // A literal "?" cuts the path before decoding, so "/q?" itself is not found.
  EXPECT_TRUE(resolve_asset_request(assets, url("/q?"), kOrigin).body == unpacked("/index.html"));
}

TEST(EmbeddedAssetsGet, RefusesUnknownPathsAndStreamsThatDoNotDecodeToTheEnd) {
  const auto page = stored_page();
  const EmbeddedFile files[] = {
      {"/index.html", page},
      {"/empty", {}},
      {"/one-byte", page.first(1)},
      {"/short", page.first(page.size() - 1)},
  };
  const EmbeddedAssets assets(files);
  EXPECT_EQ(as_text(assets.get("/index.html").value()), as_text(unpacked("/index.html")));
  for (const std::string_view path :
       {"/empty", "/one-byte", "/short", "/missing", "index.html", "/INDEX.HTML", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(assets.get(path).has_value());
  }
}

TEST(EmbeddedAssetsGet, LargeStreamsCutAnywhereAreRefused) {
  // The script spans many input and output pieces; a cut at or near a piece boundary must still
  // be seen as a stream that never completed.
  const auto script = built_in_file_ending_with(".js")->stored;
  ASSERT_GT(script.size(), 3 * 4096u);
  for (const std::size_t cut : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                                std::size_t{8192}, script.size() - 1}) {
    SCOPED_TRACE(cut);
    const EmbeddedFile files[] = {{"/script.js", script.first(cut)}};
    EXPECT_FALSE(EmbeddedAssets(files).get("/script.js").has_value());
  }
}

}  // namespace
}  // namespace zelvo::config
