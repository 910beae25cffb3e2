// standin_cost_bench.cpp - the speed of the stand-in library file per level and of its decompress, one
// core, text-like data, called through the program's own binding as encode and decode call it. Run it
// with LZLIFT_STANDIN_COST=vendor for the vendor-cost mode. "speed" is the measured speed, "vendor" the
// published one that the mode aims at, both in decimal units (M = 10^6 bytes per second).
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/oodle_dll.h"
#include "standin/standin_codec.h"
#include "standin/standin_cost.h"
#include "standin/standin_sample_data.h"

namespace {

constexpr size_t SAMPLE_BYTES = 4 << 20;
constexpr size_t STREAM_BYTES = 1 << 20;

const std::vector<uint8_t>& text_sample() {
  static const std::vector<uint8_t> text = standin::make_sample(standin::SampleKind::text, SAMPLE_BYTES, 1);
  return text;
}

// Binds the library file beside this program, as the program binds it.
bool bound(benchmark::State& state) {
  OodleDLL::Init();
  if (!OodleDLL::DLLLoaded) state.SkipWithError("no stand-in library beside the benchmark");
  return OodleDLL::DLLLoaded;
}

// Speeds in decimal units, as the vendor publishes them: "M" is 10^6 bytes per second.
benchmark::Counter vendor_speed(double ns_per_byte) { return benchmark::Counter(1e9 / ns_per_byte); }
benchmark::Counter measured_speed(const benchmark::State& state, size_t bytes) {
  return benchmark::Counter(double(state.iterations()) * double(bytes), benchmark::Counter::kIsRate);
}

void BM_LibraryCompress(benchmark::State& state) {
  if (!bound(state)) return;
  const int32_t level = int32_t(state.range(0));
  const std::vector<uint8_t>& src = text_sample();
  std::vector<uint8_t> dst(2 * src.size() + OodleDLL::BUFFER_SLACK);
  int32_t n = 0;
  for (auto _ : state) {
    n = OodleDLL::Compress(src.data(), int32_t(src.size()), dst.data(), level);
    benchmark::DoNotOptimize(n);
  }
  state.counters["speed"] = measured_speed(state, src.size());
  state.counters["vendor"] = vendor_speed(standin::vendor_compress_ns_per_byte(level));
  state.counters["ratio"] = double(src.size()) / double(n);
}
BENCHMARK(BM_LibraryCompress)
    ->DenseRange(standin::MIN_LEVEL, standin::MAX_LEVEL)
    ->Unit(benchmark::kMillisecond);

// Decompression of 1 MiB streams of every level: what a rebuild or a size trial reads.
void BM_LibraryDecompress(benchmark::State& state) {
  if (!bound(state)) return;
  const std::vector<uint8_t>& text = text_sample();
  std::vector<uint8_t> comp(2 * STREAM_BYTES + OodleDLL::BUFFER_SLACK);
  const int32_t n =
      OodleDLL::Compress(text.data(), int32_t(STREAM_BYTES), comp.data(), int32_t(state.range(0)));
  std::vector<uint8_t> raw(STREAM_BYTES + OodleDLL::BUFFER_SLACK);
  for (auto _ : state)
    benchmark::DoNotOptimize(OodleDLL::Decompress(comp.data(), n, raw.data(), int32_t(STREAM_BYTES)));
  state.counters["speed"] = measured_speed(state, STREAM_BYTES);
  state.counters["vendor"] = vendor_speed(standin::vendor_decompress_ns_per_byte(standin::CODEC_TYPE6));
}
BENCHMARK(BM_LibraryDecompress)->Arg(-4)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
