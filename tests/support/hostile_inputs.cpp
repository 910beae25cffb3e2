// hostile_inputs.cpp - builds the crafted inputs block by block.
#include "support/hostile_inputs.h"

#include <cstring>
#include <vector>

#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"

namespace {

std::string be24(uint32_t v) {
  return std::string{static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string sample_text(size_t size, uint64_t seed) {
  const std::vector<uint8_t> bytes = standin::make_sample(standin::SampleKind::text, size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// A compressed first block of type 6 with one stored part: the settings byte and APayload. The
// length field is the block's length - 6.
std::string stored_first_block(const std::string& APayload) {
  const uint32_t part = static_cast<uint32_t>(APayload.size()) + 1;
  const std::string body = be24(0x900000 | part) + '\x08' + APayload;
  return std::string("\x8C\x06", 2) + be24(static_cast<uint32_t>(body.size()) - 1) + body;
}

// A continuation block of 15 bytes: one token part whose only token is a match of 262,144 bytes at
// offset 1 (token 0x1E: no literals, match length field 15; offset 01 00; 15 + 4 + 262,125 more).
std::string run_block() {
  std::string tokens = std::string("\x1E\x01\x00", 3);
  uint32_t more = 262144 - 15 - 4;
  while (more >= 0x80) {
    tokens += static_cast<char>((more & 0x7F) | 0x80);
    more >>= 7;
  }
  tokens += static_cast<char>(more);
  const std::string body = be24(0x800000 | static_cast<uint32_t>(tokens.size() + 1)) + '\x08' + tokens;
  return std::string("\x0C\x06", 2) + be24(static_cast<uint32_t>(body.size()) - 1) + body;
}

// A continuation block that the scanner takes but no decoder accepts: a part too short to hold the
// settings byte.
std::string bad_block() { return std::string("\x0C\x06\x00\x00\x03\x80\x00\x00\x00", 9); }

std::string fill_block() { return std::string("\x0C\x06\x07\xFF\xFF\x41", 6); }

}  // namespace

std::string make_hostile_input(THostileFamily AFamily, int32_t ARuns, int32_t ANesting) {
  std::string stream;
  switch (AFamily) {
    case THostileFamily::Runs:
    case THostileFamily::NestedRuns: {
      std::string first = stored_first_block(sample_text(60, 1));
      const int32_t nesting = AFamily == THostileFamily::NestedRuns ? ANesting : 1;
      for (int32_t k = 1; k < nesting; k++) first = stored_first_block(sample_text(8, 2 + k) + first);
      stream = first;
      for (int32_t i = 0; i < ARuns; i++) stream += run_block();
      stream += bad_block();
      break;
    }
    case THostileFamily::Fills:
      stream = stored_first_block(sample_text(60, 1));
      for (int32_t i = 0; i < ARuns; i++) stream += fill_block();
      stream += bad_block();
      break;
    case THostileFamily::Covered: {
      // X: a stand-in stream whose decoded bytes hold F's first block as they stand (a stored
      // block keeps them), so that F's header lies inside X's compressed bytes.
      const std::string inner = stored_first_block(sample_text(60, 9));
      std::string x_decoded =
          sample_text(3000, 10) + inner + run_block() + bad_block() + sample_text(2000, 11);
      std::string x = make_stream(x_decoded, 8, 0);
      stream = x;
      for (int32_t i = 0; i < ARuns; i++) {
        stream += stored_first_block(sample_text(60, 20 + static_cast<uint64_t>(i)));
        for (int32_t k = 0; k < ANesting; k++) stream += run_block();
        stream += bad_block();
      }
      break;
    }
    case THostileFamily::SharedChain: {
      // Header i is a compressed first block of type 6 with one part (8 bytes of header) whose length
      // reaches the chain's start.
      const uint32_t chain = 8 * static_cast<uint32_t>(ARuns) + 64;
      for (int32_t i = 0; i < ARuns; i++) {
        const uint32_t length = chain - 8 * static_cast<uint32_t>(i);
        stream += std::string("\x8C\x06", 2) + be24(length - 6) + be24(length - 8);
      }
      stream.resize(chain, 'c');
      for (int32_t k = 0; k < ANesting; k++) stream += std::string("\x4C\x06raw", 5);
      stream += "zz";
      break;
    }
    case THostileFamily::WholeFills: {
      std::string decoded = sample_text(262144, 7);
      decoded.resize(static_cast<size_t>(ARuns) * 262144, '\0');
      stream = make_stream(decoded);
      break;
    }
  }
  return std::string(1000, 'x') + stream + std::string(600000, 'y');
}

std::string make_independent_units(int32_t ARuns, size_t ABytes) {
  std::string units;
  for (uint64_t i = 0; units.size() < ABytes; i++) {
    std::string unit = stored_first_block(sample_text(60, 100 + i % 64));
    for (int32_t k = 0; k < ARuns; k++) unit += run_block();
    unit += bad_block();
    units += unit;
  }
  units.resize(ABytes, 'z');
  return units;
}

std::string make_claiming_streams(int32_t ACount, int32_t AMiB) {
  std::string decoded(static_cast<size_t>(AMiB) << 20, '\0');
  const std::string head = sample_text(4096, 5);
  std::memcpy(decoded.data(), head.data(), head.size());
  std::string input;
  for (int32_t i = 0; i < ACount; i++) {
    decoded[0] = static_cast<char>(i);
    input += std::string(64, 'f') + make_foreign_stream(decoded);
  }
  return input;
}

std::string make_taught_then_claims(int32_t AClaims) {
  std::string input;
  uint32_t seed = 900;
  for (const int32_t codec : {8, 9, 11, 13})
    for (int32_t level = -4; level <= 9; level++)
      if (level != 0) input += std::string(64, 't') + make_stream(sample_text(900, seed++), codec, level);
  return input + make_claiming_streams(AClaims, 64);
}
