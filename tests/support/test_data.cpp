// test_data.cpp - the seeded test data; the generators themselves live beside the stand-in codec,
// where the sample generator and the benchmarks use them too.
#include "test_data.h"

namespace lzlift_test {

std::vector<uint8_t> make_data(DataKind kind, size_t size_bytes, uint64_t seed) {
  return standin::make_sample(kind, size_bytes, seed);
}

std::string data_kind_name(DataKind kind) {
  switch (kind) {
    case DataKind::random: return "random";
    case DataKind::text: return "text";
    case DataKind::zeros: return "zeros";
    case DataKind::mixed: return "mixed";
  }
  return "unknown";
}

}  // namespace lzlift_test
