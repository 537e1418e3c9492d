// The page protocol's resolver, over a small table made at start-up (a page, a script, a
// stylesheet, an image, a folder page, a non-ASCII name and a damaged stream). Every request is
// answered with one of the files whole; a path reads the same with every byte percent-encoded.
#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/built_in_tables.hpp"
#include "config/assets/embedded_assets.hpp"
#include "fuzz_support.hpp"

namespace {

using zelvo::config::AssetAnswer;
using zelvo::config::EmbeddedAssets;
using zelvo::config::EmbeddedFile;
using zelvo::fuzz::expect;
using zelvo::fuzz::percent_encoded;

constexpr std::string_view kOrigin = "zelvo://localhost";

struct Source {
  std::string_view path;
  std::string_view content;
};
const Source kSources[] = {
    {"/index.html", "<!doctype html><html lang=\"pt-BR\"><body><div id=\"root\"></div></body>"},
    {"/assets/app.js", "console.log('app');"},
    {"/assets/style.css", "body { margin: 0 }"},
    {"/assets/pic.png", std::string_view("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
    {"/docs/index.html", "<p>docs</p>"},
    {"/caf\xC3\xA9.html", "<p>caf\xC3\xA9</p>"},
    {"/broken.js", "this stream is cut short"},
};

std::vector<std::vector<std::uint8_t>> g_streams;
std::vector<EmbeddedFile> g_files;

std::vector<std::uint8_t> compressed(std::string_view content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  std::size_t size = out.size();
  expect(
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                            &size, out.data()) == BROTLI_TRUE,
      "the table compresses");
  out.resize(size);
  return out;
}

std::string_view body_text(const AssetAnswer& answer) {
  return {reinterpret_cast<const char*>(answer.body.data()), answer.body.size()};
}

bool is_source(const AssetAnswer& answer) {
  return std::ranges::any_of(kSources, [&](const Source& source) {
    return source.path != "/broken.js" && body_text(answer) == source.content;
  });
}

bool same(const AssetAnswer& a, const AssetAnswer& b) {
  return a.status == b.status && a.content_type == b.content_type && a.body == b.body;
}

}  // namespace

// The table the resolver's library would otherwise take from the front-end build.
std::span<const EmbeddedFile> zelvo::config::detail::built_in_files() {
  return g_files;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const Source& source : kSources) {
    g_streams.push_back(compressed(source.content));
    if (source.path == "/broken.js") g_streams.back().pop_back();
  }
  for (std::size_t i = 0; i < std::size(kSources); ++i)
    g_files.push_back({kSources[i].path, g_streams[i]});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zelvo::fuzz::text_of(data, size);
  const EmbeddedAssets assets = EmbeddedAssets::built_in();

  const AssetAnswer answer = resolve_asset_request(assets, input, kOrigin);
  expect(answer.status == 200 && is_source(answer), "every request gets one whole file");
  const bool png = answer.body.size() >= 8 && answer.body[1] == 'P';
  expect(png ? answer.content_type == "image/png"
             : (answer.content_type == "text/html" || answer.content_type == "text/javascript" ||
                answer.content_type == "text/css"),
         "a known content type");

  // As a path under the origin: with every byte escaped it must read the same.
  if (input.find_first_of("?#%") == std::string_view::npos) {
    const std::string origin(kOrigin);
    const AssetAnswer plain = resolve_asset_request(assets, origin + std::string(input), kOrigin);
    const AssetAnswer escaped =
        resolve_asset_request(assets, origin + percent_encoded(input), kOrigin);
    expect(same(plain, escaped), "percent-encoding a path changes nothing");
    for (const Source& source : kSources) {
      if (input == source.path && source.path != "/broken.js") {
        expect(body_text(plain) == source.content, "a file's own path serves it");
      }
    }
  }
  return 0;
}
