// standin_sample_data.cpp - the seeded sample generators.
#include "standin_sample_data.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

// Order matters here: fill_text favours low indices, so the front of the list dominates text
// samples. Each word must start with a lowercase ASCII letter, because capitals are made by
// arithmetic on it. Adding, removing or moving a word changes the text bytes that a given seed
// yields.
constexpr const char* WORDS[] = {
    "the",        "of",          "and",         "to",        "in",         "a",          "is",
    "that",       "for",         "it",          "as",        "was",        "with",       "be",
    "by",         "on",          "not",         "he",        "this",       "are",        "or",
    "his",        "from",        "at",          "which",     "but",        "have",       "an",
    "had",        "they",        "you",         "were",      "their",      "one",        "all",
    "we",         "can",         "her",         "has",       "there",      "been",       "if",
    "more",       "when",        "will",        "would",     "who",        "so",         "no",
    "stream",     "window",      "block",       "decoded",   "buffer",     "length",     "library",
    "thread",     "worker",      "record",      "table",     "scanner",    "header",     "bytes",
    "program",    "encode",      "decode",      "input",     "output",     "memory",     "system",
    "number",     "value",       "between",     "because",   "through",    "another",    "without",
    "position",   "together",    "different",   "question",  "important",  "children",   "example",
    "government", "development", "information", "something", "everything", "understand", "particular",
    "experience", "compression",
};
constexpr size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

void fill_random(SampleRng& rng, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = rng.next();
    std::memcpy(out + i, &v, 8);
  }
  // A tail of 1 to 7 bytes costs one whole draw: n = 13 uses two draws and keeps 5 bytes of the
  // second.
  if (i < n) {
    const uint64_t v = rng.next();
    std::memcpy(out + i, &v, n - i);
  }
}

// One draw settles each word and what follows it: the remainders of r and r >> 20 pick the word,
// and bits 40 to 44 the punctuation. Output stops at exactly n bytes, even inside a word.
void fill_text(SampleRng& rng, uint8_t* out, size_t n) {
  size_t i = 0, line = 0;
  bool capital = true;
  while (i < n) {
    // The minimum of two draws favours the first (most common) words.
    const uint64_t r = rng.next();
    const size_t w = std::min(size_t(r % WORD_COUNT), size_t((r >> 20) % WORD_COUNT));
    const char* word = WORDS[w];
    for (size_t k = 0; word[k] && i < n; ++k, ++line)
      out[i++] = uint8_t(capital && k == 0 ? word[k] - 'a' + 'A' : word[k]);
    capital = false;
    if (i >= n) break;
    const uint64_t p = (r >> 40) % 32;
    if (p == 0) {
      out[i++] = '.';
      capital = true;
    } else if (p == 1) {
      out[i++] = ',';
    }
    if (i < n) {
      // Only letters of words count towards line, so the break follows the word that takes the
      // count past 70: at 68, "stream" makes it 74 and a newline follows.
      out[i++] = line > 70 ? '\n' : ' ';
      if (line > 70) line = 0;
    }
  }
}

}  // namespace

// The state steps by an odd constant modulo 2^64, so it takes every value before repeating, and
// any seed works, zero included.
uint64_t SampleRng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fill_sample(SampleKind kind, SampleRng& rng, uint8_t* out, size_t size_bytes) {
  switch (kind) {
    case SampleKind::random: fill_random(rng, out, size_bytes); return;
    case SampleKind::text: fill_text(rng, out, size_bytes); return;
    case SampleKind::zeros: std::memset(out, 0, size_bytes); return;
    case SampleKind::mixed:
      for (size_t i = 0; i < size_bytes;) {
        const size_t run = std::min(size_bytes - i, size_t(1 + rng.below(65536)));
        // The draw gives 0 to 2, which relies on mixed being the last enumerator; the recursion is
        // therefore one level deep.
        const auto part = static_cast<SampleKind>(rng.below(3));
        fill_sample(part, rng, out + i, run);
        i += run;
      }
      return;
  }
}

// For a given kind and seed, a shorter sample is a prefix of a longer one.
std::vector<uint8_t> make_sample(SampleKind kind, size_t size_bytes, uint64_t seed) {
  std::vector<uint8_t> v(size_bytes);
  SampleRng rng(seed);
  fill_sample(kind, rng, v.data(), size_bytes);
  return v;
}

}  // namespace standin
