#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/embedded_assets.hpp"

namespace zelvo::config::test {

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The stored stream of the built-in file whose path ends with `suffix`.
inline const EmbeddedFile* built_in_file_ending_with(std::string_view suffix) {
  for (const EmbeddedFile& file : EmbeddedAssets::built_in().iter()) {
    if (file.path.ends_with(suffix)) return &file;
  }
  return nullptr;
}

}  // namespace zelvo::config::test
