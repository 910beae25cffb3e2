// test_data.cpp - the seeded test data; the generators themselves live beside the stand-in codec,
// where the sample generator and the benchmarks use them too.
#include "test_data.h"

#include <iterator>
#include <random>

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

std::string text(size_t size_bytes, uint64_t seed) {
  const std::vector<uint8_t> bytes = make_data(DataKind::text, size_bytes, seed);
  return std::string(bytes.begin(), bytes.end());
}

std::string text_without_block_starts(size_t size_bytes, uint32_t seed) {
  static const char* const words[] = {"window ", "stream ", "archive ", "block ",
                                      "level ",  "decode ", "lzlift\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size_bytes) s += words[rng() % std::size(words)];
  s.resize(size_bytes);
  return s;
}

std::string noise(size_t size_bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size_bytes, '\0');
  for (auto& c : s) c = static_cast<char>(0x10 + rng() % 0x30);
  return s;
}

}  // namespace lzlift_test
