// hostile_input_bench.cpp - what inputs built to make size discovery expensive cost encode, with the
// default bounds: the crafted families (tests/support/hostile_inputs.h) at several sizes. Reports
// seconds and peak resident memory, per MB of input, and how many candidates the bounds gave up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/harness.h"
#include "support/hostile_inputs.h"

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

class TOutcomes : public TEncodeObserver {
 public:
  void OnCandidate(const TCandidateReport& r) override {
    Candidates++;
    if (r.Outcome == TCandidateOutcome::OverBudget) OverBudget++;
    if (r.Outcome == TCandidateOutcome::Kept) Kept++;
  }
  void OnStats(const TEncodeStats& s) override { Decodes = s.WalkDecodes; }
  int64_t Candidates = 0, OverBudget = 0, Kept = 0, Decodes = 0;
};

// Args: family, runs, nesting.
void BM_Hostile(benchmark::State& state) {
  bind_standin();
  const auto family = static_cast<THostileFamily>(state.range(0));
  const std::string input =
      make_hostile_input(family, static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(2)));
  long peak = 0;
  double seconds = 0;
  TOutcomes outcomes;
  for (auto _ : state) {
    reset_peak_rss();
    outcomes = TOutcomes();
    const auto start = std::chrono::steady_clock::now();
    const std::string container = encode_bytes(input, 8, &outcomes);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, peak_rss_kib());
    std::string restored;
    if (!read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(),
                                &restored) ||
        restored != input)
      state.SkipWithError("the container does not restore the input");
  }
  const double mb = static_cast<double>(input.size()) / 1e6;
  state.counters["input_KB"] = static_cast<double>(input.size()) / 1e3;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["s_per_MB"] = seconds / static_cast<double>(state.iterations()) / mb;
  state.counters["over_budget"] = static_cast<double>(outcomes.OverBudget);
  state.counters["walk_decodes"] = static_cast<double>(outcomes.Decodes);
}

// The families of the table in bench/README.md (0 runs, 1 nested runs, 2 fills, 3 whole fills).
BENCHMARK(BM_Hostile)
    ->ArgNames({"family", "runs", "nesting"})
    ->Args({0, 1024, 1})
    ->Args({0, 2048, 1})
    ->Args({0, 8189, 1})
    ->Args({1, 64, 8})
    ->Args({1, 64, 32})
    ->Args({1, 64, 128})
    ->Args({2, 4096, 1})
    ->Args({3, 1024, 1})
    ->Args({3, 4096, 1})
    ->Args({3, 8191, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
