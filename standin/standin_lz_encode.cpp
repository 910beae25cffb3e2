// standin_lz_encode.cpp - the token encoder: a hash-chain match finder with optional one-step
// lazy matching, or the hyperfast parse over a table without chains, coding each part within a
// byte budget.
#include <algorithm>
#include <cstring>

#include "standin_lz.h"

namespace standin {
namespace {

constexpr uint32_t HASH_BITS_MAX = 16;
constexpr uint32_t CHAIN_BITS_MAX = 20;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t bits_for(size_t n, uint32_t lo, uint32_t hi) {
  uint32_t b = lo;
  while (b < hi && (size_t(1) << b) < n) ++b;
  return b;
}

// Length of the common prefix of a and b, at most max_len; a < b in the same buffer.
inline size_t common_length(const uint8_t* a, const uint8_t* b, size_t max_len) {
  size_t n = 0;
  while (n + 8 <= max_len) {
    const uint64_t x = load64(a + n) ^ load64(b + n);
    if (x) return n + size_t(__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < max_len && a[n] == b[n]) ++n;
  return n;
}

inline size_t varint_size(size_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline uint8_t* write_varint(uint8_t* op, size_t v) {
  while (v >= 0x80) {
    *op++ = uint8_t(v | 0x80);
    v >>= 7;
  }
  *op++ = uint8_t(v);
  return op;
}

inline size_t literal_run_cost(size_t lit) { return 1 + (lit >= 7 ? varint_size(lit - 7) : 0) + lit; }

inline size_t sequence_cost(size_t lit, uint32_t len, uint32_t dist) {
  const size_t extra = len - LZ_MIN_MATCH;
  return literal_run_cost(lit) + (dist > LZ_NEAR_OFFSET_MAX ? 3 : 2) +
         (extra >= 15 ? varint_size(extra - 15) : 0);
}

// Writes a token with lit literals and, when len > 0, a match; returns the end of what it wrote.
inline uint8_t* write_sequence(uint8_t* op, const uint8_t* lits, size_t lit, uint32_t len, uint32_t dist) {
  uint8_t* const token = op++;
  unsigned t = unsigned(std::min<size_t>(lit, 7)) << 5;
  if (lit >= 7) op = write_varint(op, lit - 7);
  std::memcpy(op, lits, lit);
  op += lit;
  if (len > 0) {
    const size_t extra = len - LZ_MIN_MATCH;
    t |= unsigned(std::min<size_t>(extra, 15)) << 1;
    *op++ = uint8_t(dist);
    *op++ = uint8_t(dist >> 8);
    if (dist > LZ_NEAR_OFFSET_MAX) {
      t |= 1;
      *op++ = uint8_t(dist >> 16);
    }
    if (extra >= 15) op = write_varint(op, extra - 15);
  }
  *token = uint8_t(t);
  return op;
}

// Writes the literal run that ends a part: *lit bytes from lits, or the longest run that fits
// before oend, which *lit then tells. Returns the end of what it wrote.
uint8_t* write_last_literals(const uint8_t* lits, size_t* lit, uint8_t* op, uint8_t* oend) {
  const size_t room = size_t(oend - op);
  if (literal_run_cost(*lit) > room) {
    *lit = room > 0 ? room - 1 : 0;
    while (*lit > 0 && literal_run_cost(*lit) > room) --*lit;
  }
  return *lit > 0 ? write_sequence(op, lits, *lit, 0, 0) : op;
}

}  // namespace

LzEncoder::LzEncoder(const uint8_t* src, size_t size_bytes, const LzParams& params)
    : src_(src), size_(size_bytes), params_(params) {
  const uint32_t hash_bits = bits_for(size_bytes, 8, HASH_BITS_MAX);
  hash_shift_ = int(32 - hash_bits);
  const uint32_t chain_bits = bits_for(std::min<size_t>(size_bytes, params.window), 8, CHAIN_BITS_MAX);
  chain_mask_ = (uint32_t(1) << chain_bits) - 1;
  params_.window = std::min<uint32_t>(params_.window, chain_mask_);
  head_.reset(new uint32_t[size_t(1) << hash_bits]());
  // Each slot is written before it is read.
  if (params_.skip_shift == 0) chain_.reset(new uint32_t[size_t(chain_mask_) + 1]);
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::insert_until(size_t pos) {
  const size_t last = size_ >= 4 ? std::min(pos, size_ - 3) : 0;
  for (size_t p = next_insert_; p < last; ++p) {
    const uint32_t h = (load32(src_ + p) * 2654435761u) >> hash_shift_;
    chain_[p & chain_mask_] = head_[h];
    head_[h] = uint32_t(p + 1);
  }
  if (pos > next_insert_) next_insert_ = pos;
}

LzEncoder::Match LzEncoder::find(size_t pos, size_t end, size_t floor) const {
  Match best{0, 0};
  if (pos + params_.min_match > end || pos + 4 > size_) return best;
  const size_t lo = std::max(floor, pos > params_.window ? pos - params_.window : size_t(0));
  const size_t max_len = end - pos;
  const uint8_t* const cur = src_ + pos;
  uint32_t cand = head_[(load32(cur) * 2654435761u) >> hash_shift_];
  // Positions at or after pos are in the history when a part restarts inside an earlier parse.
  while (cand != 0 && cand - 1 >= pos) cand = chain_[(cand - 1) & chain_mask_];
  for (uint32_t tries = params_.depth; tries > 0 && cand != 0; --tries) {
    const size_t c = cand - 1;
    if (c < lo) break;
    if (src_[c + best.len] == cur[best.len]) {
      const size_t len = common_length(src_ + c, cur, max_len);
      const uint32_t dist = uint32_t(pos - c);
      // A far offset costs one byte more, so it must buy at least one byte more.
      const size_t need = best.len + (dist > LZ_NEAR_OFFSET_MAX ? 1 : 0);
      if (len > need && (dist <= LZ_NEAR_OFFSET_MAX || len > params_.min_match)) {
        best = {uint32_t(len), dist};
        if (len >= params_.nice_len || len == max_len) break;
      }
    }
    const uint32_t next = chain_[c & chain_mask_];
    if (next == 0 || next - 1 >= c) break;
    cand = next;
  }
  if (best.len < params_.min_match) best = {0, 0};
  return best;
}

// One table slot per hash, no chain: the one candidate is the last searched position with the
// same hash, and the searched position takes its slot.
inline LzEncoder::Match LzEncoder::find_hyperfast(size_t pos, size_t end, size_t floor) {
  const uint8_t* const cur = src_ + pos;
  const uint32_t h = (load32(cur) * 2654435761u) >> hash_shift_;
  const uint32_t cand = head_[h];
  head_[h] = uint32_t(pos + 1);
  if (cand == 0 || cand - 1 >= pos) return {0, 0};
  const size_t c = cand - 1;
  const size_t lo = std::max(floor, pos > params_.window ? pos - params_.window : size_t(0));
  if (c < lo || load32(src_ + c) != load32(cur)) return {0, 0};
  const size_t len = common_length(src_ + c, cur, end - pos);
  const uint32_t dist = uint32_t(pos - c);
  // A far offset costs one byte more, so it must buy at least one byte more.
  if (len < params_.min_match || (dist > LZ_NEAR_OFFSET_MAX && len == params_.min_match)) return {0, 0};
  return {uint32_t(len), dist};
}

LzEncoder::Result LzEncoder::encode_part(size_t start, size_t end, size_t floor, uint8_t* out,
                                         size_t budget) {
  const bool hyperfast = params_.skip_shift > 0;
  uint8_t* op = out;
  uint8_t* const oend = out + budget;
  size_t anchor = start;
  size_t p = start;
  size_t misses = 0;  // searches in a row without a match (hyperfast)
  bool full = false;
  while (p + params_.min_match <= end) {
    // Stop once the pending literals alone no longer fit, so that a part that ends early does
    // not leave a long parse ahead of the next part's start.
    if (p - anchor >= size_t(oend - op)) {
      full = true;
      break;
    }
    Match m;
    if (hyperfast) {
      m = find_hyperfast(p, end, floor);
    } else {
      insert_until(p);
      m = find(p, end, floor);
    }
    if (m.len == 0) {
      p += hyperfast ? 1 + (misses++ >> params_.skip_shift) : 1;
      continue;
    }
    misses = 0;
    while (params_.lazy && m.len < params_.nice_len && p + 1 + params_.min_match <= end) {
      insert_until(p + 1);
      const Match next = find(p + 1, end, floor);
      const uint32_t bonus = (next.dist > LZ_NEAR_OFFSET_MAX && m.dist <= LZ_NEAR_OFFSET_MAX) ? 1 : 0;
      if (next.len <= m.len + bonus) break;
      m = next;
      ++p;
    }
    if (sequence_cost(p - anchor, m.len, m.dist) > size_t(oend - op)) {
      full = true;
      break;
    }
    op = write_sequence(op, src_ + anchor, p - anchor, m.len, m.dist);
    p += m.len;
    anchor = p;
  }
  size_t lit = full ? p - anchor : end - anchor;
  op = write_last_literals(src_ + anchor, &lit, op, oend);
  return {size_t(op - out), anchor + lit - start};
}

}  // namespace standin
