// standin_compress.cpp - the compressor: splits the input into blocks, codes each block's parts
// with the token encoder (or stores them), and frames the blocks as FORMAT.md describes.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "standin_codec.h"
#include "standin_format.h"
#include "standin_lz.h"

namespace standin {
namespace {

constexpr size_t PARTIAL_RAW_MAX_BYTES = 65536;
constexpr int PARTIAL_RAW_ATTEMPTS = 32;
constexpr size_t DEFAULT_WINDOW = 262144;

struct Settings {
  uint8_t type;           // type byte of the compressed blocks, 0x80 included for checked blocks
  bool checked;           // types 134, 138, 140: a block check after the length field
  bool narrow;            // type 2 framing
  bool partial_raw;       // make partial uncompressed blocks (tests)
  bool reset_each_block;  // matches never reach into an earlier block
  bool stores;            // level 0: every part stored
  uint8_t settings_byte;  // the first payload byte of every compressed block
  LzParams lz;
};

struct LevelParams {
  uint32_t depth;
  bool lazy;
  uint32_t nice_len;
  uint32_t skip_shift;  // above 0: the hyperfast parse
};

// Index = level - MIN_LEVEL. Hyperfast -4 to -1 skip ahead ever more slowly after misses; level 0
// stores; 1 to 4 match greedily, 5 to 9 lazily, with more candidates as the level rises.
constexpr LevelParams LEVELS[MAX_LEVEL - MIN_LEVEL + 1] = {
    {1, false, 16, 2}, {1, false, 16, 3}, {1, false, 16, 4}, {1, false, 16, 5},  {0, false, 0, 0},
    {1, false, 16, 0}, {2, false, 16, 0}, {4, false, 32, 0}, {8, false, 32, 0},  {4, true, 32, 0},
    {6, true, 32, 0},  {6, true, 64, 0},  {8, true, 32, 0},  {32, true, 256, 0},
};
static_assert(LEVELS[8 - MIN_LEVEL].depth == 8 && LEVELS[8 - MIN_LEVEL].lazy, "level 8 as it always was");

// The settings byte of every compressed block: the level for 0 to 9, one value for all hyperfast
// levels, and a bit for a match search steered by option values other than the fixed ones.
constexpr uint8_t SETTINGS_HYPERFAST = 0x0F;
constexpr uint8_t SETTINGS_OTHER_OPTIONS = 0x10;
constexpr int SETTINGS_CODEC_SHIFT = 5;

std::optional<Settings> resolve_settings(int32_t codec, int32_t level, const CompressOptions& o) {
  if (level < MIN_LEVEL || level > MAX_LEVEL || !is_codec_supported(codec)) return std::nullopt;
  Settings s{};
  s.narrow = codec == CODEC_TYPE2;
  s.checked = o.SendQuantumCRCs != 0 && !s.narrow;
  s.type = uint8_t(type_byte_of_codec(codec, s.checked));
  s.partial_raw = codec == CODEC_PARTIAL_RAW;
  s.reset_each_block = o.SeekChunkReset != 0;
  s.stores = level == 0;
  const LevelParams& lp = LEVELS[level - MIN_LEVEL];
  s.lz.depth = lp.depth;
  s.lz.lazy = lp.lazy;
  s.lz.nice_len = lp.nice_len;
  s.lz.skip_shift = lp.skip_shift;
  s.lz.min_match = uint32_t(std::clamp<int32_t>(o.MinMatchLen, int32_t(LZ_MIN_MATCH), 64));
  s.lz.window = o.DictionarySize > 0 ? uint32_t(std::min<int64_t>(o.DictionarySize, LZ_OFFSET_MAX))
                                     : uint32_t(DEFAULT_WINDOW);
  const bool other_search =
      s.lz.min_match != LZ_MIN_MATCH || s.lz.window != DEFAULT_WINDOW || s.reset_each_block;
  // The codec's mark keeps the streams of the two codecs that share a type byte apart at every level.
  s.settings_byte =
      uint8_t((level < 0 ? SETTINGS_HYPERFAST : uint8_t(level)) |
              (other_search ? SETTINGS_OTHER_OPTIONS : 0) | codec_mark(codec) << SETTINGS_CODEC_SHIFT);
  return s;
}

struct PlannedBlock {
  size_t start;
  size_t size;
  bool raw_partial;
};

struct WrittenBlock {
  size_t offset;
  size_t size;
  bool fill_candidate;
  uint8_t fill_byte;
  bool raw_partial;
};

bool is_one_byte_repeated(const uint8_t* p, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return false;
  return true;
}

class StreamWriter {
 public:
  StreamWriter(const Settings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap)
      : s_(s), src_(src), n_(n), dst_(dst), cap_(cap) {
    if (!s.stores || s.narrow) encoder_.emplace(src, n, s.lz);
  }

  // Writes the blocks of `plan`; false when the stream would not fit in cap bytes.
  bool write_wide(const std::vector<PlannedBlock>& plan, std::vector<WrittenBlock>* written);
  bool write_narrow();
  size_t size() const { return out_; }

 private:
  bool write_wide_block(const PlannedBlock& b, bool first, bool last, WrittenBlock* w);

  const Settings& s_;
  const uint8_t* src_;
  size_t n_;
  uint8_t* dst_;
  size_t cap_;
  size_t out_ = 0;
  std::optional<LzEncoder> encoder_;
};

bool StreamWriter::write_wide(const std::vector<PlannedBlock>& plan, std::vector<WrittenBlock>* written) {
  written->clear();
  for (size_t k = 0; k < plan.size(); ++k) {
    WrittenBlock w{};
    if (!write_wide_block(plan[k], k == 0, k + 1 == plan.size(), &w)) return false;
    written->push_back(w);
  }
  return true;
}

bool StreamWriter::write_wide_block(const PlannedBlock& b, bool first, bool last, WrittenBlock* w) {
  uint8_t* const blk = dst_ + out_;
  const uint8_t* const raw = src_ + b.start;
  *w = {out_, 0, false, 0, b.raw_partial};
  if (b.raw_partial) {
    if (cap_ - out_ < 2 + b.size) return false;
    blk[0] = first ? KIND_FIRST_RAW : KIND_NEXT_RAW;
    blk[1] = RAW_TYPE;
    std::memcpy(blk + 2, raw, b.size);
    w->size = 2 + b.size;
    out_ += w->size;
    return true;
  }
  const size_t header = s_.checked ? CHECKED_HEADER_BYTES : WIDE_HEADER_BYTES;
  const size_t parts = b.size > PART_SPLIT_BYTES ? 2 : 1;
  if (cap_ - out_ < header + parts * PART_HEADER_BYTES + SETTINGS_BYTES + b.size) return false;

  const size_t floor = s_.reset_each_block ? b.start : 0;
  uint8_t* q = blk + header;
  bool any_lz = false;
  for (size_t i = 0; i < parts; ++i) {
    const size_t pstart = b.start + i * PART_SPLIT_BYTES;
    const size_t plen = i == 0 ? std::min(b.size, PART_SPLIT_BYTES) : b.size - PART_SPLIT_BYTES;
    uint8_t* const part = q;
    q += PART_HEADER_BYTES;
    if (i == 0) *q++ = s_.settings_byte;
    uint32_t mode = PART_MODE_STORED;
    if (encoder_) {
      // Tokens must come out shorter than the stored bytes to be worth it.
      const LzEncoder::Result r = encoder_->encode_part(pstart, pstart + plen, floor, q, plen - 1);
      if (r.consumed == plen) {
        mode = PART_MODE_LZ;
        q += r.out_bytes;
        any_lz = true;
      }
    }
    if (mode == PART_MODE_STORED) {
      std::memcpy(q, src_ + pstart, plen);
      q += plen;
    }
    write_be24(part, PART_MARK | mode << PART_MODE_SHIFT | uint32_t(q - part - PART_HEADER_BYTES));
  }

  if (!any_lz && !last && b.size == BLOCK_BYTES) {
    // A full block that does not compress goes out uncompressed; the last block never does, as
    // nothing after the stream would mark its end.
    blk[0] = first ? KIND_FIRST_RAW : KIND_NEXT_RAW;
    blk[1] = RAW_TYPE;
    std::memcpy(blk + 2, raw, BLOCK_BYTES);
    w->size = FULL_RAW_BLOCK_BYTES;
  } else {
    const size_t length = size_t(q - blk);
    blk[0] = first ? KIND_FIRST_COMPRESSED : KIND_NEXT_COMPRESSED;
    blk[1] = s_.type;
    write_be24(blk + 2, uint32_t(length - (s_.checked ? 9 : 6)));
    if (s_.checked)
      write_be24(blk + 5, crc32_of(blk + CHECKED_HEADER_BYTES, length - CHECKED_HEADER_BYTES) & 0xFFFFFF);
    w->size = length;
    // A fill block must not open the stream (its length would fail the first block's part test)
    // and its byte 5 must pass the continuation test.
    const uint8_t nibble = raw[0] >> 4;
    w->fill_candidate = !first && !s_.checked && b.size == BLOCK_BYTES && nibble != 7 && nibble != 12 &&
                        is_one_byte_repeated(raw, b.size);
    w->fill_byte = raw[0];
  }
  out_ += w->size;
  return true;
}

bool StreamWriter::write_narrow() {
  for (size_t pos = 0, k = 0; pos < n_; ++k) {
    if (cap_ - out_ < NARROW_HEADER_BYTES + SETTINGS_BYTES + 2) return false;
    uint8_t* const blk = dst_ + out_;
    const size_t budget =
        std::min(NARROW_MAX_PAYLOAD - SETTINGS_BYTES, cap_ - out_ - NARROW_HEADER_BYTES - SETTINGS_BYTES);
    const size_t end = std::min(pos + BLOCK_BYTES, n_);
    const LzEncoder::Result r = encoder_->encode_part(pos, end, s_.reset_each_block ? pos : 0,
                                                      blk + NARROW_HEADER_BYTES + SETTINGS_BYTES, budget);
    if (r.consumed == 0) return false;
    blk[0] = k == 0 ? KIND_FIRST_COMPRESSED : KIND_NEXT_COMPRESSED;
    blk[1] = s_.type;
    write_be16(blk + 2, uint32_t(SETTINGS_BYTES + r.out_bytes));
    blk[4] = NARROW_MARKER;
    blk[5] = s_.settings_byte;
    out_ += NARROW_HEADER_BYTES + SETTINGS_BYTES + r.out_bytes;
    pos += r.consumed;
  }
  return true;
}

// Turns fill candidates into 6-byte fill blocks where at least 524,293 stream bytes start at the
// block (a block length field of 0x07FFFF reads as that many bytes until the fill is recognised),
// then closes the gaps. Returns the new stream length.
size_t apply_fill_blocks(uint8_t* dst, std::vector<WrittenBlock>* blocks) {
  constexpr size_t FILL_NEEDS_BYTES = FILL_LENGTH_FIELD + 6;
  std::vector<bool> fill(blocks->size(), false);
  size_t suffix = 0;
  for (size_t k = blocks->size(); k-- > 0;) {
    const WrittenBlock& w = (*blocks)[k];
    fill[k] = w.fill_candidate && FILL_BLOCK_BYTES + suffix >= FILL_NEEDS_BYTES;
    suffix += fill[k] ? FILL_BLOCK_BYTES : w.size;
  }
  size_t out = 0;
  for (size_t k = 0; k < blocks->size(); ++k) {
    WrittenBlock& w = (*blocks)[k];
    if (fill[k]) {
      const uint8_t kind = dst[w.offset], type = dst[w.offset + 1];
      uint8_t* b = dst + out;
      b[0] = kind;
      b[1] = type;
      write_be24(b + 2, FILL_LENGTH_FIELD);
      b[5] = w.fill_byte;
      w.size = FILL_BLOCK_BYTES;
    } else if (out != w.offset) {
      std::memmove(dst + out, dst + w.offset, w.size);
    }
    w.offset = out;
    out += w.size;
  }
  return out;
}

std::vector<PlannedBlock> plan_full_blocks(size_t n) {
  std::vector<PlannedBlock> plan;
  for (size_t pos = 0; pos < n; pos += BLOCK_BYTES)
    plan.push_back({pos, std::min(BLOCK_BYTES, n - pos), false});
  return plan;
}

// Alternates full blocks with partial uncompressed blocks. A partial block holds no byte pair that
// looks like a block header, and does not end in 0x0C or 0x8C (with the next block's kind byte it
// would form one). `caps` shortens the partial block with the given plan index.
std::vector<PlannedBlock> plan_partial_blocks(const uint8_t* src, size_t n,
                                              const std::map<size_t, size_t>& caps) {
  std::vector<PlannedBlock> plan;
  size_t pos = 0;
  while (pos < n) {
    const size_t full = std::min(BLOCK_BYTES, n - pos);
    plan.push_back({pos, full, false});
    pos += full;
    if (pos >= n) break;
    size_t limit = std::min(PARTIAL_RAW_MAX_BYTES, n - pos - 1);
    if (auto it = caps.find(plan.size()); it != caps.end()) limit = std::min(limit, it->second);
    size_t len = limit;
    for (size_t i = 0; i + 1 < limit; ++i) {
      if (is_header_pair(src[pos + i], src[pos + i + 1])) {
        len = i + 1;
        break;
      }
    }
    while (len > 0 &&
           (src[pos + len - 1] == KIND_NEXT_COMPRESSED || src[pos + len - 1] == KIND_FIRST_COMPRESSED))
      --len;
    if (len == 0) continue;
    plan.push_back({pos, len, true});
    pos += len;
  }
  return plan;
}

// The index of the first partial block that the fixed-offset probes of a reader would take for a
// full block, or for the end of the stream; -1 when there is none.
long find_misread_partial(const uint8_t* s, size_t total, const std::vector<WrittenBlock>& blocks) {
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (!blocks[k].raw_partial) continue;
    const size_t o = blocks[k].offset, rest = total - o;
    const bool full_probe =
        rest == FULL_RAW_BLOCK_BYTES ||
        (rest > FULL_RAW_BLOCK_BYTES && (s[o + FULL_RAW_BLOCK_BYTES] == KIND_NEXT_COMPRESSED ||
                                         s[o + FULL_RAW_BLOCK_BYTES] == KIND_NEXT_RAW));
    const bool end_probe = rest > BLOCK_BYTES + 1 && s[o + BLOCK_BYTES] == KIND_NEXT_COMPRESSED &&
                           is_known_type(s[o + BLOCK_BYTES + 1]);
    if (full_probe || end_probe) return long(k);
  }
  return -1;
}

size_t compress_wide(const Settings& s, const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  std::vector<WrittenBlock> written;
  std::map<size_t, size_t> caps;
  for (int attempt = 0; attempt <= PARTIAL_RAW_ATTEMPTS; ++attempt) {
    const bool partial = s.partial_raw && attempt < PARTIAL_RAW_ATTEMPTS;
    const std::vector<PlannedBlock> plan = partial ? plan_partial_blocks(src, n, caps) : plan_full_blocks(n);
    StreamWriter writer(s, src, n, dst, cap);
    if (!writer.write_wide(plan, &written)) return 0;
    const size_t total = apply_fill_blocks(dst, &written);
    if (!partial) return total;
    const long bad = find_misread_partial(dst, total, written);
    if (bad < 0) return total;
    caps[size_t(bad)] = plan[size_t(bad)].size - 1;
  }
  return 0;
}

}  // namespace

bool is_codec_supported(int32_t codec) {
  for (int32_t id : CODEC_IDS)
    if (id == codec) return true;
  return false;
}

int codec_mark(int32_t codec) {
  switch (codec) {
    case CODEC_TYPE6:
    case CODEC_TYPE10:
    case CODEC_TYPE12:
    case CODEC_TYPE2:
    case CODEC_PARTIAL_RAW: return 0;
    case CODEC_TYPE10_B: return 1;
    default: return -1;
  }
}

int type_byte_of_codec(int32_t codec, bool block_checks) {
  const uint8_t check = block_checks ? CHECKED_TYPE_BIT : 0;
  switch (codec) {
    case CODEC_TYPE6:
    case CODEC_PARTIAL_RAW: return 6 | check;
    case CODEC_TYPE10:
    case CODEC_TYPE10_B: return 10 | check;
    case CODEC_TYPE12: return 12 | check;
    case CODEC_TYPE2: return 2;
    default: return -1;
  }
}

int32_t compress(int32_t codec, const void* src, int32_t src_len, void* dst, int32_t level,
                 const CompressOptions* options) {
  if (src == nullptr || dst == nullptr || src_len <= 0) return 0;
  CompressOptions o = FIXED_OPTIONS;
  if (options != nullptr) std::memcpy(&o, options, sizeof o);
  const std::optional<Settings> s = resolve_settings(codec, level, o);
  if (!s) return 0;
  const size_t n = size_t(src_len), cap = 2 * n;
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  if (s->narrow) {
    StreamWriter writer(*s, in, n, out, cap);
    return writer.write_narrow() ? int32_t(writer.size()) : 0;
  }
  return int32_t(compress_wide(*s, in, n, out, cap));
}

}  // namespace standin
