// standin_sample_data.h - seeded generators of sample bytes (random, text-like, zeros, mixed)
// shared by the sample generator, the tests and the benchmarks. Same seed, same bytes, anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

enum class SampleKind { random, text, zeros, mixed };

// A small deterministic generator (SplitMix64). Not for cryptography.
class SampleRng {
 public:
  explicit SampleRng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, bound); bound > 0.
  uint64_t below(uint64_t bound) { return next() % bound; }

 private:
  uint64_t state_;
};

// Fills out[0, size_bytes) with bytes of the given kind drawn from rng. Text-like bytes are words
// of a fixed vocabulary with a skewed frequency, spaces, punctuation and line breaks (they compress
// about as well as English prose); mixed bytes are runs of the other three kinds.
void fill_sample(SampleKind kind, SampleRng& rng, uint8_t* out, size_t size_bytes);

// The bytes of fill_sample for a fresh generator seeded with `seed`.
std::vector<uint8_t> make_sample(SampleKind kind, size_t size_bytes, uint64_t seed);

}  // namespace standin
