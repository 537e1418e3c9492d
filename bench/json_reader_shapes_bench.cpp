// Reading answers of the largest size every v2 answer and stream line may have (131,072 bytes) in
// the shapes that used to cost a deep stack or quadratic time: nested far past the depth limit
// (refused), nested to the limit with members after each nested one, and one wide object.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "base/json_reader.hpp"

namespace {

constexpr std::size_t kCap = 131072;

// `{"a":[[[...]]],"b":0}`, 131,012 bytes: refused at the 65th level.
std::string deep_arrays() {
  const std::size_t depth = (131012 - 12) / 2;
  return R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"b":0})";
}

// `{"a":{"a":...,"b":1},"b":1}` nested `depth` deep, padded to `size` bytes with members "p0",
// "p1"... after "a" at every level (each one grows the object after its deep member).
std::string nested_objects(std::size_t depth, std::size_t size) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += R"({"a":)";
    close += R"(,"b":1})";
  }
  std::string padding;
  for (std::size_t n = 0; open.size() + 1 + padding.size() + close.size() + 12 < size; ++n) {
    padding += R"(,"p)" + std::to_string(n) + R"(":0)";
  }
  // Spread over the levels: insert the members before each level's closing brace.
  std::string text = open + "1";
  const std::size_t per_level = padding.size() / depth;
  std::size_t used = 0;
  for (std::size_t i = 0; i < depth; ++i) {
    std::size_t end = i + 1 == depth ? padding.size() : padding.find(",\"p", used + per_level);
    if (end == std::string::npos) end = padding.size();
    text += padding.substr(used, end - used) + R"(,"b":1})";
    used = end;
  }
  text.append(size > text.size() ? size - text.size() : 0, ' ');
  return text;
}

// One object with as many members as fit.
std::string wide_object() {
  std::string text = "{";
  for (std::size_t n = 0; text.size() + 20 < kCap; ++n) {
    if (n != 0) text += ',';
    text += R"("m)" + std::to_string(n) + R"(":[)" + std::to_string(n % 256) + "]";
  }
  text += '}';
  text.append(kCap - text.size(), ' ');
  return text;
}

void read(benchmark::State& state, const std::string& text, bool accepted) {
  for (auto _ : state) {
    auto r = zelvo::json::parse(text);
    if (r.has_value() != accepted) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_DeepArraysRefused(benchmark::State& state) {
  static const std::string text = deep_arrays();
  read(state, text, false);
}
BENCHMARK(BM_DeepArraysRefused)->Unit(benchmark::kMicrosecond);

void BM_DeepObjectsRefused(benchmark::State& state) {
  static const std::string text = nested_objects(10921, 131065);
  read(state, text, false);
}
BENCHMARK(BM_DeepObjectsRefused)->Unit(benchmark::kMicrosecond);

void BM_ObjectsNested64WithMembersAfter(benchmark::State& state) {
  static const std::string text = nested_objects(64, kCap);
  read(state, text, true);
}
BENCHMARK(BM_ObjectsNested64WithMembersAfter)->Unit(benchmark::kMicrosecond);

void BM_WideObject(benchmark::State& state) {
  static const std::string text = wide_object();
  read(state, text, true);
}
BENCHMARK(BM_WideObject)->Unit(benchmark::kMicrosecond);

}  // namespace
