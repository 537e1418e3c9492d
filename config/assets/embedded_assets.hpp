#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::config {

// One front-end file as built into the program: its absolute path and its raw Brotli stream.
struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> stored;
};

// The front-end files compiled into the program. Read-only, so any thread may use it.
class EmbeddedAssets {
 public:
  // The table generated from the front-end build at build time.
  static EmbeddedAssets built_in();
  explicit EmbeddedAssets(std::span<const EmbeddedFile> files);

  void setup() const {}
  // The unpacked bytes, or nothing when the path is unknown or its stream does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  std::span<const EmbeddedFile> iter() const { return files_; }
  // No content-security policy is set, so there are never any hashes.
  std::span<const std::string> csp_hashes(std::string_view html_path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Answers one request of a web view for the application's own origin.
AssetAnswer resolve_asset_request(const EmbeddedAssets& assets, std::string_view url,
                                  std::string_view origin);

inline constexpr int kDefaultWindowIconSize = 32;
// The default window icon, decoded at build time: 32 x 32 RGBA, rows from the top.
std::span<const std::uint8_t, 4096> default_window_icon_rgba();

}  // namespace zelvo::config
