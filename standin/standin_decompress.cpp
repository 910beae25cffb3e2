// standin_decompress.cpp - the decompressor: parses the blocks of a stream front to back and
// decodes each into the caller's buffer, refusing anything that is not exactly one whole stream.
#include <algorithm>
#include <cstring>

#include "standin_codec.h"
#include "standin_format.h"
#include "standin_lz.h"

namespace standin {
namespace {

// A wide token copy may leave this many stray bytes after its end, until later output covers them.
constexpr size_t STRAY_BYTES = 16;
constexpr int LOOKAHEAD_BLOCKS = 16;

enum class Form { raw, fill, parts, narrow };

struct Part {
  size_t offset;  // of the payload, from the block's first byte
  size_t size;    // payload bytes, settings byte excluded
  uint32_t mode;
};

// One block as its header describes it; nothing decoded yet.
struct Block {
  Form form;
  size_t length;   // bytes of the block
  int part_count;  // parts and narrow: 1 or 2
  Part parts[2];
  size_t least_output;  // decoded bytes it produces at least, if it is well formed
};

// Length of the uncompressed block at b with rest bytes left in the stream, 0 when it has none.
// A full block is followed by a continuation block or ends the stream; a partial block ends at the
// first byte pair from offset 2 on that looks like a block header, or at the end of the stream.
size_t raw_block_length(const uint8_t* b, size_t rest) {
  if (rest >= FULL_RAW_BLOCK_BYTES &&
      (rest == FULL_RAW_BLOCK_BYTES || b[FULL_RAW_BLOCK_BYTES] == KIND_NEXT_COMPRESSED ||
       b[FULL_RAW_BLOCK_BYTES] == KIND_NEXT_RAW))
    return FULL_RAW_BLOCK_BYTES;
  const size_t search_end = std::min(rest - 1, BLOCK_BYTES);
  for (size_t x = 2; x < search_end; ++x)
    if (is_header_pair(b[x], b[x + 1])) return x;
  return rest < FULL_RAW_BLOCK_BYTES ? rest : 0;
}

// Reads the one or two part headers in b[start, end); the first part opens with the settings byte.
bool parse_parts(const uint8_t* b, size_t start, size_t end, Block* blk) {
  size_t p = start;
  blk->part_count = 0;
  while (p < end) {
    if (blk->part_count == 2 || end - p < PART_HEADER_BYTES) return false;
    const uint32_t h = read_be24(b + p);
    const size_t len = h & PART_LENGTH_MASK;
    const uint32_t mode = (h >> PART_MODE_SHIFT) & 3;
    p += PART_HEADER_BYTES;
    if ((h & PART_FIXED_MASK) != PART_MARK || len > end - p ||
        (mode != PART_MODE_LZ && mode != PART_MODE_STORED))
      return false;
    const size_t skip = blk->part_count == 0 ? SETTINGS_BYTES : 0;
    if (len < skip) return false;
    blk->parts[blk->part_count++] = {p + skip, len - skip, mode};
    p += len;
  }
  return blk->part_count > 0;
}

// Parses the block at b (rest bytes left); false when it is not a block.
bool parse_block(const uint8_t* b, size_t rest, bool first, Block* blk) {
  if (rest < 2) return false;
  const uint8_t kind = b[0], type = b[1];
  if (kind == (first ? KIND_FIRST_RAW : KIND_NEXT_RAW)) {
    blk->form = Form::raw;
    blk->length = type == RAW_TYPE ? raw_block_length(b, rest) : 0;
    blk->least_output = blk->length - 2;
    return blk->length != 0;
  }
  if (kind != (first ? KIND_FIRST_COMPRESSED : KIND_NEXT_COMPRESSED) || rest < NARROW_HEADER_BYTES)
    return false;
  if (type == 2) {
    const uint32_t field = read_be16(b + 2);
    blk->form = Form::narrow;
    blk->length = field + NARROW_HEADER_BYTES;
    if (field > NARROW_MAX_PAYLOAD || field < SETTINGS_BYTES || blk->length > rest || b[4] != NARROW_MARKER)
      return false;
    blk->part_count = 1;
    blk->parts[0] = {NARROW_HEADER_BYTES + SETTINGS_BYTES, field - SETTINGS_BYTES, PART_MODE_LZ};
  } else {
    if (!is_known_type(type)) return false;
    const uint32_t field = read_be24(b + 2);
    const bool checked = (type & CHECKED_TYPE_BIT) != 0;
    if (!checked && field == FILL_LENGTH_FIELD) {
      blk->form = Form::fill;
      blk->length = FILL_BLOCK_BYTES;
      blk->least_output = BLOCK_BYTES;
      return rest >= FILL_BLOCK_BYTES;
    }
    const size_t header = checked ? CHECKED_HEADER_BYTES : WIDE_HEADER_BYTES;
    blk->form = Form::parts;
    blk->length = field + (checked ? 9 : 6);
    if (blk->length > rest || !parse_parts(b, header, blk->length, blk)) return false;
    if (checked && read_be24(b + 5) != (crc32_of(b + header, blk->length - header) & 0xFFFFFF)) return false;
  }
  // Tokens are used only where they come out shorter than the bytes they stand for.
  blk->least_output = 0;
  for (int i = 0; i < blk->part_count; ++i)
    blk->least_output += blk->parts[i].size + (blk->parts[i].mode == PART_MODE_LZ ? 1 : 0);
  return true;
}

// Output cursor of one call: out[0, limit) may be written; pos bytes are decoded.
struct Output {
  uint8_t* out;
  size_t limit;
  size_t pos;
};

// Copies n bytes or as many as fit below block_limit; false when not all of them fit.
bool put_bytes(Output* o, size_t block_limit, const uint8_t* p, size_t n) {
  const size_t k = std::min(n, block_limit - o->pos);
  std::memcpy(o->out + o->pos, p, k);
  o->pos += k;
  return k == n;
}

// True when the blocks from c[ip] on surely decode to STRAY_BYTES bytes or more, so that they
// write over whatever a wide copy left after the bytes decoded so far.
bool later_output_covers_strays(const uint8_t* c, size_t n, size_t ip) {
  size_t total = 0;
  for (int k = 0; k < LOOKAHEAD_BLOCKS && ip < n; ++k) {
    Block blk{};
    if (!parse_block(c + ip, n - ip, false, &blk)) return false;
    total += blk.least_output;
    if (total >= STRAY_BYTES) return true;
    ip += blk.length;
  }
  return false;
}

bool decode_block(const uint8_t* b, const Block& blk, Output* o, size_t block_limit, bool covered_after) {
  switch (blk.form) {
    case Form::raw: return put_bytes(o, block_limit, b + 2, blk.length - 2);
    case Form::fill: {
      const size_t k = std::min(BLOCK_BYTES, block_limit - o->pos);
      std::memset(o->out + o->pos, b[5], k);
      o->pos += k;
      return k == BLOCK_BYTES;
    }
    case Form::parts:
    case Form::narrow:
      for (int i = 0; i < blk.part_count; ++i) {
        const Part& p = blk.parts[i];
        bool covered = covered_after;
        for (int j = i + 1; j < blk.part_count; ++j) covered = covered || blk.parts[j].size >= STRAY_BYTES;
        const bool ok = p.mode == PART_MODE_STORED
                            ? put_bytes(o, block_limit, b + p.offset, p.size)
                            : decode_lz_part(b + p.offset, p.size, o->out, &o->pos, block_limit, !covered);
        if (!ok) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

int32_t decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, size_t* produced_bytes) {
  *produced_bytes = 0;
  if (comp == nullptr || raw == nullptr || comp_size <= 0 || raw_len <= 0) return 0;
  const auto* c = static_cast<const uint8_t*>(comp);
  const size_t n = size_t(comp_size);
  Output o{static_cast<uint8_t*>(raw), size_t(raw_len), 0};
  bool ok = true;
  for (size_t ip = 0; ip < n && ok;) {
    Block blk{};
    if (!parse_block(c + ip, n - ip, ip == 0, &blk)) {
      ok = false;
      break;
    }
    const size_t block_limit = std::min(o.limit, o.pos + BLOCK_BYTES);
    const bool covered_after = later_output_covers_strays(c, n, ip + blk.length);
    ok = decode_block(c + ip, blk, &o, block_limit, covered_after);
    ip += blk.length;
  }
  *produced_bytes = o.pos;
  return ok && o.pos == o.limit ? raw_len : 0;
}

size_t decoded_extent(const void* comp, int32_t comp_size) {
  if (comp == nullptr || comp_size <= 0) return 0;
  const auto* c = static_cast<const uint8_t*>(comp);
  const size_t n = size_t(comp_size);
  size_t total = 0;
  for (size_t ip = 0; ip < n;) {
    Block blk{};
    if (!parse_block(c + ip, n - ip, ip == 0, &blk)) break;
    ip += blk.length;
    const bool last = ip >= n;
    total += blk.form == Form::parts && !last ? BLOCK_BYTES : blk.least_output;
  }
  return total;
}

int32_t decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len) {
  size_t produced = 0;
  return decompress(comp, comp_size, raw, raw_len, &produced);
}

}  // namespace standin
