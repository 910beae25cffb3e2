// container_oracle.cpp - the plain reading of a container stream used as a test oracle. It follows
// the grammar to the letter and shares only the field helpers with the program: were it to share the
// program's reader, a fault in that reader would be in the oracle too and no test would see it. So it
// knows nothing of check records: a raw block of negative length, like any length of 0 or less,
// copies nothing, which is what makes the records invisible to every reader of the format. Only the
// open record's length is known to it, as what begins a container joined after another.
#include "support/container_oracle.h"

#include <array>
#include <utility>
#include <vector>

#include "container/container_format.h"
#include "standin/standin_codec.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool take(size_t n, const uint8_t** out) {
    if (size - at < n) return false;
    *out = data + at;
    at += n;
    return true;
  }
  bool int32(int32_t* v) {
    const uint8_t* p;
    if (!take(4, &p)) return false;
    *v = LoadLE<int32_t>(p);
    return true;
  }
  bool int64(int64_t* v) {
    const uint8_t* p;
    if (!take(8, &p)) return false;
    *v = LoadLE<int64_t>(p);
    return true;
  }
  bool bytes(int32_t n, std::string* out) {
    if (n <= 0) return true;
    const uint8_t* p;
    if (!take(static_cast<size_t>(n), &p)) {
      out->append(reinterpret_cast<const char*>(data + at), size - at);  // a prefix may be written
      at = size;
      return false;
    }
    out->append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    return true;
  }
};

}  // namespace

bool read_container_plainly(const uint8_t* data, size_t size, std::string* out) {
  Reader r{data, size};
  for (bool first = true;; first = false) {
    int32_t y;
    if (!r.int32(&y)) return false;
    if (y < 0 && first && y != END_MARKER) return false;  // no container begins so
    if (y < 0) {
      // After an end marker: the end of the input, an empty container, or another container, which
      // begins with its open record (a raw block whose length is 02 00 00 CF, 01 00 00 CF in version 1).
      for (;;) {
        if (r.at == r.size) return true;
        int32_t next, open;
        if (!r.int32(&next)) return false;
        if (next == END_MARKER) continue;
        if (next != 0 || !r.int32(&open) ||
            (open != CheckLength(CHECK_TAG_OPEN, CHECK_VERSION) &&
             open != CheckLength(CHECK_TAG_OPEN, CHECK_VERSION_BLOCKS)))
          return false;
        break;
      }
      continue;
    }
    if (y == 0) {
      int32_t length;
      if (!r.int32(&length) || !r.bytes(length, out)) return false;
      continue;
    }
    struct Record {
      int32_t codec, level, size;
    };
    std::vector<Record> records;
    int64_t sum = 0;
    for (int32_t i = 0; i < y; i++) {
      const uint8_t* option;
      int32_t s;
      if (!r.take(1, &option) || !r.int32(&s) || s <= 0) return false;
      // Codec 8's levels as themselves (-4 to 9); 16 x k + (level & 15) for codecs 9, 11, 13.
      const uint8_t v = *option;
      const int32_t k = v < 64 ? v >> 4 : 0, low = v & 15;
      const int32_t level = v >= 64 || k == 0 ? static_cast<int8_t>(v) : (low > 9 ? low - 16 : low);
      if (level < -4 || level > 9) return false;
      records.push_back({std::array<int32_t, 4>{8, 9, 11, 13}[static_cast<size_t>(k)], level, s});
      sum += s;
    }
    int64_t total;
    if (!r.int64(&total) || total != sum || total >= (int64_t{1} << 31)) return false;
    const uint8_t* decoded;
    if (!r.take(static_cast<size_t>(total), &decoded)) return false;
    int32_t first_gap;
    if (!r.int32(&first_gap) || !r.bytes(first_gap, out)) return false;
    size_t offset = 0;
    for (const auto& [codec, level, s] : records) {
      std::vector<uint8_t> rebuilt(2 * static_cast<size_t>(s) + 16);
      const int32_t n = standin::compress(codec, decoded + offset, s, rebuilt.data(), level, nullptr);
      if (n <= 0) return false;
      out->append(reinterpret_cast<const char*>(rebuilt.data()), static_cast<size_t>(n));
      offset += static_cast<size_t>(s);
      int32_t g;
      if (!r.int32(&g) || !r.bytes(g, out)) return false;
    }
  }
}

std::string without_check_records(const std::string& container) {
  Reader r{reinterpret_cast<const uint8_t*>(container.data()), container.size()};
  std::string kept;
  const auto keep_from = [&](size_t from) { kept.append(container, from, r.at - from); };
  for (;;) {
    const size_t start = r.at;
    int32_t y;
    if (!r.int32(&y)) break;
    if (y < 0) {
      keep_from(start);
      break;
    }
    if (y == 0) {
      int32_t length;
      const uint8_t* p;
      if (!r.int32(&length) || (length > 0 && !r.take(static_cast<size_t>(length), &p))) break;
      if (length >= 0) keep_from(start);
      continue;
    }
    int64_t total = 0;
    const uint8_t* p;
    bool whole = true;
    for (int32_t i = 0; i < y && whole; i++) {
      int32_t s;
      whole = r.take(1, &p) && r.int32(&s);
    }
    whole = whole && r.int64(&total) && total >= 0 && r.take(static_cast<size_t>(total), &p);
    for (int32_t i = 0; i <= y && whole; i++) {
      int32_t g;
      whole = r.int32(&g) && (g <= 0 || r.take(static_cast<size_t>(g), &p));
    }
    if (!whole) break;
    keep_from(start);
  }
  return kept;
}
