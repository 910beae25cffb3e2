// hostile_inputs.h - inputs built in the stand-in's framing to make size discovery expensive: a few
// bytes of framing that claim many blocks of 262,144 decoded bytes. Shared by the tests and the
// benchmark. Every one of them is ordinary input that encode must pass through exactly.
#pragma once

#include <cstdint>
#include <string>

enum class THostileFamily {
  // One stored first block, then ARuns continuation blocks of 15 bytes that each decode to 262,144
  // bytes (one long match), then a block that no decoder accepts.
  Runs,
  // ANesting stored first blocks, each the last bytes of the one before, then ARuns runs and the
  // block that no decoder accepts: every first block is a candidate that covers the rest.
  NestedRuns,
  // One stored first block, then ARuns fill blocks (6 bytes for 262,144 bytes), then the bad block.
  Fills,
  // A whole stream of ARuns blocks of one repeated byte after a first block of text: legitimate.
  WholeFills,
};

// The input: 1,000 bytes of filler, the stream, then filler enough for the scanner to see every
// fill block whole (it reads a fill block's length field as 524,293 bytes).
std::string make_hostile_input(THostileFamily AFamily, int32_t ARuns, int32_t ANesting = 1);
