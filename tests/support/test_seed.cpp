// test_seed.cpp - the seeds of the randomised tests.
#include "support/test_seed.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lzlift_test {

uint32_t test_seed() {
  const char* given = std::getenv("LZLIFT_TEST_SEED");
  if (given == nullptr || *given == '\0') return std::random_device{}();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(given, &end, 10);
  if (errno != 0 || *end != '\0' || *given == '-' || value > UINT32_MAX) {
    std::fprintf(stderr, "LZLIFT_TEST_SEED is '%s', which is no seed (a number from 0 to %u)\n", given,
                 static_cast<unsigned>(UINT32_MAX));
    std::abort();
  }
  return static_cast<uint32_t>(value);
}

std::string seed_note(uint32_t ASeed) {
  const std::string n = std::to_string(ASeed);
  return "seed " + n + " (LZLIFT_TEST_SEED=" + n + " replays it)";
}

namespace {

// Set by seed_threads; every call starts a new round, in which threads count from 0 again.
std::atomic<uint64_t> round_seed{0};  // the round in the high half, the seed in the low half
std::atomic<uint32_t> threads_seeded{0};

struct TThreadGenerator {
  uint64_t Round = UINT64_MAX;
  std::mt19937 Generator;
};

}  // namespace

void seed_threads(uint32_t ASeed) {
  const uint64_t round = (round_seed.load() >> 32) + 1;
  threads_seeded.store(0);
  round_seed.store(round << 32 | ASeed);
}

std::mt19937& thread_generator() {
  thread_local TThreadGenerator own;
  const uint64_t now = round_seed.load();
  if (own.Round != now) {
    own.Round = now;
    own.Generator.seed(static_cast<uint32_t>(now) + threads_seeded.fetch_add(1));
  }
  return own.Generator;
}

}  // namespace lzlift_test
