// test_seed.h - the seeds of the randomised tests: fresh on every run, named in every failure, and
// taken from LZLIFT_TEST_SEED when it is set, so that a failure can be run again with its seed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace lzlift_test {

// LZLIFT_TEST_SEED when it is set (a decimal number), else a fresh seed from the system. A value that
// is not a number stops the test process with a message: a replay must never run on another seed.
uint32_t test_seed();

// "seed N (LZLIFT_TEST_SEED=N replays it)".
std::string seed_note(uint32_t ASeed);

// A test's seed, named in every failure within the scope it is declared in:
//   const lzlift_test::TTestSeed seed;
//   std::mt19937 random(seed.Value);
class TTestSeed {
 public:
  explicit TTestSeed(const char* AFile = __builtin_FILE(), int ALine = __builtin_LINE())
      : Value(test_seed()), FTrace(AFile, ALine, seed_note(Value)) {}
  const uint32_t Value;

 private:
  ::testing::ScopedTrace FTrace;
};

// Generators for threads that the test does not start itself (the workers that run job delays):
// after seed_threads(S), the n-th thread (from 0) to call thread_generator() gets a generator seeded
// with S + n. A thread that called it before the last seed_threads is seeded again. Which thread is
// the n-th depends on timing, so a replay gives the same delays in a similar order, not the same run.
void seed_threads(uint32_t ASeed);
std::mt19937& thread_generator();

}  // namespace lzlift_test
