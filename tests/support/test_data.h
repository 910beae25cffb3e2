// test_data.h - seeded test data for every suite: random, text-like, zero and mixed bytes.
// The same (kind, size, seed) gives the same bytes on every run; print the seed when a test fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/standin_sample_data.h"

namespace lzlift_test {

using DataKind = standin::SampleKind;

constexpr DataKind ALL_DATA_KINDS[] = {DataKind::random, DataKind::text, DataKind::zeros, DataKind::mixed};

// size_bytes bytes of the given kind from `seed`.
std::vector<uint8_t> make_data(DataKind kind, size_t size_bytes, uint64_t seed);

// "random", "text", "zeros" or "mixed", for test names and failure messages.
std::string data_kind_name(DataKind kind);

}  // namespace lzlift_test
