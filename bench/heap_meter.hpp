#pragma once

// Peak heap measurement for benchmarks: replaces the global operator new/delete so that live
// heap bytes are counted, and runs a benchmark body reporting the largest growth seen during one
// iteration. Allocations made with malloc directly are not counted.
//
// Replacement allocation functions may not be inline, so this header defines them: include it in
// exactly one source file of a benchmark executable.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heap_meter {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline constexpr double kMiB = 1024.0 * 1024.0;

inline void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

// Runs `body` once per iteration and reports, as "peak_heap_MiB", the largest heap growth seen
// during one run; returns it in bytes.
template <class Body>
std::size_t run_measured(benchmark::State& state, std::size_t bytes_per_run, Body&& body) {
  std::size_t worst = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    body();
    worst = std::max(worst, peak_bytes.load() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_run));
  state.counters["peak_heap_MiB"] = static_cast<double>(worst) / kMiB;
  return worst;
}

}  // namespace heap_meter

void* operator new(std::size_t size) {
  return heap_meter::counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return heap_meter::counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return heap_meter::counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return heap_meter::counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  heap_meter::counted_free(p);
}
void operator delete[](void* p) noexcept {
  heap_meter::counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  heap_meter::counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  heap_meter::counted_free(p);
}
