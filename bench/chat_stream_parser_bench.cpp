// Feeding a full-size chat reply stream to the streaming parser in 1-byte and 16 KiB pieces,
// beside a bare memchr scan for LF over the same bytes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quorvane_client/chat/chat.hpp"

namespace {

using zelvo::quorvane_client::ChatStreamParser;
using zelvo::quorvane_client::kChatStreamCap;

constexpr std::string_view kId = "0f8e3a52-7c1d-4b6e-9a2f-3d5c7e9b1a40";

// Exactly 131072 bytes: chunk events of about 100 bytes, a comment line that pads to the exact
// size, and the final event last.
const std::string& full_stream() {
  static const std::string stream = [] {
    const std::string chunk =
        R"(data: {"type":"chunk","content":"Olá! Esta é uma resposta de teste, com acentos e )"
        R"(pontuação. "}
)";
    const std::string done =
        R"(data: {"type":"done","clientMessageId":")" + std::string(kId) + "\"}\n";
    std::string out;
    while (out.size() + chunk.size() + done.size() + 3 <= kChatStreamCap)
      out += chunk;
    // Appended piece by piece: `":" + std::string(...)` trips GCC 12's -Wrestrict at -O3.
    out += ':';
    out.append(kChatStreamCap - out.size() - done.size() - 1, 'p');
    out += '\n';
    out += done;
    return out;
  }();
  return stream;
}

void push_in_pieces(benchmark::State& state, std::size_t piece) {
  const std::string& stream = full_stream();
  if (stream.size() != kChatStreamCap) state.SkipWithError("stream is not full size");
  for (auto _ : state) {
    ChatStreamParser parser(kId);
    std::size_t replies = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      auto pushed = parser.push(std::string_view(stream).substr(at, piece));
      if (!pushed) {
        state.SkipWithError("stream refused");
        break;
      }
      if (*pushed) {
        ++replies;
        benchmark::DoNotOptimize(**pushed);
      }
    }
    if (replies != 1) state.SkipWithError("no reply at the final event");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_PushOneBytePieces(benchmark::State& state) {
  push_in_pieces(state, 1);
}
BENCHMARK(BM_PushOneBytePieces)->Unit(benchmark::kMicrosecond);

void BM_Push16KiBPieces(benchmark::State& state) {
  push_in_pieces(state, 16 * 1024);
}
BENCHMARK(BM_Push16KiBPieces)->Unit(benchmark::kMicrosecond);

// The media chat's path: the same bytes as one text.
void BM_ParseWholeBody(benchmark::State& state) {
  const std::string& stream = full_stream();
  for (auto _ : state) {
    auto reply = zelvo::quorvane_client::parse_chat_stream_body(stream, kId);
    if (!reply) state.SkipWithError("stream refused");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseWholeBody)->Unit(benchmark::kMicrosecond);

// Reference: finding every LF and nothing else.
void BM_MemchrLineScan(benchmark::State& state) {
  const std::string& stream = full_stream();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = stream.data();
    const char* end = stream.data() + stream.size();
    while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(lf) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemchrLineScan)->Unit(benchmark::kMicrosecond);

}  // namespace
