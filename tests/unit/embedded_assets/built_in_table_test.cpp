// The table compiled into the program against the front-end build of this same build tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <regex>

#include "config/assets/embedded_assets.hpp"
#include "test_support.hpp"

namespace zelvo::config {
namespace {

namespace fs = std::filesystem;
using test::as_text;
using test::read_file;

const fs::path kDistDir = ZELVO_TEST_FRONTEND_DIST_DIR;

std::map<std::string, std::vector<std::uint8_t>> build_output() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(kDistDir)) {
    if (!entry.is_regular_file()) continue;
    files["/" + entry.path().lexically_relative(kDistDir).generic_string()] =
        read_file(entry.path());
  }
  return files;
}

std::string find_path(const std::regex& pattern) {
  std::string found;
  for (const EmbeddedFile& file : EmbeddedAssets::built_in().iter()) {
    if (std::regex_match(std::string(file.path), pattern)) {
      EXPECT_TRUE(found.empty()) << "two entries match: " << found << " and " << file.path;
      found = file.path;
    }
  }
  return found;
}

TEST(BuiltInTable, EveryFileRoundTripsAgainstTheBuildOutput) {
  const auto expected = build_output();
  ASSERT_FALSE(expected.empty()) << kDistDir;
  const EmbeddedAssets assets = EmbeddedAssets::built_in();

  std::vector<std::string> table_paths;
  for (const EmbeddedFile& file : assets.iter())
    table_paths.emplace_back(file.path);
  std::vector<std::string> built_paths;
  for (const auto& [path, bytes] : expected)
    built_paths.push_back(path);
  EXPECT_THAT(table_paths, testing::UnorderedElementsAreArray(built_paths));

  for (const auto& [path, bytes] : expected) {
    SCOPED_TRACE(path);
    const auto unpacked = assets.get(path);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(unpacked->size(), bytes.size());
    EXPECT_TRUE(*unpacked == bytes);
  }
}

TEST(BuiltInTable, HoldsThePageScriptStylesheetAndCharacterThatNameEachOther) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  ASSERT_EQ(assets.iter().size(), 4u);
  const std::string script = find_path(std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js"));
  const std::string style = find_path(std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css"));
  const std::string image = find_path(std::regex("/assets/vexa-character-[A-Za-z0-9_-]{8}\\.png"));
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(image.empty());

  const std::string page = as_text(assets.get("/index.html").value());
  // Head and body in document order; the two asset tags are the ones the build injects.
  const std::string in_order[] = {
      "<!doctype html>",
      "<html lang=\"pt-BR\">",
      "<head>",
      "<meta charset=\"UTF-8\" />",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />",
      "<meta name=\"color-scheme\" content=\"dark\" />",
      "<title>Vexa Desktop</title>",
      "<script type=\"module\" crossorigin src=\"" + script + "\"></script>",
      "<link rel=\"stylesheet\" crossorigin href=\"" + style + "\">",
      "</head>",
      "<body>",
      "<div id=\"root\"></div>",
      "</body>",
      "</html>",
  };
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const auto found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << page;
    at = found + part.size();
  }
  // Nothing inline: exactly one script element (the module) and no style element.
  std::size_t scripts = 0;
  for (std::size_t p = 0; (p = page.find("<script", p)) != std::string::npos; ++p)
    ++scripts;
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  EXPECT_EQ(page.find(" style="), std::string::npos);

  const std::string program = as_text(assets.get(script).value());
  EXPECT_NE(program.find(image.substr(1)), std::string::npos)
      << "the script does not name " << image;
}

TEST(BuiltInTable, CharacterIsA512PixelRgbaPng) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  const std::string image = find_path(std::regex("/assets/vexa-character-[A-Za-z0-9_-]{8}\\.png"));
  const auto png = assets.get(image).value();
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size()));
  EXPECT_EQ(decoded.width, 512u);
  EXPECT_EQ(decoded.height, 512u);
  EXPECT_EQ(decoded.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
  png_image_free(&decoded);
  // IHDR: 8 bits a channel, colour type 6 (RGBA), not interlaced.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
}

TEST(BuiltInTable, ServesEachFileWithItsType) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  const std::string origin = "zelvo://localhost";
  const std::map<std::string, std::string> type_by_extension = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
  };
  for (const EmbeddedFile& file : assets.iter()) {
    SCOPED_TRACE(file.path);
    const AssetAnswer answer =
        resolve_asset_request(assets, origin + std::string(file.path), origin);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type,
              type_by_extension.at(fs::path(std::string(file.path)).extension().string()));
    EXPECT_TRUE(answer.body == assets.get(file.path).value());
  }
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(DefaultWindowIcon, IsTheDecodedSmallIcon) {
  png_image decoded{};
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&decoded, ZELVO_TEST_ICON_PNG)) << decoded.message;
  ASSERT_EQ(decoded.width, 32u);
  ASSERT_EQ(decoded.height, 32u);
  decoded.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> expected(PNG_IMAGE_SIZE(decoded));
  ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, expected.data(), 0, nullptr));

  const auto icon = default_window_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(std::ranges::equal(icon, expected));

  // Rows run from the top: transparent corners, the turquoise band above the white face.
  const auto pixel = [&](int x, int y) { return icon.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  const auto band = pixel(16, 4);
  EXPECT_EQ(band[3], 255);
  EXPECT_LT(band[0] + 60, band[1]);  // far more green than red
  const auto face = pixel(16, 27);
  EXPECT_EQ(face[3], 255);
  EXPECT_GT(std::min({face[0], face[1], face[2]}), 220);
}

}  // namespace
}  // namespace zelvo::config
