// standin_bench.cpp - speed of the stand-in codec on one core, text-like data: level-8
// compression and decompression, in bytes of decoded data per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "standin/standin_codec.h"
#include "standin/standin_sample_data.h"

namespace {

constexpr size_t SAMPLE_BYTES = 16 << 20;

const std::vector<uint8_t>& text_sample() {
  static const std::vector<uint8_t> text = standin::make_sample(standin::SampleKind::text, SAMPLE_BYTES, 1);
  return text;
}

void BM_CompressLevel(benchmark::State& state) {
  const std::vector<uint8_t>& src = text_sample();
  std::vector<uint8_t> dst(2 * src.size());
  int32_t n = 0;
  for (auto _ : state) {
    n = standin::compress(standin::CODEC_TYPE6, src.data(), int32_t(src.size()), dst.data(),
                          int32_t(state.range(0)), &standin::FIXED_OPTIONS);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  state.counters["ratio"] = double(src.size()) / double(n);
}
BENCHMARK(BM_CompressLevel)->Arg(8)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

// Decompression of streams of the given decoded size, as the program's size discovery meets them.
void BM_Decompress(benchmark::State& state) {
  const std::vector<uint8_t>& text = text_sample();
  const size_t stream_bytes = size_t(state.range(0));
  std::vector<uint8_t> comp(2 * stream_bytes);
  const int32_t n = standin::compress(standin::CODEC_TYPE6, text.data(), int32_t(stream_bytes), comp.data(),
                                      8, &standin::FIXED_OPTIONS);
  std::vector<uint8_t> raw(stream_bytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(standin::decompress(comp.data(), n, raw.data(), int32_t(stream_bytes)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream_bytes));
}
BENCHMARK(BM_Decompress)->Arg(SAMPLE_BYTES)->Arg(1 << 20)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
