// encode_overlap_test.cpp - a window is scanned and sized while the one before it is still verified,
// and written once that verification is over. The container and every reported outcome stay those of
// one processor, whether jobs end in random orders or the input arrives slowly (the window before
// then ends before the next one is read), with streams across window edges and with the kept
// streams of successive windows at different levels, so that each window's levels are learnt from
// the one before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "buffers/stream.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/processor_counts.h"
#include "support/scripted_streams.h"
#include "support/test_data.h"
#include "support/test_seed.h"
#include "tasks/work_queue.h"

namespace {

constexpr auto& text = lzlift_test::text_without_block_starts;

constexpr auto& noise = lzlift_test::noise;

// Four windows, each ending inside a stream that runs into the next. Window 0 (which tries every
// level) keeps level-8 streams and one each of levels 6 and -2, and ends inside a level-4 stream;
// window 1 keeps level-6 streams; window 2 level -2 streams and ends inside a level-8 stream;
// window 3 a level-4 stream. So the order of the levels changes from window to window.
std::string windows_of_levels() {
  const size_t chunk = static_cast<size_t>(CHUNKSIZE);
  std::string s = noise(1000, 1);
  for (uint32_t i = 0; i < 6; i++)
    s += make_stream(text(60000 + 1000 * i, 10 + i), 8, 8) + noise(3000, 20 + i);
  s += make_stream(text(30000, 70), 8, 6) + noise(1000, 71) + make_stream(text(30000, 72), 8, -2);
  s += noise(chunk - 150 - s.size(), 2);
  s += make_stream(text(300000, 3), 8, 4);
  s += noise(5000, 5);
  for (uint32_t i = 0; i < 5; i++)
    s += make_stream(text(50000 + 700 * i, 30 + i), 8, 6) + noise(2000, 40 + i);
  s += noise(2 * chunk + 500 - s.size(), 6);
  for (uint32_t i = 0; i < 5; i++)
    s += make_stream(text(45000 + 900 * i, 50 + i), 8, -2) + noise(2500, 60 + i);
  s += noise(3 * chunk - 200 - s.size(), 7);
  s += make_stream(text(200000, 8), 8, 8);
  s += make_stream(text(70000, 9), 8, 4);
  return s + noise(3 * chunk + 5 * 1048576 - s.size(), 10);
}

// Every reported position with its outcome and level, in order.
std::vector<std::vector<int64_t>> outcomes(const TReportsSeen& ASeen) {
  std::vector<std::vector<int64_t>> rows;
  for (const TCandidateReport& r : ASeen.Reports)
    rows.push_back(
        {r.Offset, r.Decoded, static_cast<int32_t>(r.Outcome), r.Level, static_cast<int64_t>(r.LevelsTried)});
  return rows;
}

// Hands out the input in pieces of up to 256 KiB, now and then after a pause: windows find their
// input sometimes there, sometimes not yet. ARng must outlive the input.
TScriptedInput slow_input(const std::string& AData, std::mt19937& ARng) {
  return TScriptedInput(AData, {.Piece = [&ARng](int64_t) { return size_t{1} + ARng() % 262144; },
                                .BeforeRead =
                                    [&ARng](int64_t) {
                                      if (ARng() % 8 == 0)
                                        std::this_thread::sleep_for(std::chrono::microseconds(ARng() % 4000));
                                    }});
}

// Sleeps 0 to 3 ms before a job, at random, from the test's seed (seed_threads).
void random_delay() {
  std::mt19937& rng = lzlift_test::thread_generator();
  const auto us = rng() % 3000;
  if (us > 1500) std::this_thread::sleep_for(std::chrono::microseconds(us - 1500));
}

// Sleeps 0 to 20 ms before one job in three, at random: a job may then end after several that
// were posted after it. From the test's seed (seed_threads).
void long_random_delay() {
  std::mt19937& rng = lzlift_test::thread_generator();
  if (rng() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
}

// AInput on 2 and 8 processors, with and without long random job delays, gives the container AOne and
// the outcomes AAlone of one processor.
void expect_the_one_processor_run(const std::string& AInput, const std::string& AOne,
                                  const TReportsSeen& AAlone) {
  const lzlift_test::TTestSeed seed;
  lzlift_test::seed_threads(seed.Value);
  for (const bool delays : {false, true}) {
    TWorkQueue::JobDelayForTesting.store(delays ? long_random_delay : nullptr);
    for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS) {
      TReportsSeen seen;
      EXPECT_TRUE(encode_bytes(AInput, processors, &seen) == AOne)
          << delays << ", " << processors << " processors";
      EXPECT_EQ(outcomes(seen), outcomes(AAlone)) << delays << ", " << processors << " processors";
    }
  }
}

class EncodeOverlap : public StandinFixture {
 protected:
  void TearDown() override {
    TWorkQueue::JobDelayForTesting.store(nullptr);
    StandinFixture::TearDown();
  }
};

TEST_F(EncodeOverlap, WindowsOverlappedGiveTheOneProcessorContainerAndOutcomes) {
  const std::string input = windows_of_levels();
  TReportsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone);
  std::string restored;
  ASSERT_TRUE(read_container_plainly(reinterpret_cast<const uint8_t*>(one.data()), one.size(), &restored));
  ASSERT_TRUE(restored == input);
  // The fixture does what it says: kept streams of four levels, two of them across window edges.
  std::vector<int32_t> levels;
  for (const auto& seen : outcomes(alone))
    if (seen[2] == static_cast<int32_t>(TCandidateOutcome::Kept))
      levels.push_back(static_cast<int32_t>(seen[3]));
  EXPECT_EQ(levels.size(), 21u);
  for (int32_t level : {8, 4, 6, -2})
    EXPECT_NE(std::find(levels.begin(), levels.end(), level), levels.end()) << "level " << level;
  ASSERT_EQ(alone.Written.size(), 4u);

  struct Case {
    const char* name;
    bool delays;
    bool slow_input;
  };
  const lzlift_test::TTestSeed seed;
  lzlift_test::seed_threads(seed.Value);
  for (const Case c :
       {Case{"random job delays", true, false}, Case{"slow input", false, true}, Case{"both", true, true}}) {
    TWorkQueue::JobDelayForTesting.store(c.delays ? random_delay : nullptr);
    for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS) {
      TReportsSeen seen;
      std::string container;
      if (c.slow_input) {
        std::mt19937 rng{7};
        TScriptedInput in = slow_input(input, rng);
        TMemoryStream out;
        Encode(in, out, processors, &seen);
        container = stream_bytes(out);
      } else {
        container = encode_bytes(input, processors, &seen);
      }
      EXPECT_TRUE(container == one) << c.name << ", " << processors << " processors";
      EXPECT_EQ(outcomes(seen), outcomes(alone)) << c.name << ", " << processors << " processors";
      EXPECT_EQ(seen.Written, alone.Written) << c.name << ", " << processors << " processors";
    }
  }
}

// One window whose runs of streams teach a new level each, small streams and one large stream in
// three: a small stream's search may start while large streams after the one before still try what
// it taught, and a large one may then be given what several searches taught at once; it tries them
// in the order they were taught. Every stream tries the same levels, in the same order, on any
// number of processors and in any order of the jobs (a fault in that order shows in some runs).
TEST_F(EncodeOverlap, SearchesThatOvertakeTheRowsBeforeThemGiveTheOneProcessorTries) {
  std::string input = noise(500, 80);
  const int32_t runs[] = {4, 6, -2, 9, 1, 4, 6, 3, 8, 7};
  for (uint32_t i = 0; i < 40; i++) {
    const size_t size = i % 3 == 1 ? 1500000 : 4000 + 100 * i;
    input += make_stream(text(size, 100 + i), 8, runs[i / 4]) + noise(700, 200 + i);
  }
  input += noise(static_cast<size_t>(CHUNKSIZE) + 1000 - input.size(), 81);
  TReportsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone);
  size_t kept = 0;
  for (const auto& seen : outcomes(alone))
    kept += seen[2] == static_cast<int32_t>(TCandidateOutcome::Kept) ? 1 : 0;
  EXPECT_EQ(kept, 40u);
  expect_the_one_processor_run(input, one, alone);
}

// Two windows after the first hold large streams (over 1 MiB decoded) at pairs after the first of
// the order, so that the first guess made for each while the window before is verified does not
// reproduce it: the next pairs are then tried ahead too, and the stream's own tries take those
// results, some of them while they are still being made. One large stream in each that no pair
// reproduces tries every known pair ahead. Every stream's outcome and the pairs it tried stay those
// of one processor.
TEST_F(EncodeOverlap, LargeStreamsTriedAheadGiveTheOneProcessorOutcomes) {
  const size_t chunk = static_cast<size_t>(CHUNKSIZE);
  std::string input = noise(500, 90);
  const int32_t first[] = {8, 8, 8, 6, 6, 4, 3};
  for (uint32_t i = 0; i < 7; i++)
    input += make_stream(text(50000 + 1000 * i, 300 + i), 8, first[i]) + noise(900, 310 + i);
  input += noise(chunk + 300 - input.size(), 91);
  for (uint32_t w = 1; w < 3; w++) {
    const int32_t large[] = {6, 4, 3, 0};
    for (uint32_t i = 0; i < 4; i++) {
      const std::string decoded = text(1100000 + 10000 * i, 400 + 10 * w + i);
      input += (large[i] == 0 ? make_foreign_stream(decoded) : make_stream(decoded, 8, large[i])) +
               noise(800, 420 + 10 * w + i);
      input += make_stream(text(30000, 500 + 10 * w + i), 8, 8) + noise(600, 520 + 10 * w + i);
    }
    input += noise((w + 1) * chunk + 300 - input.size(), 92 + w);
  }
  TReportsSeen alone;
  const std::string one = encode_bytes(input, 1, &alone);
  size_t kept = 0, large = 0;
  for (const auto& seen : outcomes(alone)) {
    kept += seen[2] == static_cast<int32_t>(TCandidateOutcome::Kept) ? 1 : 0;
    large += seen[1] >= 1048576 ? 1 : 0;
  }
  EXPECT_EQ(kept, 21u);
  EXPECT_EQ(large, 8u);
  expect_the_one_processor_run(input, one, alone);
}

}  // namespace
