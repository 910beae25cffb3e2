// crc32_bench.cpp - the CRC-32 ways side by side: the program's slicing by eight and its folding with
// carry-less multiplication, against zlib's crc32 and, where it is installed, libdeflate's, on a
// buffer that stays in cache and on one that does not. Bytes per second are the figure.
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLZLIFT_BUILD_BENCHMARKS=ON
//   cmake --build build --target crc32_bench && build/bin/crc32_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "buffers/crc32.h"
#ifdef LZLIFT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

const std::vector<uint8_t>& data(size_t ASize) {
  static std::vector<uint8_t> bytes;
  if (bytes.size() < ASize) {
    std::mt19937 rng(7);
    bytes.resize(ASize);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

template <class TCrc>
void run(benchmark::State& AState, TCrc ACrc) {
  const auto size = static_cast<size_t>(AState.range(0));
  const uint8_t* p = data(size).data();
  for (auto _ : AState) benchmark::DoNotOptimize(ACrc(p, size));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * AState.range(0));
}

void Slicing(benchmark::State& AState) {
  run(AState, [](const uint8_t* p, size_t n) { return CRC32Slicing(0, p, n); });
}
void Folding(benchmark::State& AState) {
  if (!CRC32HasFolding()) {
    AState.SkipWithError("this processor has no carry-less multiplication");
    return;
  }
  run(AState, [](const uint8_t* p, size_t n) { return CRC32Folding(0, p, n); });
}
void Zlib(benchmark::State& AState) {
  run(AState, [](const uint8_t* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); });
}
#ifdef LZLIFT_HAVE_LIBDEFLATE
void Libdeflate(benchmark::State& AState) {
  run(AState, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); });
}
BENCHMARK(Libdeflate)->Arg(65536)->Arg(16 << 20);
#endif

BENCHMARK(Slicing)->Arg(65536)->Arg(16 << 20);
BENCHMARK(Folding)->Arg(65536)->Arg(16 << 20);
BENCHMARK(Zlib)->Arg(65536)->Arg(16 << 20);

}  // namespace
