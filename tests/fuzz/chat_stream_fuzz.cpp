// The chat stream parser. An input is a reply body; cut into pieces anywhere (every byte alone,
// and cuts drawn from the input itself), the streaming parser must give what it gives for the
// whole body in one piece. The whole-body parser runs on it too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quorvane_client/chat/chat.hpp"

namespace {

namespace qc = zelvo::quorvane_client;

constexpr std::string_view kMessageId = "0b7c5a4e-3f1d-4c2a-9e8b-6d5f4a3b2c1d";

using Outcome = qc::PairingResult<std::string>;

Outcome stream(std::string_view body, const std::vector<std::size_t>& cuts) {
  qc::ChatStreamParser parser(kMessageId);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    auto pushed = parser.push(body.substr(start, end - start));
    if (!pushed) return std::unexpected(pushed.error());
    if (*pushed) return std::move(**pushed);
    start = end;
  }
  return parser.finish();
}

// Cut positions from a small generator seeded by the body, so a crash replays exactly.
std::vector<std::size_t> drawn_cuts(std::string_view body) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ body.size();
  for (unsigned char c : body)
    state = (state ^ c) * 0x100000001B3ull;
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (true) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    at += 1 + state % 64;
    if (at >= body.size()) return cuts;
    cuts.push_back(at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelvo::fuzz::expect;
  const std::string_view body = zelvo::fuzz::text_of(data, size);
  (void)qc::parse_chat_stream_body(body, kMessageId);
  // Past the cap the outcome depends on where the final event falls among the pieces.
  if (body.size() > qc::kChatStreamCap) return 0;

  const Outcome whole = stream(body, {});
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < body.size(); ++i)
    every_byte.push_back(i);
  expect(stream(body, every_byte) == whole, "byte by byte gives what the whole body gives");
  expect(stream(body, drawn_cuts(body)) == whole, "any pieces give what the whole body gives");
  return 0;
}
