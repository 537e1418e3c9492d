// Reading and writing a 10 MiB attachment given as a JSON array of byte values.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/json_record.hpp"

// Counts live heap bytes so each benchmark can report the peak it added.
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace bench {

struct Upload {
  std::string name;
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

}  // namespace bench

template <>
struct zelvo::json::Record<bench::Upload> {
  static constexpr auto fields = std::make_tuple(field("name", &bench::Upload::name),
                                                 field("mimeType", &bench::Upload::mime_type),
                                                 field("bytes", &bench::Upload::bytes));
};

namespace {

constexpr std::size_t kByteCount = 10485760;

bench::Upload make_upload() {
  bench::Upload upload{"photo.jpg", "image/jpeg", std::vector<std::uint8_t>(kByteCount)};
  for (std::size_t i = 0; i < kByteCount; ++i) {
    upload.bytes[i] = static_cast<std::uint8_t>(i * 31 % 256);
  }
  return upload;
}

const std::string& upload_text() {
  static const std::string text = zelvo::json::encode_text(make_upload());
  return text;
}

constexpr double kMiB = 1024.0 * 1024.0;

// Runs `body` once per iteration and reports the largest heap growth seen during one run.
template <class Body>
void run_measured(benchmark::State& state, std::size_t bytes_per_run, Body&& body) {
  std::size_t worst = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    body();
    worst = std::max(worst, peak_bytes.load() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_run));
  state.counters["peak_heap_MiB"] = static_cast<double>(worst) / kMiB;
}

// The path an attachment takes: strict parse, then the byte list moved into the record.
void BM_DecodeTextByteList(benchmark::State& state) {
  const std::string& text = upload_text();
  std::size_t result_capacity = 0;
  run_measured(state, text.size(), [&] {
    auto upload = zelvo::json::decode_text<bench::Upload>(text);
    if (!upload || upload->bytes.size() != kByteCount) state.SkipWithError("decode failed");
    result_capacity = upload ? upload->bytes.capacity() : 0;
    benchmark::DoNotOptimize(upload);
  });
  state.counters["result_capacity_MiB"] = static_cast<double>(result_capacity) / kMiB;
}
BENCHMARK(BM_DecodeTextByteList)->Unit(benchmark::kMillisecond);

// Reference point: nlohmann's own DOM parser, one node per byte value.
void BM_NlohmannDomParseByteList(benchmark::State& state) {
  const std::string& text = upload_text();
  run_measured(state, text.size(), [&] {
    auto dom = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(dom);
  });
}
BENCHMARK(BM_NlohmannDomParseByteList)->Unit(benchmark::kMillisecond);

// Writing the same record back to text.
void BM_EncodeTextByteList(benchmark::State& state) {
  const bench::Upload upload = make_upload();
  std::size_t size = 0;
  run_measured(state, upload_text().size(), [&] {
    std::string text = zelvo::json::encode_text(upload);
    size = text.size();
    benchmark::DoNotOptimize(text);
  });
  if (size != upload_text().size()) state.SkipWithError("encode gave a different length");
}
BENCHMARK(BM_EncodeTextByteList)->Unit(benchmark::kMillisecond);

}  // namespace
