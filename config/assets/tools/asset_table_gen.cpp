// Build-time generator for the compiled-in asset constants.
//   asset_table_gen files OUT.cpp /url/path=compressed-file ...
//     writes the table of front-end files, each already compressed as a raw Brotli stream;
//   asset_table_gen icon OUT.cpp icon.png
//     decodes the 32 x 32 window icon into raw RGBA so the program never decodes it at start.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kIconSize = 32;

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void write_bytes(std::ostringstream& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << "0x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15]
        << ',';
  }
  out << '\n';
}

// Replaces the output only when its text changed, so an unchanged table is not recompiled.
bool write_if_changed(const std::string& path, const std::string& text) {
  if (auto old = read_file(path); old && std::string(old->begin(), old->end()) == text) return true;
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  return !error;
}

bool is_plain_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (const char c : path) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

int write_files_table(const std::string& out_path, int count, char** entries) {
  std::ostringstream out;
  out << "// Generated from the front-end build; do not edit.\n"
         "#include \"config/assets/built_in_tables.hpp\"\n\n"
         "namespace zelvo::config::detail {\nnamespace {\n\n";
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string_view entry = entries[i];
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || !is_plain_path(entry.substr(0, eq))) {
      std::fprintf(stderr, "asset_table_gen: bad entry '%s'\n", entries[i]);
      return 1;
    }
    const std::string file(entry.substr(eq + 1));
    const auto bytes = read_file(file);
    if (!bytes || bytes->empty()) {
      std::fprintf(stderr, "asset_table_gen: cannot read '%s'\n", file.c_str());
      return 1;
    }
    paths.emplace_back(entry.substr(0, eq));
    out << "constexpr std::uint8_t kStored" << i << "[] = {";
    write_bytes(out, *bytes);
    out << "};\n\n";
  }
  out << "constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out << "    {\"" << paths[i] << "\", kStored" << i << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const EmbeddedFile> built_in_files() { return kFiles; }\n\n"
         "}  // namespace zelvo::config::detail\n";
  return write_if_changed(out_path, out.str()) ? 0 : 1;
}

int write_icon(const std::string& out_path, const char* png_path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png_path)) {
    std::fprintf(stderr, "asset_table_gen: %s: %s\n", png_path, image.message);
    return 1;
  }
  if (image.width != kIconSize || image.height != kIconSize) {
    std::fprintf(stderr, "asset_table_gen: %s is %ux%u, not %dx%d\n", png_path, image.width,
                 image.height, kIconSize, kIconSize);
    png_image_free(&image);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "asset_table_gen: %s: %s\n", png_path, image.message);
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from icons/32x32.png; do not edit.\n"
         "#include \"config/assets/embedded_assets.hpp\"\n\n"
         "namespace zelvo::config {\nnamespace {\n\n"
         "constexpr std::uint8_t kIcon[4096] = {";
  write_bytes(out, rgba);
  out << "};\n\n}  // namespace\n\n"
         "std::span<const std::uint8_t, 4096> default_window_icon_rgba() { return kIcon; }\n\n"
         "}  // namespace zelvo::config\n";
  return write_if_changed(out_path, out.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "files" && argc >= 4) return write_files_table(argv[2], argc - 3, argv + 3);
  if (mode == "icon" && argc == 4) return write_icon(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: asset_table_gen files OUT.cpp /path=stored-file...\n"
               "       asset_table_gen icon OUT.cpp icon.png\n");
  return 2;
}
