// Reading and writing a 10 MiB attachment given as a JSON array of byte values.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_record.hpp"
#include "heap_meter.hpp"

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

using heap_meter::kMiB;
using heap_meter::run_measured;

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

// The floor: a bare std::from_chars loop over the byte list of the same text, into a vector grown
// the same way, with none of the reader's checks. The decode path is compared with this one.
void BM_FromCharsByteList(benchmark::State& state) {
  const std::string& text = upload_text();
  const std::size_t open = text.find('[');
  std::size_t count = 0;
  run_measured(state, text.size(), [&] {
    std::vector<std::uint8_t> bytes;
    const char* at = text.data() + open + 1;
    const char* end = text.data() + text.size();
    for (;;) {
      std::uint8_t value = 0;
      const auto [next, ec] = std::from_chars(at, end, value);
      if (ec != std::errc()) break;
      bytes.push_back(value);
      if (next == end || *next != ',') break;
      at = next + 1;
    }
    count = bytes.size();
    benchmark::DoNotOptimize(bytes);
  });
  if (count != kByteCount) state.SkipWithError("the loop read a different count");
}
BENCHMARK(BM_FromCharsByteList)->Unit(benchmark::kMillisecond);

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
