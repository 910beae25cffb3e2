// standin_cost.h - the vendor-cost mode of the stand-in library files: with LZLIFT_STANDIN_COST=vendor
// in the environment, each call of an entry point takes as long per byte as the vendor's library is
// published to, by doing work after its own until that time is spent. Internal to standin/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace standin {

// True when LZLIFT_STANDIN_COST was "vendor" at the first call; the environment is read once.
// Any thread.
bool vendor_cost_mode();

// The vendor's published time per byte, in nanoseconds: of a compress at `level` per decoded byte
// of its input (0 for a level outside MIN_LEVEL..MAX_LEVEL; every codec takes codec 8's table), and
// of a decompress of a stream of `codec` per byte produced (codec 8's speed for an id of its own).
double vendor_compress_ns_per_byte(int32_t level);
double vendor_decompress_ns_per_byte(int32_t codec);

// The codec whose blocks the stream comp[0, comp_size) holds, from its first compressed block's
// type and settings bytes; CODEC_TYPE6 when they say nothing else.
int32_t codec_of_stream(const void* comp, int32_t comp_size);

// Meters one call: started before the call's own work, settled after it. In the vendor-cost mode
// settle() spends the rest of ns_per_byte * bytes since the start as work on the calling thread, so
// that the call occupies a processor as the vendor's would; otherwise both do nothing.
class CostMeter {
 public:
  CostMeter();
  void settle(double ns_per_byte, size_t bytes) const;

 private:
  bool active_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace standin
