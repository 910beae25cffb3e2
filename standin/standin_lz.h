// standin_lz.h - the LZ77 token coder inside a part: a match finder with a hash chain and a
// bounds-checked decoder. Internal to standin/; token layout in FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace standin {

constexpr uint32_t LZ_MIN_MATCH = 4;             // shortest match the tokens can express
constexpr uint32_t LZ_NEAR_OFFSET_MAX = 0xFFFF;  // offsets above take three bytes
constexpr uint32_t LZ_OFFSET_MAX = 0xFFFFFF;

struct LzParams {
  uint32_t depth;      // candidates tried per position
  bool lazy;           // try the next position before taking a match
  uint32_t nice_len;   // a match this long is taken at once
  uint32_t min_match;  // shortest match emitted, >= LZ_MIN_MATCH
  uint32_t window;     // longest offset, <= LZ_OFFSET_MAX
  // 0: every position enters the hash chains. Above 0, the hyperfast parse: one table slot per
  // hash and no chain, only the positions searched enter it, and after k searches in a row without
  // a match the next search is 1 + (k >> skip_shift) bytes further on. depth and lazy are unused.
  uint32_t skip_shift;
};

// Parses one source buffer part by part, keeping its match history across parts. Not thread-safe;
// each compression call owns one.
class LzEncoder {
 public:
  LzEncoder(const uint8_t* src, size_t size_bytes, const LzParams& params);
  ~LzEncoder();

  struct Result {
    size_t out_bytes;  // tokens written
    size_t consumed;   // source bytes they decode to, from `start` on
  };

  // Codes src[start, end) as tokens into out[0, budget). Matches reach back to `floor` at the
  // earliest. When the tokens would not fit, stops at a token boundary with consumed < end - start.
  Result encode_part(size_t start, size_t end, size_t floor, uint8_t* out, size_t budget);

 private:
  struct Match {
    uint32_t len;
    uint32_t dist;
  };
  void insert_until(size_t pos);
  Match find(size_t pos, size_t end, size_t floor) const;
  Match find_hyperfast(size_t pos, size_t end, size_t floor);

  const uint8_t* src_;
  size_t size_;
  LzParams params_;
  int hash_shift_;
  uint32_t chain_mask_;
  std::unique_ptr<uint32_t[]> head_;   // hash -> newest position + 1, 0 when none
  std::unique_ptr<uint32_t[]> chain_;  // position & mask -> previous position + 1 with its hash; none
                                       // in the hyperfast parse
  size_t next_insert_ = 0;
};

// Decodes the tokens in[0, in_size) into out from offset *pos on; matches may reach out[0]. Writes
// nothing at or beyond out + limit. Returns true when the whole part decoded within limit; on false
// *pos tells how far the decoded bytes reached. With `exact` (the last part of a stream) no byte
// from the final *pos on changes; without, up to 16 bytes after it may, for speed.
// DANGER: trusts that out[0, limit) is writable, nothing else.
bool decode_lz_part(const uint8_t* in, size_t in_size, uint8_t* out, size_t* pos, size_t limit, bool exact);

}  // namespace standin
