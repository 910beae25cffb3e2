// encode_budget_test.cpp - encode's cost is bounded on any input: the crafted inputs that make size
// discovery expensive (tests/support/hostile_inputs.h), scaled down, are given up by the bound meant
// for them (reported as over-budget) and still pass through exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/stream.h"
#include "codec/size_discovery.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/encode_reports.h"
#include "support/harness.h"
#include "support/hostile_inputs.h"
#include "support/processor_counts.h"

namespace {

std::string encode(const std::string& input, const TEncodeLimits& limits, TReportsSeen* outcomes) {
  return encode_bytes(input, 4, outcomes, limits);
}

bool restores(const std::string& container, const std::string& input) {
  std::string restored;
  return read_container_plainly(reinterpret_cast<const uint8_t*>(container.data()), container.size(),
                                &restored) &&
         restored == input;
}

class EncodeBudget : public ::testing::Test {
 protected:
  void SetUp() override { bind_standin(); }
  void TearDown() override { unbind_codec(); }
};

TEST_F(EncodeBudget, CraftedInputsAreGivenUpByTheirBoundAndPassThrough) {
  constexpr int64_t MiB = 1 << 20;
  // Limits scaled down with the inputs: the work of a window, the bound per compressed byte, memory.
  TEncodeLimits work;
  work.WorkPerWindowByte = 16;
  // The walk's half, 400 MiB: one walk over 5 blocks (about 280 MiB of trials), not two.
  work.WorkAllowance = 800 * MiB;
  TEncodeLimits ratio;
  ratio.BoundPerByte = 64;
  ratio.BoundAllowance = 2 * MiB;
  TEncodeLimits memory;
  memory.MemoryBudget = 64 * MiB;
  // About 160 headers' walks over a chain of 2,000 blocks.
  TEncodeLimits walks;
  walks.WalkPerByte = 1;
  walks.WalkAllowance = 4 * MiB;
  struct Case {
    const char* name;
    THostileFamily family;
    int32_t runs, nesting;
    TEncodeLimits limits;
    int over_budget;  // candidates given up
    TCandidateOutcome first;
  };
  const std::vector<Case> cases = {
      // Its walk would pass the window's work: given up part way.
      {"runs, work", THostileFamily::Runs, 16, 1, work, 1, TCandidateOutcome::OverBudget},
      // The outermost first block is sized in full and fails; its work leaves none for the rest.
      {"nested runs, work", THostileFamily::NestedRuns, 4, 8, work, 7, TCandidateOutcome::DecodeFailed},
      {"runs, bound per byte", THostileFamily::Runs, 64, 1, ratio, 1, TCandidateOutcome::OverBudget},
      {"fills, bound per byte", THostileFamily::Fills, 256, 1, ratio, 1, TCandidateOutcome::OverBudget},
      // A whole stream of 40 MiB needs 80 MiB to be sized: more than the work buffers' 32 MiB.
      {"whole fills, memory", THostileFamily::WholeFills, 160, 1, memory, 1, TCandidateOutcome::OverBudget},
      // Every header walks the shared chain: the walks of the piece run out part way.
      {"shared chain, walks", THostileFamily::SharedChain, 1000, 2000, walks, 1,
       TCandidateOutcome::DecodeFailed},
      // The same under the default limits: sized and kept.
      {"whole fills, defaults", THostileFamily::WholeFills, 160, 1, {}, 0, TCandidateOutcome::Kept},
  };
  for (const auto& c : cases) {
    const std::string input = make_hostile_input(c.family, c.runs, c.nesting);
    TReportsSeen seen;
    const std::string container = encode(input, c.limits, &seen);
    ASSERT_FALSE(seen.Reports.empty()) << c.name << ": the scanner must find the crafted stream";
    EXPECT_EQ(seen.Reports[0].Offset, 1000) << c.name;
    EXPECT_EQ(static_cast<int>(seen.Reports[0].Outcome), static_cast<int>(c.first)) << c.name;
    EXPECT_EQ(seen.Count(TCandidateOutcome::OverBudget), c.over_budget) << c.name;
    EXPECT_TRUE(restores(container, input)) << c.name;
    if (c.limits.MemoryBudget > 0) {
      EXPECT_LE(seen.Stats.WorkBuffersPeak, c.limits.MemoryBudget / 2) << c.name;
    }
  }
}

// Under the default bounds the nested family costs what one candidate may cost, however deep the
// nesting: a candidate that begins inside one being sized waits for it, and once the window's work
// is spent the rest are given up unsized.
TEST_F(EncodeBudget, UnderTheDefaultsNestingDoesNotMultiplyTheWork) {
  const std::string input = make_hostile_input(THostileFamily::NestedRuns, 64, 16);
  TReportsSeen seen;
  const std::string container = encode(input, {}, &seen);
  ASSERT_EQ(seen.Reports.size(), 16u);
  EXPECT_EQ(seen.Count(TCandidateOutcome::OverBudget), 16);
  EXPECT_LE(seen.Stats.Decodes, 2 * TCOUNT + SCOUNT);
  EXPECT_TRUE(restores(container, input));
}

// A few bytes that decode to megabytes and that no level reproduces (other option values) cost their
// cheapest known level and, while the window's allowance lasts, the other known levels and a search;
// once their tries have spent it they cost the cheapest known level alone. A stream that is kept does
// not draw on the allowance: with the default one, the real stream at level 8 after them is kept
// (its own share of tries is short of its try at 8); with one that the claims have spent, it goes out
// unchanged too. The same on any processor count.
TEST_F(EncodeBudget, CompressTriesOfStreamsThatClaimMuchAreBounded) {
  constexpr int64_t MiB = 1 << 20;
  std::string decoded(8 * MiB, '\0');
  for (size_t i = 0; i < 4096; i++) decoded[i] = static_cast<char>((i * 2654435761u) >> 11);
  // The pilot, at level 6: level 8, then the search from -4 up to 6.
  std::string input = std::string(100, 'a') + make_stream(decoded, 8, 6);
  for (int i = 0; i < 5; i++) {
    decoded[0] = static_cast<char>('A' + i);
    input += std::string(100, 'b') + make_foreign_stream(decoded);
  }
  decoded[0] = 'Z';
  input += std::string(100, 'c') + make_stream(decoded, 8, 8) + std::string(100, 'd');
  const auto work = [](const TEncodeStats& AStats) {
    double equivalents = 0;
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++)
      equivalents += Level8Equivalents(level, AStats.LevelBytes[static_cast<size_t>(level - MIN_LEVEL)]);
    return equivalents;
  };
  for (const int64_t allowance : {int64_t{256} * MiB, 40 * MiB}) {
    SCOPED_TRACE(allowance);
    TEncodeLimits limits;
    limits.VerifyAllowance = allowance;
    TReportsSeen seen;
    const std::string container = encode_bytes(input, 1, &seen, limits);
    ASSERT_EQ(seen.Reports.size(), 7u);
    EXPECT_EQ(seen.Reports[0].Outcome, TCandidateOutcome::Kept);
    EXPECT_EQ(seen.Reports[0].Level, 6);
    for (size_t i = 1; i < 6; i++) EXPECT_NE(seen.Reports[i].Outcome, TCandidateOutcome::Kept) << i;
    const bool spent = allowance < 256 * MiB;
    EXPECT_EQ(seen.Reports[6].Outcome, spent ? TCandidateOutcome::OverBudget : TCandidateOutcome::Kept);
    // The pilot's search with the rest of the allowance beside it, at most the allowance again for the
    // tries of what kept nothing, one try past it, the streams' own shares and their cheapest tries.
    const double own = 7 * 160.0 * static_cast<double>(input.size()) / 7 + 7 * Level8Equivalents(6, 8 * MiB);
    EXPECT_LE(work(seen.Stats), 2.0 * static_cast<double>(allowance) + Level8Equivalents(9, 8 * MiB) + own);
    EXPECT_TRUE(restores(container, input));
    for (int32_t processors : lzlift_test::SEVERAL_PROCESSORS) {
      TReportsSeen again;
      EXPECT_EQ(encode_bytes(input, processors, &again, limits), container) << processors << " processors";
      EXPECT_EQ(again.Stats.Compressions, seen.Stats.Compressions) << processors << " processors";
    }
  }
}

// Streams that are kept cost the window nothing: a window of many streams at a thousand to one, kept
// at a known level that is not the cheapest one known, keeps every one, although their tries at it
// are far beyond each stream's own share and, together, beyond the window's allowance. Under a budget
// of 1 GiB the window's decoded bytes may take 256 MiB: 31 streams of 8 MiB fill it but for one
// stream, and every one is kept (the memory of the streams decided once took 8 MiB of it).
TEST_F(EncodeBudget, AWindowOfRealStreamsAtAnyRatioKeepsThemAll) {
  constexpr int64_t MiB = 1 << 20;
  struct Case {
    int64_t budget;
    int32_t streams;  // after the pilot
  };
  for (const Case& c : {Case{0, 40}, Case{1024 * MiB, 30}}) {
    SCOPED_TRACE(c.budget);
    std::string decoded(8 * MiB, '\0');
    for (size_t i = 0; i < 4096; i++) decoded[i] = static_cast<char>((i * 2654435761u) >> 11);
    // The pilot teaches level 6, which is then the cheapest level known; the others are at level 8.
    std::string input = std::string(100, 'a') + make_stream(decoded, 8, 6);
    for (int32_t i = 0; i < c.streams; i++) {
      decoded[0] = static_cast<char>(i);
      decoded[1] = static_cast<char>(i >> 8);
      input += std::string(100, 'b') + make_stream(decoded, 8, 8);
    }
    TEncodeLimits limits;
    limits.MemoryBudget = c.budget;
    TReportsSeen seen;
    const std::string container = encode_bytes(input, 4, &seen, limits);
    ASSERT_EQ(seen.Reports.size(), static_cast<size_t>(c.streams + 1));
    for (size_t i = 0; i < seen.Reports.size(); i++) {
      EXPECT_EQ(seen.Reports[i].Outcome, TCandidateOutcome::Kept) << i;
      EXPECT_EQ(seen.Reports[i].Level, i == 0 ? 6 : 8) << i;
    }
    EXPECT_TRUE(restores(container, input));
  }
}

}  // namespace
