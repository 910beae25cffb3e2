// standin_cost.cpp - the vendor-cost mode: the published speeds, and work that fills a call up to them.
#include "standin_cost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "standin_codec.h"
#include "standin_format.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// The vendor's published speeds in MB/s (10^6 bytes per second). Encode, index level - MIN_LEVEL:
// HyperFast4 718 and HyperFast1 369, with -3 and -2 between them on a geometric scale; level 0
// (no compression) as fast as a decode; SuperFast 243, VeryFast 157, Fast 34.8, Normal 22.4,
// Optimal1 10.1, Optimal2 5.4, Optimal3 3.7. Levels 8 and 9 have no published figure: each repeats
// the last published step, 7 being 0.685 times as fast as 6, which gives 2.53 and 1.74 MB/s.
// Decode: codec 8 1.5 GB/s; codec 9 about twice as fast, 11 about three times, 13 about 0.7 times.
constexpr double DECODE_MB_PER_S = 1500.0;
double decode_mb_per_s(int32_t codec) {
  switch (codec) {
    case CODEC_TYPE10: return 2.0 * DECODE_MB_PER_S;
    case CODEC_TYPE10_B: return 3.0 * DECODE_MB_PER_S;
    case CODEC_TYPE12: return 0.7 * DECODE_MB_PER_S;
    default: return DECODE_MB_PER_S;
  }
}
constexpr double ENCODE_MB_PER_S[MAX_LEVEL - MIN_LEVEL + 1] = {
    718.0,
    575.0,
    461.0,
    369.0,
    DECODE_MB_PER_S,
    243.0,
    157.0,
    34.8,
    22.4,
    10.1,
    5.4,
    3.7,
    3.7 * (3.7 / 5.4),
    3.7 * (3.7 / 5.4) * (3.7 / 5.4),
};

// The work that fills a call: a chain of dependent multiplications that the compiler cannot drop or
// shorten. Its result goes to a per-thread sink, so that threads share no cache line.
thread_local uint64_t work_sink = 0;

uint64_t churn(uint64_t x, uint64_t rounds) {
  for (uint64_t i = 0; i < rounds; ++i) {
    x = x * 0x9E3779B97F4A7C15ull + i;
    x ^= x >> 29;
  }
  return x;
}

// Nanoseconds per round of churn on this machine: the fastest of several timed runs, so that a run
// cut short by another thread does not count. Measured once, at the first call that spends.
double measure_ns_per_round() {
  constexpr uint64_t ROUNDS = 1 << 18;
  double best = 0;
  for (int run = 0; run < 12; ++run) {
    const Clock::time_point t0 = Clock::now();
    work_sink ^= churn(work_sink + uint64_t(run), ROUNDS);
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    if (run == 0 || ns < best) best = ns;
  }
  return std::max(best, 1.0) / double(ROUNDS);
}

void spend_ns(double ns) {
  static const double ns_per_round = measure_ns_per_round();
  if (ns <= 0) return;
  work_sink ^= churn(work_sink, uint64_t(ns / ns_per_round));
}

}  // namespace

bool vendor_cost_mode() {
  static const bool on = [] {
    const char* v = std::getenv("LZLIFT_STANDIN_COST");
    return v != nullptr && std::strcmp(v, "vendor") == 0;
  }();
  return on;
}

double vendor_compress_ns_per_byte(int32_t level) {
  if (level < MIN_LEVEL || level > MAX_LEVEL) return 0;
  return 1000.0 / ENCODE_MB_PER_S[level - MIN_LEVEL];
}

double vendor_decompress_ns_per_byte(int32_t codec) { return 1000.0 / decode_mb_per_s(codec); }

int32_t codec_of_stream(const void* comp, int32_t comp_size) {
  const auto* c = static_cast<const uint8_t*>(comp);
  const size_t n = comp != nullptr && comp_size > 0 ? size_t(comp_size) : 0;
  size_t at = 0;
  // Uncompressed blocks carry no settings byte: the first compressed block tells.
  while (at + 2 <= n && (c[at] == KIND_FIRST_RAW || c[at] == KIND_NEXT_RAW)) at += FULL_RAW_BLOCK_BYTES;
  if (at + 2 > n) return CODEC_TYPE6;
  const uint8_t type = c[at + 1] & 0x7F;
  if (type == 12) return CODEC_TYPE12;
  if (type != 10) return CODEC_TYPE6;
  const size_t settings = at +
                          ((c[at + 1] & CHECKED_TYPE_BIT) != 0 ? CHECKED_HEADER_BYTES : WIDE_HEADER_BYTES) +
                          PART_HEADER_BYTES;
  return settings < n && (c[settings] >> 5 & 1) == codec_mark(CODEC_TYPE10_B) ? CODEC_TYPE10_B : CODEC_TYPE10;
}

CostMeter::CostMeter() : active_(vendor_cost_mode()) {
  if (active_) start_ = Clock::now();
}

void CostMeter::settle(double ns_per_byte, size_t bytes) const {
  if (!active_) return;
  const double own =
      double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  spend_ns(ns_per_byte * double(bytes) - own);
}

}  // namespace standin
