// shared_tries_test.cpp - a candidate's tries shared with helpers on other threads record what the
// owner alone records: the same pair, the same pairs tried, the same cost and cut, the same count of
// compressions; the helpers' tries after the pair that reproduced are counted apart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "buffers/crc32.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "encoder/verify.h"
#include "support/codec_fixture.h"
#include "support/codec_test_fixture.h"
#include "support/test_data.h"
#include "tasks/buffer_pool.h"

namespace {

class SharedTries : public StandinFixture {};

struct TOutcome {
  int32_t Option = 0;
  TTries Tries;
  int64_t Compressions = 0;
  int64_t Speculative = 0;
};

int64_t compressions(const TLevelWork& AWork) {
  int64_t n = 0;
  for (const auto& c : AWork.Compressions) n += c.load();
  return n;
}

// The owner's first try alone, then AHelpers threads beside its other tries.
TOutcome run(const std::string& ADecoded, const std::string& AFound, const TTries& ATries, int32_t AHelpers,
             TBufferPool& APool, TGuesses* AGuesses = nullptr) {
  const TSharedTries::TInput input{reinterpret_cast<const uint8_t*>(ADecoded.data()),
                                   static_cast<int32_t>(ADecoded.size()),
                                   reinterpret_cast<const uint8_t*>(AFound.data()),
                                   static_cast<int32_t>(AFound.size()),
                                   CRC32(0, AFound.data(), AFound.size()),
                                   AGuesses};
  TSharedTries shared(input, ATries);
  std::vector<uint8_t> destination(
      static_cast<size_t>(OodleDLL::CompressRoom(input.DecodedSize) + OodleDLL::BUFFER_SLACK));
  shared.Work(destination.data(), 1);
  std::vector<std::thread> helpers;
  for (int32_t i = 0; i < AHelpers; i++) helpers.emplace_back([&] { shared.Help(APool); });
  shared.Work(destination.data());
  TOutcome outcome;
  outcome.Tries = ATries;
  TLevelWork work;
  // A guess was counted as speculative when it was made.
  for (size_t i = 0; AGuesses != nullptr && i < AGuesses->Count(); i++)
    if ((*AGuesses)[i].Result.load() == 1 || (*AGuesses)[i].Result.load() == 2)
      work.SpeculativeCompressions++;
  outcome.Option = shared.Close(outcome.Tries, work);
  for (std::thread& t : helpers) t.join();
  outcome.Compressions = compressions(work);
  outcome.Speculative = work.SpeculativeCompressions.load();
  return outcome;
}

TTries tries_of(std::initializer_list<int32_t> AOptions, size_t AFree, double AWorkCap) {
  TTries tries;
  for (int32_t option : AOptions) tries.Levels.Add(option);
  for (size_t i = 0; i < AFree; i++) tries.Levels.Free |= LevelBit(tries.Levels.Levels[i]);
  tries.WorkCap = AWorkCap;
  return tries;
}

// The same tries, leaving what the lengths of the failed ones point away from untried.
TTries deferring(TTries ATries) {
  ATries.Defer = true;
  return ATries;
}

TEST_F(SharedTries, HelpersChangeNothingThatIsRecorded) {
  const std::string decoded = lzlift_test::text_without_block_starts(60000, 5);
  const double level8 = Level8Equivalents(8, static_cast<int64_t>(decoded.size()));
  struct Case {
    const char* name;
    int32_t made_with;  // option value of the stream; 0: a stream no pair makes
    TTries tries;
    int32_t option;  // the pair recorded
    size_t tried;    // pairs tried
    bool cut;
    size_t planned;  // pairs tried when none reproduces
  };
  const Case cases[] = {
      {"the first try reproduces", 8, tries_of({8, 4, 6}, 3, 0), 8, 1, false, 3},
      {"a later one", 6, tries_of({8, 4, 3, 7, 6, 5, 9}, 7, 0), 6, 5, false, 7},
      {"none", 0, tries_of({8, 4, 3, 7, 6}, 5, 0), 0, 5, false, 5},
      // Only level 8 is free; level 9 does not fit in the bound, the cheaper 4, 5 and 7 after it do.
      {"the bound passes one over", 5, tries_of({8, 9, 4, 5, 7}, 1, 2.2 * level8), 5, 3, true, 4},
      {"codec 11's pairs", 16 * 2 + 4, tries_of({16 + 8, 16 * 2 + 8, 16 + 4, 16 * 2 + 4}, 4, 0), 16 * 2 + 4,
       4, false, 4},
      // The try of 8 makes a longer stream than level 9's: it points past 4 and 6, to 9.
      {"the hints point past two", 9, tries_of({8, 4, 6, 9}, 4, 0), 9, 2, false, 4},
      {"the hints point past two, which wait", 9, deferring(tries_of({8, 4, 6, 9}, 4, 0)), 9, 2, false, 4},
      // A foreign stream: after 8 and the one pair its length points to, they point nowhere.
      {"what they point away from waits", 0, deferring(tries_of({8, 4, 3, 7, 6, 5, 9}, 7, 0)), 0, 2, false,
       7},
  };
  TBufferPool pool(int64_t{1} << 30);
  for (const Case& c : cases) {
    TTries tries = c.tries;
    if (tries.WorkCap == 0) tries.WorkCap = std::numeric_limits<double>::infinity();
    const std::string found = c.made_with == 0
                                  ? make_foreign_stream(decoded)
                                  : make_stream(decoded, CodecIdOf(c.made_with), LevelOf(c.made_with));
    const TOutcome alone = run(decoded, found, tries, 0, pool);
    EXPECT_EQ(alone.Option, c.option) << c.name;
    EXPECT_EQ(alone.Compressions, static_cast<int64_t>(c.tried)) << c.name;
    EXPECT_EQ(alone.Tries.Cut, c.cut) << c.name;
    EXPECT_EQ(alone.Speculative, 0) << c.name;
    // Each pair given is tried, or left for later when the tries defer.
    if (alone.Option == 0) {
      EXPECT_EQ(alone.Tries.Tried | alone.Tries.Deferred, tries.Levels.Mask()) << c.name;
    }
    for (int32_t helpers : {1, 3, 6}) {
      const TOutcome shared = run(decoded, found, tries, helpers, pool);
      EXPECT_EQ(shared.Option, alone.Option) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Tried, alone.Tries.Tried) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Spent, alone.Tries.Spent) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Cut, alone.Tries.Cut) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Deferred, alone.Tries.Deferred) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Hints.Above, alone.Tries.Hints.Above) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Tries.Hints.Below, alone.Tries.Hints.Below) << c.name << ", " << helpers << " helpers";
      EXPECT_EQ(shared.Compressions, alone.Compressions) << c.name << ", " << helpers << " helpers";
      // Helpers make no try that the walk would not make when nothing reproduced.
      EXPECT_LE(shared.Compressions + shared.Speculative, static_cast<int64_t>(c.planned))
          << c.name << ", " << helpers << " helpers";
    }
  }
}

// A try made ahead stands for its pair's try: its result is taken as it is (here sometimes a false
// one, so that the test sees it taken), counted with the walk's tries and no longer as speculative.
// One not begun is taken over by the walk, so that it is never made twice; one being made is waited
// for, and made by the walk only when its maker failed; one at a pair the walk does not reach
// changes nothing.
TEST_F(SharedTries, ATryMadeAheadStandsForItsPair) {
  const std::string decoded = lzlift_test::text_without_block_starts(40000, 9);
  const std::string found = make_stream(decoded, 8, 6);
  const TTries tries = tries_of({8, 4, 6, 9}, 4, 0);
  TBufferPool pool(int64_t{1} << 30);
  struct TGuess {
    int32_t option;
    int8_t result;  // as stored, 0 not made
  };
  struct Case {
    const char* name;
    std::vector<TGuess> guesses;
    int8_t later;  // what the maker of a guess being made stores while the walk runs
    int32_t recorded;
    int64_t speculative;
    std::vector<int8_t> after;  // the guesses' states after the walk
  };
  const Case cases[] = {
      {"a guess that reproduced at 4", {{4, 2}}, 0, 4, 0, {2}},
      {"a guess that did not at 6", {{6, 1}}, 0, 0, 0, {1}},
      {"a guess not begun", {{4, TGuessedTry::NOT_MADE}}, 0, 6, 0, {TGuessedTry::TAKEN}},
      {"a guess being made, waited for", {{4, TGuessedTry::MAKING}}, 2, 4, 0, {2}},
      {"a guess whose maker failed",
       {{4, TGuessedTry::MAKING}},
       TGuessedTry::NOT_MADE,
       6,
       0,
       {TGuessedTry::NOT_MADE}},
      {"a guess at 9, after the pair that reproduces", {{9, 1}}, 0, 6, 1, {1}},
      {"guesses of the next pairs too", {{8, 1}, {4, 1}, {6, 2}, {9, 1}}, 0, 6, 1, {1, 1, 2, 1}},
      {"the next pairs, one not made",
       {{8, 1}, {4, TGuessedTry::NOT_MADE}, {6, 2}},
       0,
       6,
       0,
       {1, TGuessedTry::TAKEN, 2}},
  };
  for (const Case& c : cases) {
    TTries t = tries;
    t.WorkCap = std::numeric_limits<double>::infinity();
    std::vector<int32_t> options;
    for (const TGuess& g : c.guesses) options.push_back(g.option);
    TGuesses guesses(options);
    for (size_t i = 0; i < c.guesses.size(); i++) guesses[i].Result = c.guesses[i].result;
    std::thread maker;
    if (c.guesses[0].result == TGuessedTry::MAKING)
      maker = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guesses.Store(guesses[0], c.later);
      });
    const TOutcome outcome = run(decoded, found, t, 0, pool, &guesses);
    if (maker.joinable()) maker.join();
    EXPECT_EQ(outcome.Option, c.recorded) << c.name;
    EXPECT_EQ(outcome.Speculative, c.speculative) << c.name;
    for (size_t i = 0; i < c.after.size(); i++)
      EXPECT_EQ(guesses[i].Result.load(), c.after[i]) << c.name << ", " << i;
    const int64_t tried = c.recorded == 4 ? 2 : c.recorded == 6 ? 3 : 4;
    EXPECT_EQ(outcome.Compressions, tried) << c.name;
  }
}

// Guesses extended by more pairs (those a row's tries left for later) keep what was made of the
// ones before, and give to their makers only the pairs they lacked; a guess still being made, or
// taken by a try, is not taken for made.
TEST(Guesses, ExtendedKeepWhatWasMadeAndGiveOnlyThePairsTheyLacked) {
  const int8_t NOT_MADE = TGuessedTry::NOT_MADE;
  struct TBefore {
    int32_t Option;
    int8_t Result;
    int32_t Length;
  };
  struct Case {
    const char* Name;
    std::vector<TBefore> Before;  // empty: none
    std::vector<int32_t> More;
    std::vector<int32_t> Options;  // of the extended ones, none when null
    std::vector<int8_t> Results;
    std::vector<int32_t> Lengths;
  };
  const Case cases[] = {
      {"none before", {}, {8, 4}, {8, 4}, {NOT_MADE, NOT_MADE}, {0, 0}},
      {"made, being made, reproduced and taken before",
       {{8, 1, 700}, {4, TGuessedTry::MAKING, 0}, {6, 2, 650}, {9, TGuessedTry::TAKEN, 0}},
       {4, 9, 3, 5},
       {8, 4, 6, 9, 3, 5},
       {1, NOT_MADE, 2, NOT_MADE, NOT_MADE, NOT_MADE},
       {700, 0, 650, 0, 0, 0}},
      {"nothing they lack", {{8, 1, 700}, {4, 1, 710}}, {4, 8}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> options;
    for (const TBefore& b : c.Before) options.push_back(b.Option);
    TGuesses before(options, 1);
    for (size_t i = 0; i < c.Before.size(); i++)
      before.Store(before[i], c.Before[i].Result, {c.Before[i].Result == 2, c.Before[i].Length});
    const std::shared_ptr<TGuesses> extended =
        TGuesses::Extended(c.Before.empty() ? nullptr : &before, c.More);
    if (c.Options.empty()) {
      EXPECT_EQ(extended, nullptr) << c.Name;
      continue;
    }
    ASSERT_NE(extended, nullptr) << c.Name;
    ASSERT_EQ(extended->Count(), c.Options.size()) << c.Name;
    for (size_t i = 0; i < c.Options.size(); i++) {
      EXPECT_EQ((*extended)[i].Option, c.Options[i]) << c.Name << ", " << i;
      EXPECT_EQ((*extended)[i].Result.load(), c.Results[i]) << c.Name << ", " << i;
      EXPECT_EQ((*extended)[i].Length.load(), c.Lengths[i]) << c.Name << ", " << i;
    }
    // The makers claim the pairs that were lacking, in order, and nothing else.
    const size_t lacking = c.Options.size() - c.Before.size();
    EXPECT_EQ(extended->Claimable(), lacking) << c.Name;
    for (size_t i = 0; i < lacking; i++) EXPECT_EQ(extended->Claim(), c.Before.size() + i) << c.Name;
    EXPECT_GE(extended->Claim(), extended->Count()) << c.Name;
  }
}

}  // namespace
