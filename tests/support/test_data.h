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

// size_bytes bytes of the text kind from `seed`, as a string.
std::string text(size_t size_bytes, uint64_t seed);

// size_bytes bytes of text from `seed`: seven lower-case words, spaces and line breaks, which compress
// far better than the text kind. No byte of it can start a block (0x0C, 0x4C, 0x8C or 0xCC): a stream
// is found in it, or next to it, only where a test puts one.
std::string text_without_block_starts(size_t size_bytes, uint32_t seed);

// size_bytes random bytes from `seed`, from 0x10 to 0x3F: none of them can start a block, so no
// candidate is found in them, and the stand-in finds nothing in them worth compressing, so that the
// last block of a stream that ends in them holds them as they stand (a stream may be hidden there).
std::string noise(size_t size_bytes, uint32_t seed);

}  // namespace lzlift_test
