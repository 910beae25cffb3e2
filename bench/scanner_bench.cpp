// scanner_bench.cpp - speed of the encode scan loop: the candidate search plus the stream scanner at
// each candidate, jumping over every stream found, over one 32 MiB window of different kinds of data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/scanner.h"

namespace {

constexpr size_t WINDOW_BYTES = 32u << 20;

// header_dense draws every byte from the kind and type bytes; compressed_headers leaves out the
// uncompressed kinds, so that few streams are found and nearly every candidate is refused.
enum class Pattern { random, all_8c, header_dense, compressed_headers };

std::vector<uint8_t> make_window(Pattern pattern) {
  static const uint8_t HEADERISH[] = {0x8C, 0xCC, 0x0C, 0x4C, 2, 6, 10, 12, 134, 138, 140};
  static const uint8_t COMPRESSED_HEADERS[] = {0x8C, 0x0C, 2, 6, 10, 12, 134, 138, 140, 0x00, 0x80};
  std::vector<uint8_t> data(WINDOW_BYTES);
  std::mt19937_64 rng(0x5CA4BE7C);
  for (uint8_t& b : data) {
    switch (pattern) {
      case Pattern::random: b = static_cast<uint8_t>(rng()); break;
      case Pattern::all_8c: b = 0x8C; break;
      case Pattern::header_dense: b = HEADERISH[rng() % sizeof(HEADERISH)]; break;
      case Pattern::compressed_headers: b = COMPRESSED_HEADERS[rng() % sizeof(COMPRESSED_HEADERS)]; break;
    }
  }
  return data;
}

// The loop the encoder runs over a window, without the decoding: returns the number of streams found.
int64_t scan_window(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  int64_t found = 0;
  const uint8_t* q = FindFirstBlockCandidate(data, end);
  while (q < end) {
    int32_t csize, dsize, pcodec;
    GetOodleSI(q, static_cast<int32_t>(end - q), csize, dsize, pcodec, true);
    if (csize > 0) {
      ++found;
      q += csize;
    } else {
      ++q;
    }
    q = FindFirstBlockCandidate(q, end);
  }
  return found;
}

void BM_ScanWindow(benchmark::State& state, Pattern pattern) {
  const std::vector<uint8_t> data = make_window(pattern);
  int64_t found = 0;
  for (auto _ : state) {
    found = scan_window(data.data(), data.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["streams"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(BM_ScanWindow, random, Pattern::random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanWindow, all_8c, Pattern::all_8c)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanWindow, header_dense, Pattern::header_dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanWindow, compressed_headers, Pattern::compressed_headers)
    ->Unit(benchmark::kMillisecond);

}  // namespace
