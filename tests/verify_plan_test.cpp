// verify_plan_test.cpp - the verification plan driven by scripted verdicts, without threads: the
// window's outcome is that of a plain walk through its rows one at a time, whatever order its jobs
// end in, and the pacing keeps foreign streams from starving the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/levels.h"
#include "encoder/level_order.h"
#include "encoder/verify.h"
#include "encoder/verify_plan.h"

namespace {

constexpr int64_t PER_BYTE = 160;
constexpr int64_t ALLOWANCE = int64_t{256} << 20;

// A scripted row: its class, sizes, and the option values that reproduce it (none for a foreign one).
struct TScripted {
  int32_t Class = 1;
  int32_t CSize = 20000;
  int32_t Unpacked = 60000;
  std::vector<int32_t> Reproduce;
  int32_t Misleads = 0;  // its failed tries make longer streams (+1) or shorter (-1), whatever their level
};

// What a try at AOption makes of row AScript: the bytes found again, or a stream that the stronger
// levels of the codec that made the row make shorter; a foreign row's tries all make longer ones.
TTryOutcome TryOf(const TScripted& AScript, int32_t AOption) {
  const std::vector<int32_t>& made = AScript.Reproduce;
  if (std::find(made.begin(), made.end(), AOption) != made.end()) return {true, AScript.CSize};
  if (AScript.Misleads != 0) return {false, AScript.CSize + 5 * AScript.Misleads};
  if (made.empty() || CodecIndexOf(made[0]) != CodecIndexOf(AOption)) return {false, AScript.CSize + 50};
  return {false, AScript.CSize + 3 * (LevelOf(made[0]) - LevelOf(AOption))};
}

// A window's script: each character a row. 'F' a foreign row of class 1; a digit a row of class 1
// that codec 8 at that level reproduces ('0' for level -2); a lower-case letter a row of class 2 that
// codec 9 ('a' to 'j': levels 0+) or 11 ('k' to 't') at level (letter - base) reproduces; 'x' a
// class-2 row that nothing reproduces; 'H' a huge foreign row whose tries the allowance cuts; 'M' a
// row that levels 9, 8 and 4 all reproduce, so that the order of its tries shows in its verdict; 'W' a
// row that level 9 reproduces and whose other tries all make shorter streams, pointing away from it;
// 'V' one that level 3 reproduces and whose other tries all make longer ones.
std::vector<TScripted> Script(const std::string& AText) {
  std::vector<TScripted> rows;
  for (size_t i = 0; i < AText.size(); i++) {
    TScripted row;
    row.Unpacked = 60000 + 997 * static_cast<int32_t>(i % 13);
    const char c = AText[i];
    if (c >= '0' && c <= '9') row.Reproduce = {c == '0' ? -2 : c - '0'};
    if (c >= 'a' && c <= 't') {
      row.Class = 2;
      const int32_t level = (c - 'a') % 10;
      row.Reproduce = {OptionValue(c < 'k' ? 1 : 2, level == 0 ? 8 : level)};
    }
    if (c == 'x') row.Class = 2;
    if (c == 'M') row.Reproduce = {9, 8, 4};
    if (c == 'W') {
      row.Reproduce = {9};
      row.Misleads = -1;
    }
    if (c == 'V') {
      row.Reproduce = {3};
      row.Misleads = +1;
    }
    if (c == 'H') {
      row.CSize = 40000;
      row.Unpacked = 64 << 20;
    }
    rows.push_back(row);
  }
  return rows;
}

// The outcome of a window: per row its verdict (option value), the pairs tried and whether its bound
// cut its tries; and the walk's total cost.
struct TOutcome {
  std::vector<int32_t> Verdicts;
  std::vector<TLevelMask> Tried;
  std::vector<bool> Cut;
  bool operator==(const TOutcome&) const = default;
};

uint32_t ChecksumOf(size_t AIndex) { return static_cast<uint32_t>(AIndex * 2654435761u + 12345u); }

// Makes ATries of row ARow, as a job would, at once.
void RunTries(TRow& ARow, const TScripted& AScript, const TTries& ATries, bool ASearch) {
  ARow.Tries = ATries;
  ARow.Search = ASearch;
  ARow.Started = true;
  const int32_t option = WalkTries(ARow.Tries, ARow.Unpacked, ARow.CSize,
                                   [&](size_t, int32_t AOption) { return TryOf(AScript, AOption); });
  ARow.Verdict = static_cast<uint8_t>(option);
  ARow.Done.store(true);
}

void FillRow(TRow& ARow, const TScripted& AScript, size_t AIndex) {
  ARow.Offset = static_cast<int64_t>(AIndex) * 100000;
  ARow.CSize = AScript.CSize;
  ARow.Unpacked = AScript.Unpacked;
  ARow.Checksum = ChecksumOf(AIndex);
  ARow.Class = AScript.Class;
}

TOutcome OutcomeOf(const TRows& ARows) {
  TOutcome o;
  for (const TRow& row : ARows) {
    o.Verdicts.push_back(OptionOfByte(row.Verdict));
    o.Tried.push_back(row.Tries.Tried);
    o.Cut.push_back(row.Tries.Cut);
  }
  return o;
}

// The plain walk, one row at a time: what the plan promises, written out.
TOutcome PlainWalk(const std::vector<TScripted>& AScript, const TLevelOrder& AOrder) {
  TVerifyPlan plan(PER_BYTE, ALLOWANCE);
  plan.BeginWindow();
  TRows rows;
  plan.TakeOrder(AOrder, rows);
  for (size_t i = 0; i < AScript.size(); i++) {
    FillRow(rows.emplace_back(), AScript[i], i);
    plan.Add(rows);
  }
  plan.EndScan();
  // The pilots, and what they teach; then the samples, side by side, and what they keep.
  for (int32_t g = 0; g < CODEC_COUNT; g++) {
    const int32_t pilot = plan.Pilot(g);
    if (pilot < 0) continue;
    const auto p = static_cast<size_t>(pilot);
    RunTries(rows[p], AScript[p], plan.FirstTries(rows, p), true);
    if (plan.Settle(g, rows)) continue;
    for (const int32_t r : plan.Samples(g)) {
      const auto at = static_cast<size_t>(r);
      RunTries(rows[at], AScript[at], plan.FirstTries(rows, at), false);
    }
    plan.Settle(g, rows);
  }
  // A search walk: each row, in order, tries what every step so far taught; then searches if its
  // turn has come; a pair taught is tried by every row before and after it that nothing reproduced.
  const auto walk = [&](const std::vector<size_t>& AAt) {
    std::vector<TVerifyPlan::TClassLevels> steps{plan.Levels()};
    // ADecided: the walk is done with the row, so it tries what its hints point away from too.
    const auto catch_up = [&](size_t r, size_t from, bool ADecided) {
      for (size_t k = from; k < steps.size() && rows[r].Verdict == 0; k++) {
        TTries tries = rows[r].Tries;
        tries.Levels = TLevelList();
        tries.WorkCap = rows[r].WorkCap;
        tries.Defer = !ADecided;
        for (const int32_t option : steps[k][static_cast<size_t>(rows[r].Class)].Span())
          if ((tries.Tried & LevelBit(option)) == 0) tries.Levels.Add(option);
        RunTries(rows[r], AScript[r], tries, rows[r].Search);
      }
    };
    for (const size_t r : AAt) catch_up(r, 0, false);
    // Once, the known pairs its bound passed over, while the rows that kept nothing have cost less
    // than the window's allowance.
    const auto retry = [&](size_t r) {
      if (rows[r].Verdict != 0 || !rows[r].Tries.Cut || rows[r].Retried || plan.WasteLeft() <= 0) return;
      rows[r].Retried = true;
      TTries again = rows[r].Tries;
      again.Levels = TLevelList();
      for (const auto& step : steps)
        for (const int32_t option : step[static_cast<size_t>(rows[r].Class)].Span())
          if (((again.Tried | again.Levels.Mask()) & LevelBit(option)) == 0) again.Levels.Add(option);
      again.WorkCap = again.Spent + plan.WasteLeft();
      again.Defer = false;
      if (again.Levels.Count > 0) RunTries(rows[r], AScript[r], again, rows[r].Search);
    };
    // A search, or a probe, of row AAt[at] that has ended: what it teaches every row tries.
    const auto searched = [&](size_t at) {
      const size_t r = AAt[at];
      plan.Pacing(rows[r].Class).Searched(rows[r].Verdict != 0, rows[r].Tries.Spent);
      plan.Waste(rows[r]);
      // A known pair that its hints pointed away from teaches nothing.
      const int32_t found = OptionOfByte(rows[r].Verdict);
      if (found == 0 || (plan.Levels()[static_cast<size_t>(rows[r].Class)].Mask() & LevelBit(found)) != 0)
        return;
      plan.Taught(rows[r].Class, found);
      steps.push_back(plan.Levels());
      for (size_t q = 0; q < AAt.size(); q++) catch_up(AAt[q], steps.size() - 1, q <= at);
    };
    for (size_t at = 0; at < AAt.size(); at++) {
      const size_t r = AAt[at];
      retry(r);
      TSearchPacing& pacing = plan.Pacing(rows[r].Class);
      if (!rows[r].Search && rows[r].Verdict == 0 && pacing.TakeTurn(rows[r].Checksum)) {
        // Its turn: every pair it has not tried.
        TTries search = rows[r].Tries;
        search.WorkCap = rows[r].WorkCap;
        search.Defer = false;
        search.Probe = 0;
        search.Levels = TLevelOrder::Search(search.Tried, rows[r].Class);
        RunTries(rows[r], AScript[r], search, true);
        searched(at);
        continue;
      }
      const int32_t option = OptionOfByte(rows[r].Verdict);
      const TLevelMask known = plan.Levels()[static_cast<size_t>(rows[r].Class)].Mask();
      if (plan.FoundBySample(rows[r])) {
        // A sample that its own search reproduced: a search that taught a pair.
        pacing.Searched(true, rows[r].Tries.Spent);
        plan.Waste(rows[r]);
        continue;
      }
      if (!rows[r].Search && option != 0 && (known & LevelBit(option)) == 0) {
        // Its probe found a pair new to the window: taught as by a search.
        searched(at);
        continue;
      }
      // A probe that found nothing is waste.
      double probed = 0;
      const TLevelList unknown = TLevelOrder::Search(known | rows[r].TriedBefore, rows[r].Class);
      for (const int32_t pair : unknown.Span())
        if (rows[r].Verdict == 0 && !rows[r].Search && (rows[r].Tries.Tried & LevelBit(pair)) != 0)
          probed += Level8Equivalents(LevelOf(pair), rows[r].Unpacked);
      // The known pairs its hints pointed away from, counted as made and as waste before they are.
      const TLevelMask deferred = rows[r].Tries.Deferred & ~rows[r].Tries.Tried;
      TTries late = rows[r].Tries;
      late.Levels = TLevelList();
      late.WorkCap = rows[r].WorkCap;
      late.Defer = false;
      late.Probe = 0;
      late.Deferred = 0;
      double later = 0;
      if (rows[r].Verdict == 0 && deferred != 0) {
        for (const auto& step : steps)
          for (const int32_t pair : step[static_cast<size_t>(rows[r].Class)].Span())
            if ((deferred & ~late.Levels.Mask() & LevelBit(pair)) != 0) late.Levels.Add(pair);
        for (const int32_t pair : late.Levels.Span())
          later += Level8Equivalents(LevelOf(pair), rows[r].Unpacked);
        later = std::min(later, std::max(0.0, rows[r].WorkCap - rows[r].Tries.Spent));
      }
      if (!rows[r].Search) pacing.Passed(rows[r].Tries.Spent + later, probed);
      plan.Waste(rows[r], later);
      if (late.Levels.Count > 0) RunTries(rows[r], AScript[r], late, rows[r].Search);
    }
  };
  std::vector<size_t> all, scouts, steered;
  for (size_t r = 0; r < rows.size(); r++) {
    all.push_back(r);
    if (TVerifyPlan::Steered(rows[r])) {
      steered.push_back(r);
    } else {
      if (CodecsOfClass(rows[r].Class).Count > 1) scouts.push_back(r);
      if (!rows[r].Started) RunTries(rows[r], AScript[r], plan.FirstTries(rows, r), false);
    }
  }
  if (!steered.empty()) {
    walk(scouts);
    for (const size_t r : steered) RunTries(rows[r], AScript[r], plan.FirstTries(rows, r), false);
  }
  walk(all);
  return OutcomeOf(rows);
}

// The plan as the recorder carries it out, with the jobs ending in an order ARng draws: rows start as
// they are recorded when they may, the search walks catch rows up as their jobs end.
class TShuffledRun {
 public:
  TShuffledRun(const std::vector<TScripted>& AScript, uint32_t ASeed) : FScript(AScript), FRng(ASeed) {}

  // AHeldBack: the rows are recorded before the order is known, as in a window whose verification
  // waits for the window before.
  TOutcome Run(const TLevelOrder& AOrder, bool AHeldBack) {
    FPlan.BeginWindow();
    if (!AHeldBack) FPlan.TakeOrder(AOrder, FRows);
    for (size_t i = 0; i < FScript.size(); i++) {
      FillRow(FRows.emplace_back(), FScript[i], i);
      FPlan.Add(FRows);
      TRow& row = FRows.back();
      if (!row.Pilot) FPlan.Settle(TVerifyPlan::Group(row.Class), FRows);
      if (FPlan.MayStart(row)) Post(i, FPlan.FirstTries(FRows, i), row.Pilot);
      if (FRng() % 3 == 0) RunOne();
      if (FRng() % 4 == 0) PostReady();
    }
    FPlan.EndScan();
    if (AHeldBack) {
      FPlan.TakeOrder(AOrder, FRows);
      for (size_t i = 0; i < FRows.size(); i++)
        if (FRows[i].Pilot) Post(i, FPlan.FirstTries(FRows, i), true);
      for (int k = 0; k < 3; k++) RunOne(), PostReady();
    }
    // As the recorder finishes a window: its pilots, then their samples.
    RunAll();
    for (int32_t g = 0; g < CODEC_COUNT; g++) {
      if (FPlan.Pilot(g) < 0 || FPlan.Settle(g, FRows)) continue;
      for (const int32_t r : FPlan.Samples(g))
        if (!FRows[static_cast<size_t>(r)].Started)
          Post(static_cast<size_t>(r), FPlan.FirstTries(FRows, static_cast<size_t>(r)), false);
    }
    RunAll();
    for (int32_t g = 0; g < CODEC_COUNT; g++) FPlan.Settle(g, FRows);
    std::vector<int32_t> all, scouts, steered;
    for (size_t r = 0; r < FRows.size(); r++) {
      const auto at = static_cast<int32_t>(r);
      all.push_back(at);
      if (TVerifyPlan::Steered(FRows[r])) {
        steered.push_back(at);
      } else {
        if (CodecsOfClass(FRows[r].Class).Count > 1) scouts.push_back(at);
        if (!FRows[r].Started) Post(r, FPlan.FirstTries(FRows, r), false);
      }
    }
    if (!steered.empty()) {
      Walk(scouts);
      for (const int32_t r : steered)
        Post(static_cast<size_t>(r), FPlan.FirstTries(FRows, static_cast<size_t>(r)), false);
    }
    RunAll();
    Walk(all);
    return OutcomeOf(FRows);
  }

 private:
  struct TJob {
    size_t Row;
    TTries Tries;
    bool Search;
  };

  // As the recorder does while the next window is scanned: the rows that may start now.
  void PostReady() {
    for (int32_t g = 0; g < CODEC_COUNT; g++)
      if (FPlan.Pilot(g) >= 0) FPlan.Settle(g, FRows);
    for (size_t r = 0; r < FRows.size(); r++)
      if (!FRows[r].Started && FPlan.MayStart(FRows[r])) Post(r, FPlan.FirstTries(FRows, r), FRows[r].Pilot);
  }
  void Post(size_t ARow, const TTries& ATries, bool ASearch) {
    TRow& row = FRows[ARow];
    row.Started = true;
    row.Done.store(false);
    FPending.push_back({ARow, ATries, ASearch});
  }
  bool RunOne() {
    if (FPending.empty()) return false;
    const size_t at = FRng() % FPending.size();
    const TJob job = FPending[at];
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(at));
    RunTries(FRows[job.Row], FScript[job.Row], job.Tries, job.Search);
    FEnded.push_back(job.Row);
    return true;
  }
  void RunAll() {
    while (RunOne()) {
    }
  }
  // The walk as the recorder carries it out, with a wait replaced by ending one job of those posted.
  void Walk(const std::vector<int32_t>& ARows) {
    FEnded.clear();
    TSearchWalk walk(FPlan, ARows);
    walk.Run(
        FRows, [this](size_t ARow, const TTries& ATries, bool ASearch, bool) { Post(ARow, ATries, ASearch); },
        [this](const auto& AReady, const auto& AEnded) {
          for (;;) {
            const std::vector<size_t> ended = std::exchange(FEnded, {});
            for (const size_t r : ended) AEnded(static_cast<int32_t>(r));
            if (AReady()) return;
            if (!RunOne()) throw std::logic_error("the walk waits for a job that was never posted");
          }
        });
  }

  const std::vector<TScripted>& FScript;
  std::mt19937 FRng;
  TVerifyPlan FPlan{PER_BYTE, ALLOWANCE};
  TRows FRows;
  std::vector<TJob> FPending;
  std::vector<size_t> FEnded;
};

// Windows of several classes: pilots that a known pair reproduces, pilots that fail, searches that
// teach pairs before and after them, a class two codecs write with its scouts and steered rows, rows
// whose bound cuts their tries, and rows whose hints point away from the pair that reproduces them.
const std::vector<std::string> WINDOWS = {
    "88888888",
    "F4444444444",
    "FFF66666666F6",
    "F4F4F4F4F4F4F4F4",
    "8F3F8F38F0F3",
    "ab88bb8bbbbbbbbbbbbxbbk",
    "xxbbbbbbbbbbbbbbbbkkk",
    "H8H4H4H4",
    "9876543210",
    "9MMMMMMMMM",
    "FM4M4MF4M4M",
    "F9FFFFFMMMMM",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5555",
    "W8W8WW4W9W",
    "FFFFFFFFFFFFFFFFVV33333333",
    "8848868898808488468848F9880W4868846",
};

// The orders a window may begin with: nothing learnt (its groups have several pilots), and level 8
// of every codec learnt (one pilot each).
std::vector<TLevelOrder> Orders() {
  std::vector<TLevelOrder> orders(2);
  std::array<int64_t, TRY_SLOTS> kept{};
  for (int32_t k = 0; k < CODEC_COUNT; k++) kept[static_cast<size_t>(LevelSlot(OptionValue(k, 8)))] = 1 << 20;
  orders[1].EndWindow(kept);
  return orders;
}

TEST(VerifyPlan, TheWindowsOutcomeIsThePlainWalksWhateverOrderItsJobsEndIn) {
  for (const TLevelOrder& order : Orders()) {
    for (const std::string& text : WINDOWS) {
      SCOPED_TRACE(text);
      const std::vector<TScripted> script = Script(text);
      const TOutcome plain = PlainWalk(script, order);
      for (uint32_t seed = 1; seed <= 20; seed++) {
        TShuffledRun run(script, seed);
        ASSERT_EQ(run.Run(order, seed % 2 == 0), plain) << "seed " << seed << ", learnt " << order.Learnt(1);
      }
    }
  }
}

// Every row that some pair reproduces is kept, in each window above; a foreign row never is. (A
// single such row behind many foreign ones is found only when its turn to search comes: a window of
// 43 foreign rows and one at a new pair loses it, which only a search of every row would avoid.)
TEST(VerifyPlan, EveryRowThatAPairReproducesIsKeptEvenBehindForeignRows) {
  for (const TLevelOrder& order : Orders()) {
    for (const std::string& text : WINDOWS) {
      SCOPED_TRACE(text);
      const std::vector<TScripted> script = Script(text);
      const TOutcome plain = PlainWalk(script, order);
      for (size_t i = 0; i < script.size(); i++) {
        const std::vector<int32_t>& pairs = script[i].Reproduce;
        if (pairs.empty()) {
          EXPECT_EQ(plain.Verdicts[i], 0) << "row " << i;
        } else {
          EXPECT_NE(std::find(pairs.begin(), pairs.end(), plain.Verdicts[i]), pairs.end()) << "row " << i;
        }
      }
    }
  }
}

// What the hints save, with 8, 4, 6 and 9 known (in that order): a row that level 9 reproduces tries
// 8 and then 9, not the pairs between; a row that level 5 reproduces never tries 9; a row whose hints
// point away from its pair tries it all the same.
TEST(VerifyPlan, HintsOrderTheTriesAndSkipNone) {
  const std::vector<TScripted> script = Script("8889W5888");
  std::array<int64_t, TRY_SLOTS> kept{};
  kept[static_cast<size_t>(LevelSlot(8))] = 16 << 20;
  for (const int32_t level : {4, 6, 9}) kept[static_cast<size_t>(LevelSlot(level))] = 1 << 20;
  TLevelOrder order;
  order.EndWindow(kept);
  ASSERT_EQ(order.Levels().Count, 4u);
  ASSERT_EQ(order.Levels().Levels[0], 8);
  const TOutcome plain = PlainWalk(script, order);
  EXPECT_EQ(plain.Verdicts[3], 9);
  EXPECT_EQ(plain.Tried[3], LevelBit(8) | LevelBit(9));
  EXPECT_EQ(plain.Verdicts[4], 9);
  EXPECT_EQ(plain.Verdicts[5], 5);
  // Its first tries: 8, then 4 and 6, which the hints point to, and the probe of -4 to 3; never 9.
  TLevelMask tried5 = LevelBit(8) | LevelBit(4) | LevelBit(6) | LevelBit(5);
  for (const int32_t level : {-4, -3, -2, -1, 1, 2, 3}) tried5 |= LevelBit(level);
  EXPECT_EQ(plain.Tried[5], tried5);
  // Behind foreign rows whose searches taught nothing, rows whose hints point away from 9 have no
  // turn to search: they try 9 when the walk decides them, after their probe of the cheap levels.
  const std::vector<TScripted> late = Script(std::string(16, 'F') + "WW8W");
  const TOutcome behind = PlainWalk(late, order);
  for (const size_t i : {16u, 17u, 19u}) {
    EXPECT_EQ(behind.Verdicts[i], 9) << i;
    EXPECT_NE(behind.Tried[i] & LevelBit(-4), 0u) << i;
  }
  for (uint32_t seed = 1; seed <= 20; seed++) {
    TShuffledRun run(late, seed);
    EXPECT_EQ(run.Run(order, seed % 2 == 0), behind) << "seed " << seed;
  }
}

// A window of rows that nothing reproduces costs a bounded number of searches: about sqrt(2n) and a
// quarter of the window's tries, never one per row, whether the run has learnt its pairs or not (a
// foreign pilot has no samples search).
TEST(VerifyPlan, AWindowThatNothingReproducesSearchesSeldom) {
  for (const TLevelOrder& order : Orders()) {
    for (const size_t n : {10u, 100u, 1000u}) {
      const std::vector<TScripted> script = Script(std::string(n, 'F'));
      const TOutcome plain = PlainWalk(script, order);
      size_t searched = 0;
      double spent = 0, known = 0;
      for (size_t i = 0; i < n; i++) {
        if ((plain.Tried[i] & LevelBit(9)) != 0) searched++;
        known += Level8Equivalents(8, script[i].Unpacked);
      }
      for (size_t i = 0; i < n; i++)
        for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++)
          if (level != 0 && (plain.Tried[i] & LevelBit(level)) != 0)
            spent += Level8Equivalents(level, script[i].Unpacked);
      const double gaps = 2.0 + std::sqrt(2.0 * static_cast<double>(n));
      EXPECT_GE(searched, 2u) << n;
      EXPECT_LE(static_cast<double>(searched), gaps + 0.1 * static_cast<double>(n)) << n;
      // Every row's try of the known pair and its probe of the cheapest others (an eighth of a try of
      // 8 at most), searches that taught nothing within a quarter of all the tries, and those of the
      // gaps (one search and the try of 8: about 4.1 tries of 8). A search is what reaches level 9.
      const double unit = known / static_cast<double>(n);
      EXPECT_LE(spent, (known + gaps * 4.2 * unit) / 0.75) << n;
    }
  }
}

}  // namespace
