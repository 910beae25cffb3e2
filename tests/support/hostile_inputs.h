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
  // A short real stream X, a first block F that starts inside X's compressed bytes, then ARuns
  // independent units (a stored first block, ANesting run blocks, the bad block) that each claim
  // ANesting x 262,144 decoded bytes: the candidates after F are sized while F waits for X.
  Covered,
  // ARuns first blocks 8 bytes apart, each leading into one chain of ANesting partial uncompressed
  // blocks of 5 bytes (3 decoded bytes each): every header walks the whole chain again.
  SharedChain,
};

// The input: 1,000 bytes of filler, the stream, then filler enough for the scanner to see every
// fill block whole (it reads a fill block's length field as 524,293 bytes).
std::string make_hostile_input(THostileFamily AFamily, int32_t ARuns, int32_t ANesting = 1);

// Independent units, each a stored first block, ARuns run blocks and the block that no decoder
// accepts (about 2.2 KB that claim ARuns x 262,144 decoded bytes at 140 runs), one after another
// until ABytes are reached.
std::string make_independent_units(int32_t ARuns, size_t ABytes);

// ACount streams of a few KiB that decode to AMiB MiB each (text, then zeros), made with other option
// values, so that no level reproduces them.
std::string make_claiming_streams(int32_t ACount, int32_t AMiB);

// A prefix that teaches the run every level of every codec (one small stream of each), then AClaims
// streams that claim 64 MiB each (make_claiming_streams): once every level is known, each claim could
// be tried at all thirteen of its class.
std::string make_taught_then_claims(int32_t AClaims);
