// Building the chat request body that carries one 3 MiB JPEG inline as Base64.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json_record.hpp"
#include "heap_meter.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/chat/media_chat.hpp"

namespace {

namespace qc = zelvo::quorvane_client;
using heap_meter::kMiB;
using heap_meter::run_measured;

constexpr std::size_t kJpegSize = 3'145'728;
constexpr std::string_view kMessageId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kContent = "O que aparece nesta foto?";

const std::vector<std::uint8_t>& jpeg() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kJpegSize);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>(i * 31 % 256);
    return out;
  }();
  return bytes;
}

void report(benchmark::State& state, std::size_t peak, std::size_t body_size) {
  const std::size_t base64 = zelvo::base64::standard_encoded_size(kJpegSize);
  state.counters["base64_MiB"] = static_cast<double>(base64) / kMiB;
  state.counters["body_MiB"] = static_cast<double>(body_size) / kMiB;
  state.counters["peak_per_base64"] = static_cast<double>(peak) / static_cast<double>(base64);
}

// The program's path: the record is written with an empty Base64 member and the Base64 text is
// encoded straight into the body at that member.
void BM_InlineBodySpliced(benchmark::State& state) {
  std::size_t size = 0;
  const std::size_t peak = run_measured(state, kJpegSize, [&] {
    std::string body = qc::inline_chat_body(qc::MediaRoute::InlineImage, kContent, kMessageId,
                                            "foto.jpg", "image/jpeg", jpeg());
    size = body.size();
    benchmark::DoNotOptimize(body);
  });
  report(state, peak, size);
}
BENCHMARK(BM_InlineBodySpliced)->Unit(benchmark::kMillisecond);

// Reference point: the Base64 text put in the record and the record written through the record
// layer's DOM, as any other request is.
void BM_InlineBodyThroughRecord(benchmark::State& state) {
  std::size_t size = 0;
  const std::size_t peak = run_measured(state, kJpegSize, [&] {
    qc::ChatRequest request;
    request.content = std::string(kContent);
    request.client_message_id = std::string(kMessageId);
    request.inline_images = std::vector<qc::InlineMediaRequest>{
        {"foto.jpg", "image/jpeg", zelvo::base64::encode_standard(jpeg())}};
    std::string body = zelvo::json::encode_text(request);
    size = body.size();
    benchmark::DoNotOptimize(body);
  });
  report(state, peak, size);
}
BENCHMARK(BM_InlineBodyThroughRecord)->Unit(benchmark::kMillisecond);

}  // namespace
