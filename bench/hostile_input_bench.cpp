// hostile_input_bench.cpp - what inputs built to make candidates expensive cost encode: a stream whose
// first block is followed by thousands of 6-byte fill blocks (each stands for 262,144 bytes), whole
// (a legitimate stream of repeated bytes) and with its first block damaged so that it never decodes.
// Reports seconds and peak resident memory per MiB of input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "encoder/encode.h"
#include "standin/standin_codec.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"

namespace {

// Peak resident memory of this process in KiB since the last reset.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string fill_stream(int64_t blocks, bool damaged) {
  std::vector<uint8_t> text = standin::make_sample(standin::SampleKind::text, 262144, 7);
  std::string decoded(text.begin(), text.end());
  decoded.resize(static_cast<size_t>(blocks) * 262144, '\0');
  std::string stream = make_stream(decoded);
  if (damaged) stream[40] ^= 0x5A;  // inside the first block's payload: the scanner still finds it
  return stream;
}

void BM_FillBlocks(benchmark::State& state) {
  bind_standin();
  const std::string input =
      std::string(1000, 'x') + fill_stream(state.range(0), state.range(1) != 0) + "tail";
  long peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    TMemoryStream in;
    in.WriteBuffer(input.data(), static_cast<int32_t>(input.size()));
    in.SetPosition(0);
    TMemoryStream out;
    Encode(in, out, 8);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, peak_rss_kib());
    benchmark::DoNotOptimize(out.GetSize());
  }
  const double mib = static_cast<double>(input.size()) / (1 << 20);
  state.counters["input_KiB"] = static_cast<double>(input.size()) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["s_per_input_MiB"] = seconds / static_cast<double>(state.iterations()) / mib;
  state.counters["peak_MiB_per_input_MiB"] = static_cast<double>(peak) / 1024 / mib;
}

// Blocks in the stream (the bound is blocks x 262,144 bytes); 0 = whole, 1 = first block damaged.
BENCHMARK(BM_FillBlocks)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({8191, 0})
    ->Args({8191, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
