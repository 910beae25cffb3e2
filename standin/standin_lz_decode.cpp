// standin_lz_decode.cpp - the token decoder: bounds-checked on every read and write, with wide
// copies where enough room remains on both sides; no byte past the decoded end ever changes.
#include <cstddef>
#include <cstring>

#include "standin_lz.h"

namespace standin {
namespace {

// Reads a 7-bit little-endian group varint of at most 4 bytes.
inline bool read_varint(const uint8_t*& ip, const uint8_t* iend, size_t* value) {
  size_t v = 0;
  for (int shift = 0; shift < 28; shift += 7) {
    if (ip == iend) return false;
    const uint8_t b = *ip++;
    v |= size_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Tokens that decode completely from this many input bytes give more than 16 bytes of output.
constexpr ptrdiff_t COVERING_INPUT = 64;

// With `keep`, holds the 16 bytes after a copy's end as they were: a wide copy writes past its end,
// and in the last part of a stream no byte past the decoded end may change. Only the last tokens
// need it; the output of the tokens after them covers what earlier ones wrote past their ends.
class Spare {
 public:
  Spare(uint8_t* at, bool keep) : at_(keep ? at : nullptr) {
    if (at_) std::memcpy(saved_, at_, 16);
  }
  ~Spare() {
    if (at_) std::memcpy(at_, saved_, 16);
  }
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;

 private:
  uint8_t* at_;
  uint8_t saved_[16];
};

// Copies a match of len bytes from op - dist with at least len + 16 bytes of room after op.
inline void copy_match_wide(uint8_t* op, size_t dist, size_t len) {
  const uint8_t* match = op - dist;
  uint8_t* const end = op + len;
  if (dist >= 16) {
    do {
      std::memcpy(op, match, 16);
      op += 16;
      match += 16;
    } while (op < end);
  } else if (dist == 1) {
    std::memset(op, *match, len);
  } else {
    // Byte copies until the bytes written repeat with a period that is a multiple of dist and
    // at least 16; from then on 16-byte copies from that far back give the same bytes.
    const size_t step = dist * ((16 + dist - 1) / dist);
    size_t i = 0;
    const size_t head = len < step - dist ? len : step - dist;
    for (; i < head; ++i) op[i] = match[i];
    for (; i < len; i += 16) std::memcpy(op + i, op + i - step, 16);
  }
}

template <bool EXACT>
bool decode_tokens(const uint8_t* ip, size_t in_size, uint8_t* const out, size_t* pos, const size_t limit) {
  const uint8_t* const iend = ip + in_size;
  uint8_t* op = out + *pos;
  uint8_t* const olimit = out + limit;
  bool ok = false;
  while (ip < iend) {
    const unsigned token = *ip++;
    size_t lit = token >> 5;
    if (lit < 7 && iend - ip >= 16 && olimit - op >= 16 + 7) {
      const Spare spare(op + lit, EXACT && iend - ip < COVERING_INPUT + ptrdiff_t(lit));
      std::memcpy(op, ip, 16);
      op += lit;
      ip += lit;
    } else {
      if (lit == 7) {
        size_t extra;
        if (!read_varint(ip, iend, &extra)) goto done;
        lit += extra;
      }
      if (size_t(iend - ip) < lit) goto done;
      const size_t room = size_t(olimit - op);
      if (lit > room) {
        std::memcpy(op, ip, room);
        op += room;
        goto done;
      }
      std::memcpy(op, ip, lit);
      op += lit;
      ip += lit;
    }
    if (ip == iend) break;

    size_t dist;
    if (token & 1) {
      if (iend - ip < 3) goto done;
      dist = size_t(ip[0]) | size_t(ip[1]) << 8 | size_t(ip[2]) << 16;
      ip += 3;
    } else {
      if (iend - ip < 2) goto done;
      dist = size_t(ip[0]) | size_t(ip[1]) << 8;
      ip += 2;
    }
    size_t len = (token >> 1) & 15;
    if (len == 15) {
      size_t extra;
      if (!read_varint(ip, iend, &extra)) goto done;
      len += extra;
    }
    len += LZ_MIN_MATCH;
    if (dist == 0 || dist > size_t(op - out)) goto done;
    const size_t room = size_t(olimit - op);
    if (len + 16 <= room) {
      const Spare spare(op + len, EXACT && iend - ip < COVERING_INPUT);
      copy_match_wide(op, dist, len);
      op += len;
    } else {
      const size_t n = len < room ? len : room;
      const uint8_t* match = op - dist;
      for (size_t i = 0; i < n; ++i) op[i] = match[i];
      op += n;
      if (n < len) goto done;
    }
  }
  ok = true;
done:
  *pos = size_t(op - out);
  return ok;
}

}  // namespace

bool decode_lz_part(const uint8_t* in, size_t in_size, uint8_t* out, size_t* pos, size_t limit, bool exact) {
  return exact ? decode_tokens<true>(in, in_size, out, pos, limit)
               : decode_tokens<false>(in, in_size, out, pos, limit);
}

}  // namespace standin
