// verify_plan.cpp - the verification's decisions: pilots, scouts, the known pairs and the search walks.
#include "encoder/verify_plan.h"

#include <algorithm>
#include <cmath>
#include <utility>

void TVerifyPlan::BeginWindow() {
  FAllowanceLeft = static_cast<double>(FVerifyAllowance);
  FClassRows.fill(0);
  FPilots.fill(-1);
  for (std::vector<int32_t>& samples : FSamples) samples.clear();
  FStage.fill(0);
  FSampling.fill(false);
  FScanned = false;
  FOrder = nullptr;
}

void TVerifyPlan::TakeOrder(const TLevelOrder& AOrder, TRows& ARows) {
  FOrder = &AOrder;
  for (int32_t c = 0; c < 4; c++) FLevels[static_cast<size_t>(c)] = AOrder.Levels(c);
  for (int32_t c = 0; c < 4; c++)
    FSamplesWanted[static_cast<size_t>(Group(c))] = AOrder.Learnt(c) ? 0 : SAMPLES;
  for (TSearchPacing& pacing : FPacing) pacing.BeginWindow();
  FWaste = 0;
  for (size_t r = 0; r < ARows.size(); r++) ChoosePilot(ARows[r], static_cast<int32_t>(r));
}

void TVerifyPlan::ChoosePilot(TRow& ARow, int32_t AIndex) {
  const auto g = static_cast<size_t>(Group(ARow.Class));
  // The group's first row is never a repeat; a repeat takes its first copy's verdict, and is no sample.
  ARow.Pilot = FPilots[g] < 0;
  if (ARow.Pilot) FPilots[g] = AIndex;
  ARow.Sample = !ARow.Pilot && ARow.RepeatOf < 0 && FSamples[g].size() < FSamplesWanted[g];
  if (ARow.Sample) FSamples[g].push_back(AIndex);
}

void TVerifyPlan::Add(TRows& ARows) {
  TRow& row = ARows.back();
  const auto codecClass = static_cast<size_t>(row.Class & 3);
  if (HasOrder()) ChoosePilot(row, static_cast<int32_t>(ARows.size() - 1));
  row.Scout = CodecsOfClass(row.Class).Count == 1 || FClassRows[codecClass] % SCOUT_EVERY == 0;
  FClassRows[codecClass]++;
  // From the rows' sizes alone, in input order, so that what a row may try never depends on when the
  // others run.
  const double own = static_cast<double>(FVerifyPerByte) * row.CSize;
  const double lacking = std::max(0.0, EveryTryEquivalents(row.Class, row.Unpacked) - own);
  const double granted = std::min(lacking, FAllowanceLeft);
  FAllowanceLeft -= granted;
  row.WorkCap = own + granted;
}

TTries TVerifyPlan::FirstTries(const TRows& ARows, size_t AIndex) const {
  const TRow& row = ARows[AIndex];
  TTries tries;
  tries.Levels = FLevels[static_cast<size_t>(row.Class)];
  tries.WorkCap = row.WorkCap;
  tries.Tried = row.TriedBefore;
  // The pilot and the samples search too, so what their hints point away from comes after; the other
  // rows leave it for the search walk.
  const bool searches = SearchesFirst(row);
  tries.Defer = !searches;
  if (searches) {
    // A sample's search goes as far as a try of 8 would cost: the window's other rows wait for it.
    const double most = row.Pilot ? INFINITY : SAMPLE_SEARCH * Level8Equivalents(8, row.Unpacked);
    double cost = 0;
    const TLevelList search = TLevelOrder::Search(tries.Levels.Mask(), row.Class);
    for (size_t i = 0;
         i < search.Count && (cost += Level8Equivalents(LevelOf(search.Levels[i]), row.Unpacked)) <= most;
         i++)
      tries.Levels.Add(search.Levels[i]);
  }
  if (Steered(row)) {
    // The verdicts of the nearest scouts of the class before and after the row: their walk has ended.
    const auto verdict = [&](int64_t AStep) {
      for (auto r = static_cast<int64_t>(AIndex) + AStep; r >= 0 && r < static_cast<int64_t>(ARows.size());
           r += AStep) {
        const TRow& other = ARows[static_cast<size_t>(r)];
        if (other.Class != row.Class || !other.Scout || other.Dropped || other.RepeatOf >= 0) continue;
        return other.Idle() ? OptionOfByte(other.Verdict) : 0;
      }
      return 0;
    };
    const TLevelList known = tries.Levels;
    TLevelList steered;
    for (const int32_t option : {verdict(-1), verdict(+1)})
      if (option != 0 && (steered.Mask() & LevelBit(option)) == 0) steered.Add(option);
    for (const int32_t option : known.Span())
      if ((steered.Mask() & LevelBit(option)) == 0) steered.Add(option);
    steered.Free = known.Free;
    tries.Levels = steered;
  }
  if (!searches) {
    // The probe: the cheapest pairs not known, while they cost little beside a try of 8.
    const double most = PROBE_SHARE * Level8Equivalents(8, row.Unpacked);
    double cost = 0;
    const TLevelList others = TLevelOrder::Search(tries.Levels.Mask() | tries.Tried, row.Class);
    for (const int32_t option : others.Span()) {
      cost += Level8Equivalents(LevelOf(option), row.Unpacked);
      if (cost > most) break;
      tries.Levels.Add(option);
      tries.Probe |= LevelBit(option);
    }
  }
  return tries;
}

bool TVerifyPlan::Settle(int32_t AGroup, const TRows& ARows) {
  const auto g = static_cast<size_t>(AGroup);
  if (FStage[g] == 2) return true;
  if (FPilots[g] < 0 || !HasOrder()) return false;
  const TRow& pilot = ARows[static_cast<size_t>(FPilots[g])];
  if (FStage[g] == 0) {
    if (!pilot.Idle()) return false;
    const int32_t option = OptionOfByte(pilot.Verdict);
    // The pilot searched when the known pairs did not reproduce it.
    const TLevelList& known = FLevels[static_cast<size_t>(pilot.Class)];
    const bool searched = (pilot.Tries.Tried & ~pilot.TriedBefore & ~known.Mask()) != 0 || pilot.Tries.Cut;
    if (searched) {
      Pacing(pilot.Class).Searched(option != 0, pilot.Tries.Spent);
    } else {
      Pacing(pilot.Class).Passed(pilot.Tries.Spent);
    }
    // The rows of its group try what it taught first.
    for (int32_t c = 0; c < 4; c++)
      if (Group(c) == AGroup) {
        FLevels[static_cast<size_t>(c)] = FOrder->After(c, option);
        FPiloted[static_cast<size_t>(c)] = FLevels[static_cast<size_t>(c)].Mask();
      }
    // Its samples search only after a pilot that was kept: after a foreign one they are rows like
    // the others, and the search walk paces their searches.
    FSampling[g] = option != 0 && FSamplesWanted[g] > 0;
    FStage[g] = FSampling[g] ? 1 : 2;
    if (FStage[g] == 2) return true;
  }
  if (FSamples[g].size() < FSamplesWanted[g] && !FScanned) return false;
  for (const int32_t r : FSamples[g])
    if (!ARows[static_cast<size_t>(r)].Idle()) return false;
  // What the pilot and the samples kept. The search walk counts the samples' tries as those of any
  // row, and gives those that kept nothing their turn to search.
  std::array<int64_t, TRY_SLOTS> kept{};
  kept[static_cast<size_t>(LevelSlot(OptionOfByte(pilot.Verdict)))] += pilot.Unpacked;
  for (const int32_t r : FSamples[g]) {
    const TRow& sample = ARows[static_cast<size_t>(r)];
    const int32_t option = OptionOfByte(sample.Verdict);
    if (option != 0) kept[static_cast<size_t>(LevelSlot(option))] += sample.Unpacked;
  }
  for (int32_t c = 0; c < 4; c++)
    if (Group(c) == AGroup) FLevels[static_cast<size_t>(c)] = FOrder->Sampled(c, kept);
  FStage[g] = 2;
  return true;
}

void TVerifyPlan::Taught(int32_t AClass, int32_t AOption) {
  for (int32_t c = 0; c < 4; c++) {
    if (Group(c) != Group(AClass)) continue;
    TLevelList& pairs = FLevels[static_cast<size_t>(c)];
    TLevelList taught;
    taught.Add(AOption);
    for (size_t i = 0; i < pairs.Count; i++)
      if (pairs.Levels[i] != AOption) taught.Add(pairs.Levels[i]);
    taught.Free = CheapestFree(taught);
    pairs = taught;
  }
}

void TVerifyPlan::Waste(TRow& ARow, double ALater) {
  if (ARow.Wasted || ARow.Verdict != 0) return;
  ARow.Wasted = true;
  FWaste += ARow.Tries.Spent + ALater;
}

TSearchWalk::TSearchWalk(TVerifyPlan& APlan, std::vector<int32_t> ARows)
    : FPlan(APlan),
      FRows(std::move(ARows)),
      FSteps{APlan.Levels()},
      FCaught(FRows.size(), 0),
      FTurned(FRows.size(), false) {}

size_t TSearchWalk::Find(int32_t ARow) const {
  const auto at = std::lower_bound(FRows.begin(), FRows.end(), ARow);
  return at != FRows.end() && *at == ARow ? static_cast<size_t>(at - FRows.begin()) : FRows.size();
}

TTries TSearchWalk::CatchUp(size_t AAt, TRow& ARow) {
  TTries tries = ARow.Tries;
  tries.Levels = TLevelList();
  tries.WorkCap = ARow.WorkCap;
  tries.Defer = AAt >= FDecided;
  tries.Probe = 0;
  TLevelMask seen = ARow.Tries.Tried;
  for (size_t k = FCaught[AAt]; k < FSteps.size() && ARow.Verdict == 0; k++)
    for (const int32_t option : FSteps[k][static_cast<size_t>(ARow.Class)].Span())
      if ((seen & LevelBit(option)) == 0) {
        tries.Levels.Add(option);
        seen |= LevelBit(option);
      }
  FCaught[AAt] = FSteps.size();
  // Pairs that its hints point away from all, it would only leave them: no job for that.
  TTries walk = tries;
  if (tries.Levels.Count > 0 && NextTry(walk, ARow.Unpacked) >= walk.Levels.Count) {
    ARow.Tries.Deferred = walk.Deferred;
    ARow.Tries.Cut = walk.Cut;
    tries.Levels = TLevelList();
  }
  return tries;
}

TTries TSearchWalk::Decide(size_t AAt, TRow& ARow, TNext& ANext) {
  TTries tries = ARow.Tries;
  tries.Levels = TLevelList();
  tries.WorkCap = ARow.WorkCap;
  tries.Defer = false;
  tries.Probe = 0;
  ANext = TNext::Again;
  const auto known_among = [&](TLevelMask AMask) {
    for (const TVerifyPlan::TClassLevels& step : FSteps)
      for (const int32_t option : step[static_cast<size_t>(ARow.Class)].Span())
        if ((AMask & LevelBit(option)) != 0 && (tries.Levels.Mask() & LevelBit(option)) == 0)
          tries.Levels.Add(option);
  };
  if (ARow.Verdict == 0 && ARow.Tries.Cut && !ARow.Retried && FPlan.WasteLeft() > 0) {
    // The known pairs that its bound passed over, within what the window may still waste.
    ARow.Retried = true;
    known_among(~ARow.Tries.Tried);
    tries.WorkCap = ARow.Tries.Spent + FPlan.WasteLeft();
    if (tries.Levels.Count > 0) return tries;
  }
  TSearchPacing& pacing = FPlan.Pacing(ARow.Class);
  if (ARow.Verdict == 0 && !ARow.Search && !FTurned[AAt]) {
    FTurned[AAt] = true;
    if (pacing.TakeTurn(ARow.Checksum)) {
      // Every pair it has not tried, cheapest first: its hints put first what they point to, the
      // known pairs they pointed away from among the rest.
      tries.Levels = TLevelOrder::Search(ARow.Tries.Tried, ARow.Class);
      ANext = TNext::Search;
      return tries;
    }
  }
  const int32_t option = OptionOfByte(ARow.Verdict);
  const TLevelMask known = FPlan.Levels()[static_cast<size_t>(ARow.Class)].Mask();
  if (FPlan.FoundBySample(ARow)) {
    // A sample's own search found its pair: a search that taught one.
    pacing.Searched(true, ARow.Tries.Spent);
    FPlan.Waste(ARow);
    return tries;
  }
  if (!ARow.Search && option != 0 && (known & LevelBit(option)) == 0) {
    // Its probe found a pair new to the window: the rows that nothing has reproduced try it.
    pacing.Searched(true, ARow.Tries.Spent);
    FPlan.Waste(ARow);
    FPlan.Taught(ARow.Class, option);
    FSteps.push_back(FPlan.Levels());
    FTaughtBy = AAt;
    return tries;
  }
  // A probe that found nothing is waste.
  double probed = 0;
  const TLevelList unknown = TLevelOrder::Search(known | ARow.TriedBefore, ARow.Class);
  for (const int32_t pair : unknown.Span())
    if (ARow.Verdict == 0 && !ARow.Search && (ARow.Tries.Tried & LevelBit(pair)) != 0)
      probed += Level8Equivalents(LevelOf(pair), ARow.Unpacked);
  // Not its turn, or it has searched before: the known pairs that its hints pointed away from, which
  // every row tries. The walk does not wait for them: they count as made, and as waste.
  double later = 0;
  if (ARow.Verdict == 0 && (ARow.Tries.Deferred & ~ARow.Tries.Tried) != 0) {
    known_among(ARow.Tries.Deferred & ~ARow.Tries.Tried);
    tries.Deferred = 0;  // once: those its bound passes over then stay untried
    for (const int32_t pair : tries.Levels.Span()) later += Level8Equivalents(LevelOf(pair), ARow.Unpacked);
    later = std::min(later, std::max(0.0, ARow.WorkCap - ARow.Tries.Spent));
    if (tries.Levels.Count > 0) ANext = TNext::Leave;
  }
  // A search was counted when it ended.
  if (!ARow.Search) pacing.Passed(ARow.Tries.Spent + later, probed);
  FPlan.Waste(ARow, later);
  return tries;
}

bool TSearchWalk::Searched(size_t /*AAt*/, TRow& ARow) {
  const int32_t option = OptionOfByte(ARow.Verdict);
  FPlan.Pacing(ARow.Class).Searched(option != 0, ARow.Tries.Spent);
  FPlan.Waste(ARow);
  // A search may find a known pair that the row's hints pointed away from: that teaches nothing.
  if (option == 0 || (FPlan.Levels()[static_cast<size_t>(ARow.Class)].Mask() & LevelBit(option)) != 0)
    return false;
  FPlan.Taught(ARow.Class, option);
  FSteps.push_back(FPlan.Levels());
  return true;
}
