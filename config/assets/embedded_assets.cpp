/*
 * Serves the front-end files compiled into the program, each stored as a raw Brotli stream and
 * unpacked again on every lookup. resolve_asset_request first strips the query and fragment from
 * the URL, then percent-decodes the path and repairs its UTF-8. It then tries the path as a file,
 * with ".html" added, as a folder index, and finally as the root page, and types the answer by the
 * file it serves. The table is a span over constant data, and each lookup creates its own decoder.
 */
#include "config/assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "config/assets/built_in_tables.hpp"

namespace zelvo::config {
namespace {

// The stream is fed to the decoder, and its output collected, in pieces of at most this size:
// memory per request stays small however large the file.
constexpr std::size_t kPieceSize = 4096;

// Lets unique_ptr destroy the decoder on every return path of decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Feeds the input and drains the output in pieces of kPieceSize. It ends when the decoder reports
// success, reports an error, or asks for more input after all input has been given.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> unpacked;
  // Reserving the stored size is only a first guess; the vector grows as output arrives.
  unpacked.reserve(stored.size());
  std::array<std::uint8_t, kPieceSize> piece;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t offered = std::min(kPieceSize, stored.size() - consumed);
    const std::uint8_t* next_in = stored.data() + consumed;
    std::size_t available_in = offered;
    BrotliDecoderResult result;
    // Drains output until the decoder stops asking for room, so one input piece can yield many
    // output pieces.
    do {
      std::uint8_t* next_out = piece.data();
      std::size_t available_out = piece.size();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      // Only the bytes written in this round are appended, because next_out has advanced past
      // them.
      unpacked.insert(unpacked.end(), piece.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The decoder may leave part of the piece unread in available_in; only the bytes it took
    // count, and the next piece starts right after them.
    consumed += offered - available_in;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (consumed != stored.size()) return std::nullopt;
        return unpacked;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // A request for more input with nothing left to give means the stream ended early.
        if (consumed == stored.size()) return std::nullopt;  // truncated stream
        break;
      default:
        return std::nullopt;
    }
  }
}

// 0xFF marks a non-hex character; real digit values are 0..15, so the marker cannot clash with
// them.
std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0xFF;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The check i + 2 < size ensures both digits exist. "%2F" becomes '/', while "%zz" or a
    // trailing "%4" stay literal.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) != 0xFF &&
        hex_value(text[i + 2]) != 0xFF) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

// Valid UTF-8 is kept; each maximal ill-formed subsequence becomes one U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    // Only the first continuation byte gets a narrowed range, and only after leads E0, ED, F0 and
    // F4.
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    }
    // Bytes 0x80..0xC1 and 0xF5..0xFF never start a sequence, so each becomes one replacement and
    // the scan moves on by one byte.
    if (length == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + valid]);
      const unsigned char min = valid == 1 ? second_min : 0x80;
      const unsigned char max = valid == 1 ? second_max : 0xBF;
      if (b < min || b > max) break;
      ++valid;
    }
    if (valid == length) {
      text.append(bytes.substr(i, length));
    } else {
      text += kReplacement;
    }
    // The scan advances by valid, not length, so the byte that broke the sequence is read again as
    // a new lead. For example, E2 82 41 gives one U+FFFD followed by "A".
    i += valid;
  }
  return text;
}

// Table keys are absolute, so "app.js" becomes "/app.js"; a path that already starts with "/"
// stays as it is.
std::string absolute(std::string_view path) {
  std::string key;
  if (!path.starts_with('/')) key.push_back('/');
  key.append(path);
  return key;
}

bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= sizeof kSignature &&
         std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

// The PNG signature takes precedence over the extension. Anything that is not .js or .css,
// including a name without an extension, is typed text/html.
std::string content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return "image/png";
  // When there is no '/', npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  return "text/html";
}

}  // namespace

EmbeddedAssets EmbeddedAssets::built_in() {
  return EmbeddedAssets(detail::built_in_files());
}

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedFile> files) : files_(files) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  // A linear search for the exact path; the first matching entry is used.
  const auto file = std::ranges::find(files_, path, &EmbeddedFile::path);
  if (file == files_.end()) return std::nullopt;
  return decompress(file->stored);
}

std::span<const std::string> EmbeddedAssets::csp_hashes(std::string_view) const {
  return {};
}

AssetAnswer resolve_asset_request(const EmbeddedAssets& assets, std::string_view url,
                                  std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw_path;
  // The URL must begin with the origin and be longer than it; otherwise raw_path stays empty and
  // the root page is served.
  if (url.size() > origin.size() && url.starts_with(origin)) raw_path = url.substr(origin.size());

  std::string path = replace_invalid_utf8(percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The content type follows the file actually served, so a missing script answered with the
  // page is typed as the page.
  const std::string candidates[] = {absolute(path), absolute(path + ".html"),
                                    absolute(path + "/index.html"), absolute("index.html")};
  for (const std::string& candidate : candidates) {
    // get also fails when a stream does not decode, so such a file is skipped like a missing one
    // and the next candidate is tried.
    if (auto bytes = assets.get(candidate)) {
      AssetAnswer answer;
      answer.content_type = content_type(candidate, *bytes);
      answer.body = std::move(*bytes);
      return answer;
    }
  }

  constexpr std::string_view kError = "The application page could not be loaded.";
  // Reached only when even "/index.html" is missing or does not decode.
  AssetAnswer failure;
  failure.status = 500;
  failure.content_type = "text/plain; charset=utf-8";
  failure.body.assign(kError.begin(), kError.end());
  return failure;
}

}  // namespace zelvo::config
