// row_recorder.cpp - the window's rows: recording, verification, the overlap test and the removals.
#include "encoder/row_recorder.h"

#include <algorithm>
#include <utility>

#include "buffers/crc32.h"
#include "buffers/errors.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "encoder/verify.h"

namespace {

// The most workers that help with one candidate's tries: a try cannot be stopped once begun, so
// each one past the level that reproduces keeps its worker from the jobs that come after.
constexpr size_t TRY_HELPERS = 3;
// A candidate of at least this many decoded bytes that its first try does not reproduce is likely to
// end its window last: one of its helpers goes before the first tries of the window's other
// candidates. The other helpers run only on workers that nothing else waits for, so that the tries
// they make past the pair that reproduces take no processor from other work (on a machine that the
// window's work fills, more helpers ahead cost more than they save).
constexpr int32_t LARGE_CANDIDATE = 1 << 20;
// The workers that make a large candidate's guesses after its first one did not reproduce it.
constexpr size_t CHAIN_MAKERS = 2;

// Verifies a candidate of window AWindow on this worker with ADestination: the first try alone (it
// reproduces most candidates), then the others, which up to TRY_HELPERS other workers may share.
// ASearch: the candidate searches, and other rows wait for what it finds, so all its helpers go
// before the window's first tries.
int32_t VerifyShared(TEncodeJobs& AJobs, TBufferPool& APool, const TWindow& AWindow,
                     const TSharedTries::TInput& AInput, TTries& ATries, uint8_t* ADestination, TLevelWork& AWork,
                     bool ASearch) {
  const auto tries = std::make_shared<TSharedTries>(AInput, ATries);
  try {
    tries->Work(ADestination, 1);
    const size_t left = tries->Left();
    const size_t helpers =
        std::min({left > 0 ? left - 1 : 0, TRY_HELPERS, static_cast<size_t>(AJobs.Threads() - 1)});
    for (size_t i = 0; i < helpers; i++) {
      const bool ahead = ASearch || (i == 0 && AInput.DecodedSize >= LARGE_CANDIDATE);
      AJobs.PostHelper(ahead ? FirstPriority(AWindow) : UINT64_MAX, [tries, &APool] { tries->Help(APool); });
    }
    tries->Work(ADestination);
  } catch (...) {
    tries->Abandon();
    throw;
  }
  return tries->Close(ATries, AWork);
}

}  // namespace

TRecorder::TRecorder(TEncodeJobs& AJobs, TBufferPool& APool, TCandidateLog& ALog, int64_t AStoreLimit,
                     TLevelWork& AWork, int64_t AVerifyPerByte, int64_t AVerifyAllowance)
    : FJobs(AJobs),
      FGuessJobs(std::make_unique<TEncodeJobs>(TEncodeJobs::TBeside{}, AJobs)),
      FPool(APool),
      FLog(ALog),
      FStoreLimit(AStoreLimit),
      FWork(AWork),
      FVerifyPerByte(AVerifyPerByte),
      FVerifyAllowance(AVerifyAllowance) {}

void TRecorder::BeginWindow(const TWindow& AWindow, const TLevelOrder* AOrder) {
  FWindow = AWindow;
  FCrcs.Reset(AWindow.Length);
  FStoreFull = false;
  FAllowanceLeft = static_cast<double>(FVerifyAllowance);
  FHeldBack = AOrder == nullptr;
  FPilots.fill(-1);
  FPosted.fill(false);
  FClassRows.fill(0);
  if (!FHeldBack) TakeOrder(*AOrder);
}

void TRecorder::TakeOrder(const TLevelOrder& AOrder) {
  FOrder = &AOrder;
  for (int32_t c = 0; c < 4; c++) FLevels[static_cast<size_t>(c)] = AOrder.Levels(c);
  FSettled.fill(false);
  for (TSearchPacing& pacing : FPacing) pacing.BeginWindow();
}

TTries TRecorder::FirstTries(int32_t ARow) const {
  TTries tries;
  const int32_t codecClass = RowClass(ARow);
  tries.Levels = FLevels[static_cast<size_t>(codecClass)];
  tries.WorkCap = RowWorkCap(ARow);
  if (IsPilot(ARow)) {
    const TLevelList search = TLevelOrder::Search(tries.Levels.Mask(), codecClass);
    for (size_t i = 0; i < search.Count; i++) tries.Levels.Add(search.Levels[i]);
  }
  if (IsSteered(ARow)) {
    // The verdicts of the nearest scouts of the class before and after the row; they are decided
    // by the time a steered row is posted.
    const auto verdict = [&](int32_t AStep) {
      for (int32_t r = ARow + AStep; r >= 0 && r < FInfo.Count(); r += AStep) {
        if (RowClass(r) != codecClass || !IsScout(r)) continue;
        const auto& job = FRowJobs[static_cast<size_t>(r)];
        return job ? OptionOfByte(job->Verdict) : 0;
      }
      return 0;
    };
    const TLevelList known = tries.Levels;
    TLevelList steered;
    for (const int32_t option : {verdict(-1), verdict(+1)})
      if (option != 0 && (steered.Mask() & LevelBit(option)) == 0) steered.Add(option);
    for (const int32_t option : known.Span())
      if ((steered.Mask() & LevelBit(option)) == 0) steered.Add(option);
    // A scout's verdict is free, whether it was known or a search taught it.
    steered.Free = steered.Count - (known.Count - known.Free);
    tries.Levels = steered;
  }
  return tries;
}

void TRecorder::SortLargestFirst(std::vector<int32_t>& ARows) const {
  std::stable_sort(ARows.begin(), ARows.end(),
                   [this](int32_t a, int32_t b) { return FInfo.Get(a, UnpackedSize) > FInfo.Get(b, UnpackedSize); });
}

TSharedTries::TInput TRecorder::StoredInput(int32_t ARow) const {
  return {FStore.Memory() + FInfo.Get(ARow, StorePosition), static_cast<int32_t>(FInfo.Get(ARow, UnpackedSize)),
          FWindow.Memory + FInfo.Get(ARow, ActualPosition), static_cast<int32_t>(FInfo.Get(ARow, OriginalSize)),
          FInfo.Get(ARow, Checksum)};
}

void TRecorder::VerifyLargestFirst(std::vector<int32_t> ARows) {
  SortLargestFirst(ARows);
  for (const int32_t r : ARows)
    if (!FRowJobs[static_cast<size_t>(r)]) VerifyLeft(r, FirstTries(r), false);
}

void TRecorder::StartVerifications(const TLevelOrder& AOrder) {
  if (!FHeldBack) return;
  FHeldBack = false;
  TakeOrder(AOrder);
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < FInfo.Count(); r++) {
    // The other rows wait for their pilot's verdict, steered rows for their scouts': Finish
    // verifies them.
    if (IsSteered(r) || (!IsPilot(r) && !LevelsSettled(Group(RowClass(r))))) continue;
    rows.push_back(r);
  }
  // The rows whose guess did not reproduce them first (they have the most tries ahead), those whose
  // guess did last (their first try is made); the largest first within each. The guesses' results
  // are taken once, since they may still come in.
  std::vector<int8_t> stage(static_cast<size_t>(FInfo.Count()));
  for (const int32_t r : rows) {
    const auto& guesses = FRowGuesses[static_cast<size_t>(r)];
    const int8_t result = guesses ? (*guesses)[0].Result.load(std::memory_order_acquire) : TGuessedTry::NOT_MADE;
    stage[static_cast<size_t>(r)] = result == 1 ? 0 : result == 2 ? 2 : 1;
  }
  std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
    const int8_t x = stage[static_cast<size_t>(a)], y = stage[static_cast<size_t>(b)];
    return x != y ? x < y : FInfo.Get(a, UnpackedSize) > FInfo.Get(b, UnpackedSize);
  });
  for (const int32_t r : rows) {
    TPoolBuffer work = FPool.TryTake(OodleDLL::CompressRoom(static_cast<int32_t>(FInfo.Get(r, UnpackedSize))));
    if (work) VerifyLeft(r, FirstTries(r), IsPilot(r), std::move(work));  // the others: Finish verifies them
  }
}

void TRecorder::PostSettled() {
  if (FHeldBack || FOrder == nullptr) return;
  std::array<bool, CODEC_COUNT> newly{};
  bool any = false;
  for (int32_t g = 0; g < CODEC_COUNT; g++) {
    if (FPosted[static_cast<size_t>(g)] || FPilots[static_cast<size_t>(g)] < 0 || !LevelsSettled(g)) continue;
    FPosted[static_cast<size_t>(g)] = true;
    newly[static_cast<size_t>(g)] = true;
    any = true;
  }
  if (!any) return;
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < FInfo.Count(); r++)
    if (!FRowJobs[static_cast<size_t>(r)] && !IsSteered(r) && newly[static_cast<size_t>(Group(RowClass(r)))])
      rows.push_back(r);
  SortLargestFirst(rows);
  for (const int32_t r : rows) {
    TPoolBuffer work = FPool.TryTake(OodleDLL::CompressRoom(static_cast<int32_t>(FInfo.Get(r, UnpackedSize))));
    if (!work) return;  // Finish verifies the rest
    VerifyLeft(r, FirstTries(r), false, std::move(work));
  }
}

void TRecorder::Guess(const TLevelOrder& AOrder) {
  if (!FHeldBack) return;
  std::vector<int32_t> rows(static_cast<size_t>(FInfo.Count()));
  for (int32_t r = 0; r < FInfo.Count(); r++) rows[static_cast<size_t>(r)] = r;
  SortLargestFirst(rows);
  for (const int32_t r : rows) {
    const TLevelList pairs = AOrder.Levels(RowClass(r));
    if (pairs.Count == 0) continue;
    // A large row that the likeliest pair does not reproduce is likely to end its window last: the
    // pairs after it are tried ahead too, in the same order, once that is known.
    const bool large = FInfo.Get(r, UnpackedSize) >= static_cast<uint32_t>(LARGE_CANDIDATE);
    auto guesses = std::make_shared<TGuesses>(pairs.Span().first(large ? pairs.Count : 1));
    FRowGuesses[static_cast<size_t>(r)] = guesses;
    // The rows, Store and window stay as they are until Finish has waited for every guess.
    FGuessJobs->Post(JobPriority(FWindow, 0), [this, guesses, r] {
      TPoolBuffer work = GuessBuffer(r);
      if (!work || MakeGuess(r, *guesses, 0, work) != 1 || guesses->Count() < 2) return;
      work.Release();
      // Before the other rows' first guesses. Two makers: each try that ends shows whether the next
      // one is needed, and a try cannot be stopped once begun.
      const size_t makers = std::min(guesses->Count() - 1, CHAIN_MAKERS);
      for (size_t i = 0; i < makers; i++)
        FGuessJobs->Post(FirstPriority(FWindow), [this, guesses, r] { MakeNextGuesses(r, *guesses); });
    });
  }
}

void TRecorder::MakeNextGuesses(int32_t ARow, TGuesses& AGuesses) {
  TPoolBuffer work = GuessBuffer(ARow);
  if (!work) return;
  for (size_t at = AGuesses.Claim(); at < AGuesses.Count(); at = AGuesses.Claim()) {
    if (AGuesses.Ended.load(std::memory_order_relaxed) || FGuessJobs->CancelFlag()->load()) return;
    // Taken: the row's walk has begun and makes the rest.
    if (MakeGuess(ARow, AGuesses, at, work) == 0) return;
  }
}

TPoolBuffer TRecorder::GuessBuffer(int32_t ARow) {
  try {
    return FPool.TryTake(OodleDLL::CompressRoom(static_cast<int32_t>(FInfo.Get(ARow, UnpackedSize))));
  } catch (const EOutOfMemory&) {
    return {};  // a guess is only a guess: without memory it is not made
  }
}

int8_t TRecorder::MakeGuess(int32_t ARow, TGuesses& AGuesses, size_t AEntry, TPoolBuffer& AWork) {
  TGuessedTry& entry = AGuesses[AEntry];
  int8_t state = TGuessedTry::NOT_MADE;
  if (!entry.Result.compare_exchange_strong(state, TGuessedTry::MAKING, std::memory_order_acq_rel)) return 0;
  const TSharedTries::TInput input = StoredInput(ARow);
  bool same = false;
  try {
    same = Reproduces(input.Decoded, input.DecodedSize, input.Found, input.FoundSize, input.Checksum, AWork.Data(),
                      entry.Option);
  } catch (...) {
    AGuesses.Store(entry, TGuessedTry::NOT_MADE);  // whoever waits for it makes it
    throw;
  }
  FWork.AddSpeculative(entry.Option, input.DecodedSize);
  if (same) AGuesses.Ended.store(true, std::memory_order_relaxed);
  const int8_t result = same ? 2 : 1;
  AGuesses.Store(entry, result);
  return result;
}

void TRecorder::AbandonGuesses() {
  FGuessJobs->Cancel();
  FGuessJobs->WaitIdle();
}

bool TRecorder::LevelsSettled(int32_t AGroup) {
  const auto g = static_cast<size_t>(AGroup);
  if (FSettled[g]) return true;
  if (FPilots[g] < 0) return false;
  const auto& pilot = FRowJobs[static_cast<size_t>(FPilots[g])];
  if (!pilot || !pilot->Done.load(std::memory_order_acquire)) return false;
  const int32_t option = OptionOfByte(pilot->Verdict);
  // The pilot searched when the known pairs did not reproduce it. The rows of its class try what it
  // taught first.
  const int32_t codecClass = RowClass(FPilots[g]);
  TLevelList& known = FLevels[static_cast<size_t>(codecClass)];
  const bool searched = (pilot->Tries.Tried & ~known.Mask()) != 0 || pilot->Tries.Cut;
  if (searched) {
    Pacing(codecClass).Searched(option != 0, pilot->Tries.Spent);
  } else {
    Pacing(codecClass).Passed(pilot->Tries.Spent);
  }
  for (int32_t c = 0; c < 4; c++)
    if (CodecsOfClass(c).First == CodecsOfClass(codecClass).First)
      FLevels[static_cast<size_t>(c)] = FOrder->After(c, option);
  FSettled[g] = true;
  return true;
}

bool TRecorder::Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded) {
  const TCandidateReport report{FWindow.Start + AFound.Offset, AFound.CSize, AFound.DSize, AFound.PCodec,
                                ADecodedLength, TCandidateOutcome::Decoded};
  const int64_t storePosition = FStore.GetPosition();
  if (storePosition + ADecodedLength >= FStoreLimit) {
    // The window's decoded bytes would pass what the budget gives them: the rest of the window's
    // candidates go out unchanged.
    FStoreFull = true;
    TCandidateReport over = report;
    over.Outcome = TCandidateOutcome::OverBudget;
    FLog.Position(over);
    return false;
  }
  // The report comes first, so that a failure of the bookkeeping leaves no row behind.
  FLog.Position(report);
  const int32_t rowsBefore = FInfo.Count();
  try {
    FStore.WriteBuffer(ADecoded.Data(), ADecodedLength);
    FRowJobs.push_back(nullptr);
    FRowGuesses.push_back(nullptr);
    FRowWorkCaps.push_back(0);
    FRowClasses.push_back(AFound.PCodec);
    // The first row of each group of classes is its pilot.
    FRowPilot.push_back(FPilots[static_cast<size_t>(Group(AFound.PCodec))] < 0 ? 1 : 0);
    const int32_t classRow = FClassRows[static_cast<size_t>(AFound.PCodec & 3)];
    FRowScout.push_back(CodecsOfClass(AFound.PCodec).Count == 1 || classRow % SCOUT_EVERY == 0 ? 1 : 0);
    FInfo.Add();
    FInfo.Insert(ActualPosition, static_cast<uint32_t>(AFound.Offset));
    FInfo.Insert(StorePosition, static_cast<uint32_t>(storePosition));
    FInfo.Insert(OriginalSize, static_cast<uint32_t>(AFound.CSize));
    FInfo.Insert(UnpackedSize, static_cast<uint32_t>(ADecodedLength));
    FInfo.Insert(Checksum, CRC32(0, FWindow.Memory + AFound.Offset, static_cast<size_t>(AFound.CSize)));
  } catch (...) {
    while (FInfo.Count() > rowsBefore) FInfo.Remove();
    KeepRowState(rowsBefore);
    FStore.SetPosition(storePosition);
    throw;
  }
  FClassRows[static_cast<size_t>(AFound.PCodec & 3)]++;
  // Decided in input order from the rows' sizes alone, so that what a row tries never depends on when
  // the others run.
  const double own = static_cast<double>(FVerifyPerByte) * AFound.CSize;
  const double lacking = std::max(0.0, EveryTryEquivalents(AFound.PCodec, ADecodedLength) - own);
  const double granted = std::min(lacking, FAllowanceLeft);
  FAllowanceLeft -= granted;
  FRowWorkCaps.back() = own + granted;
  if (FRowPilot.back() != 0) FPilots[static_cast<size_t>(Group(AFound.PCodec))] = FInfo.Count() - 1;
  StartVerification(ADecodedLength, std::move(ADecoded));
  return true;
}

void TRecorder::StartVerification(int32_t ADecodedLength, TPoolBuffer ADecoded) {
  const int32_t row = FInfo.Count() - 1;
  // Held back, the row is verified from Store; its buffer goes back to the pool now.
  if (FHeldBack) return;
  // The rows after their pilot wait for what it teaches, steered rows for their scouts; the passes
  // at the end of the window verify those still waiting then.
  if (IsSteered(row) || (!IsPilot(row) && !LevelsSettled(Group(RowClass(row))))) return;
  auto job = std::make_shared<TVerifyJob>();
  job->Destination = FPool.TryTake(OodleDLL::CompressRoom(ADecodedLength));
  if (!job->Destination) return;  // the pass at the end of the window verifies it
  job->Decoded = std::move(ADecoded);
  job->Unpacked = ADecodedLength;
  job->Offset = FInfo.Get(row, ActualPosition);
  job->CSize = static_cast<int32_t>(FInfo.Get(row, OriginalSize));
  job->Checksum = FInfo.Get(row, Checksum);
  job->Tries = FirstTries(row);
  job->Search = IsPilot(row);
  FRowJobs[static_cast<size_t>(row)] = job;
  const uint8_t* window = FWindow.Memory;
  // A failure here (out of memory, the fault guard) is not contained: the run fails.
  FJobs.Post(JobPriority(FWindow, 2 * job->Offset + 1), [this, job, window] {
    const TSharedTries::TInput input{job->Decoded.Data(), job->Unpacked, window + job->Offset, job->CSize,
                                     job->Checksum};
    job->Verdict = static_cast<uint8_t>(
        VerifyShared(FJobs, FPool, FWindow, input, job->Tries, job->Destination.Data(), FWork, job->Search));
    job->Decoded.Release();
    job->Destination.Release();
    job->Done.store(true, std::memory_order_release);
  });
}

void TRecorder::Finish(int64_t& AStartPosition1) {
  FJobs.WaitIdle();
  FJobs.RethrowFailure();
  FGuessJobs->WaitIdle();
  FGuessJobs->RethrowFailure();
  FRecorded = FInfo.Count() > 0;
  if (FRecorded) {
    // The pilots, when the pool had no room for them during the scan, are verified now.
    for (const int32_t pilot : FPilots)
      if (pilot >= 0 && !FRowJobs[static_cast<size_t>(pilot)]) VerifyLeft(pilot, FirstTries(pilot), true);
    FJobs.WaitIdle();
    FJobs.RethrowFailure();
    for (int32_t g = 0; g < CODEC_COUNT; g++) LevelsSettled(g);
  }
  DropOverlapped(AStartPosition1);
  // Nothing else of the window runs now: each job takes one row and waits until its buffer fits.
  // The scouts go first, then the other rows that wait for nothing; once the scouts have their
  // verdicts, the steered rows.
  std::vector<int32_t> scouts, others, steered;
  for (int32_t r = 0; r < FInfo.Count(); r++)
    (IsSteered(r) ? steered : CodecsOfClass(RowClass(r)).Count > 1 ? scouts : others).push_back(r);
  VerifyLargestFirst(scouts);
  VerifyLargestFirst(others);
  if (!steered.empty()) {
    // Once the scouts are decided, those that no known pair reproduced having searched first, so
    // that the rows between them try what the searches teach before anything else.
    SearchAmong(scouts);
    VerifyLargestFirst(steered);
  }
  FJobs.WaitIdle();
  FJobs.RethrowFailure();
  std::vector<int32_t> rows(static_cast<size_t>(FInfo.Count()));
  for (int32_t r = 0; r < FInfo.Count(); r++) rows[static_cast<size_t>(r)] = r;
  SearchAmong(rows);
  FKept.fill(0);
  for (int32_t r = 0; r < FInfo.Count(); r++) {
    const TVerifyJob& job = *FRowJobs[static_cast<size_t>(r)];
    FInfo.Update(r, Option, job.Verdict);
    // The option byte is the low 8 bits of the option value: codec 8's hyperfast levels are negative.
    const int32_t level = OptionOfByte(job.Verdict);
    // A row that no level tried reproduced, with levels passed over by its bound, was given up.
    MarkReport(r,
               level != 0      ? TCandidateOutcome::Kept
               : job.Tries.Cut ? TCandidateOutcome::OverBudget
                               : TCandidateOutcome::Unverified,
               level, job.Tries.Tried);
    if (level != 0) FKept[static_cast<size_t>(LevelSlot(level))]++;
  }
  RemoveRowsWhere(Option, 0);
}

// What each row tries depends only on the rows in input order, as in this walk: every row that
// nothing reproduced tries the known pairs it has not tried; then the first of them whose turn the
// pacing gives searches alone; if it teaches a pair, every row that nothing has reproduced tries that
// pair, and so on. Here the walk does not wait for every row at each step: a row's tries of the pairs
// taught so far (one job, in the order the steps taught them) start as soon as its last job has
// ended, and a search as soon as the rows before it are decided; the outcome is the same.
void TRecorder::SearchAmong(const std::vector<int32_t>& ARows) {
  const size_t n = ARows.size();
  const auto job_of = [&](size_t i) -> TVerifyJob& { return *FRowJobs[static_cast<size_t>(ARows[i])]; };
  const auto idle = [&](size_t i) { return job_of(i).Done.load(std::memory_order_acquire); };
  // The known pairs after each step that taught one; the first holds the pairs known before any
  // search.
  std::vector<decltype(FLevels)> steps{FLevels};
  std::vector<size_t> caught(n, 0);  // per row: the steps whose pairs it has been given
  // Row i, idle, is given the pairs of the steps it lacks that it has not tried, in one job.
  const auto catch_up = [&](size_t i) {
    const size_t upto = steps.size();
    if (caught[i] >= upto) return;
    const TVerifyJob& job = job_of(i);
    const auto codecClass = static_cast<size_t>(RowClass(ARows[i]));
    TLevelList pairs;
    TLevelMask seen = job.Tries.Tried;
    for (size_t k = caught[i]; k < upto && job.Verdict == 0; k++)
      for (const int32_t option : steps[k][codecClass].Span())
        if ((seen & LevelBit(option)) == 0) {
          pairs.Add(option);
          seen |= LevelBit(option);
        }
    caught[i] = upto;
    if (pairs.Count == 0) return;
    pairs.Free = pairs.Count;
    TTries tries = job.Tries;
    tries.Levels = pairs;
    VerifyLeft(ARows[i], tries, job.Search);
  };
  const auto settled = [&](size_t i) { return idle(i) && caught[i] == steps.size(); };
  // Gives each row whose job has ended since the last call what it lacks.
  const auto take_ended = [&] {
    std::vector<int32_t> ended;
    {
      platform::TLockGuard hold(FEndedLock);
      ended.swap(FEnded);
    }
    for (const int32_t row : ended) {
      const auto at = std::lower_bound(ARows.begin(), ARows.end(), row);
      if (at != ARows.end() && *at == row && idle(static_cast<size_t>(at - ARows.begin())))
        catch_up(static_cast<size_t>(at - ARows.begin()));
    }
  };
  // Waits until AReady holds. The check runs after each job's end (WaitUntil), so none is missed.
  const auto wait_for = [&](const auto& AReady) {
    do {
      FJobs.WaitUntil([&] {
        take_ended();
        return AReady();
      });
      FJobs.RethrowFailure();
    } while (!AReady());
  };
  {
    platform::TLockGuard hold(FEndedLock);
    FEnded.clear();
  }
  for (size_t i = 0; i < n; i++)
    if (idle(i)) catch_up(i);
  for (size_t from = 0;;) {
    // The next row that nothing reproduced searches, alone, while its class's searches last.
    size_t next = from;
    for (; next < n; next++) {
      wait_for([&] {
        if (idle(next)) catch_up(next);
        return settled(next);
      });
      const TVerifyJob& job = job_of(next);
      if (job.Search) continue;  // its search is counted
      TSearchPacing& pacing = Pacing(RowClass(ARows[next]));
      if (job.Verdict == 0 && pacing.TakeTurn(FInfo.Get(ARows[next], Checksum))) break;
      pacing.Passed(job.Tries.Spent);
    }
    if (next == n) {
      size_t done = 0;
      wait_for([&] {
        while (done < n && idle(done) && (catch_up(done), settled(done))) done++;
        return done == n;
      });
      return;
    }
    const int32_t codecClass = RowClass(ARows[next]);
    TTries tries = job_of(next).Tries;
    tries.Levels = TLevelOrder::Search(tries.Tried, codecClass);
    VerifyLeft(ARows[next], tries, true);
    wait_for([&] { return idle(next); });
    const int32_t option = OptionOfByte(job_of(next).Verdict);
    Pacing(codecClass).Searched(option != 0, job_of(next).Tries.Spent);
    if (option != 0) {
      // The pair it taught comes first for the rows after it of the classes its codec writes, and the
      // rows before it that nothing reproduced try it too: a search may come several such rows late.
      for (int32_t c = 0; c < 4; c++) {
        if (CodecsOfClass(c).First != CodecsOfClass(codecClass).First) continue;
        TLevelList& pairs = FLevels[static_cast<size_t>(c)];
        TLevelList taught;
        taught.Add(option);
        for (size_t i = 0; i < pairs.Count; i++)
          if (pairs.Levels[i] != option) taught.Add(pairs.Levels[i]);
        taught.Free = taught.Count;
        pairs = taught;
      }
      steps.push_back(FLevels);
      for (size_t i = 0; i < n; i++)
        if (idle(i)) catch_up(i);
    }
    from = next + 1;
  }
}

// The job reads only what lives as long as the recorder, and no row moves until every job has run.
void TRecorder::VerifyLeft(int32_t ARow, const TTries& ATries, bool ASearch, TPoolBuffer AWork) {
  auto job = std::make_shared<TVerifyJob>();
  job->Tries = ATries;
  job->Search = ASearch;
  job->Destination = std::move(AWork);
  FRowJobs[static_cast<size_t>(ARow)] = job;
  // A pilot goes before the guesses of its window: the rows of its group wait for it.
  FJobs.Post(IsPilot(ARow) ? FirstPriority(FWindow) : JobPriority(FWindow, 0), [this, job, ARow] {
    const uint32_t unpacked = FInfo.Get(ARow, UnpackedSize);
    TPoolBuffer work = job->Destination ? std::move(job->Destination)
                                        : FPool.Take(OodleDLL::CompressRoom(static_cast<int32_t>(unpacked)));
    TSharedTries::TInput input = StoredInput(ARow);
    input.Guesses = FRowGuesses[static_cast<size_t>(ARow)].get();
    job->Verdict =
        static_cast<uint8_t>(VerifyShared(FJobs, FPool, FWindow, input, job->Tries, work.Data(), FWork, job->Search));
    job->Done.store(true, std::memory_order_release);
    platform::TLockGuard hold(FEndedLock);
    FEnded.push_back(ARow);
  });
}

// Drops the rows that start inside the compressed bytes of a stream accepted before them; only a
// stream of the previous window that ran past its end can cause this.
void TRecorder::DropOverlapped(int64_t& AStartPosition1) {
  for (int32_t r = 0; r < FInfo.Count(); r++) {
    const int64_t x = FWindow.Start + FInfo.Get(r, ActualPosition);
    if (AStartPosition1 > x) {
      FInfo.Update(r, Corrupted, 1);
      MarkReport(r, TCandidateOutcome::Overlapped);
    } else {
      AStartPosition1 = x + FInfo.Get(r, OriginalSize);
    }
  }
  RemoveRowsWhere(Corrupted, 1);
}

// Removes every row whose cell AColumn equals AValue, keeping the order of the others, in one pass.
void TRecorder::RemoveRowsWhere(int32_t AColumn, uint32_t AValue) {
  int32_t kept = 0;
  const int32_t count = FInfo.Count();
  for (int32_t r = 0; r < count; r++) {
    if (FInfo.Get(r, AColumn) == AValue) continue;
    if (kept != r) {
      for (int32_t c = 0; c < ENCINFCOUNT; c++) FInfo.Update(kept, c, FInfo.Get(r, c));
      FRowJobs[static_cast<size_t>(kept)] = std::move(FRowJobs[static_cast<size_t>(r)]);
      FRowGuesses[static_cast<size_t>(kept)] = std::move(FRowGuesses[static_cast<size_t>(r)]);
      FRowWorkCaps[static_cast<size_t>(kept)] = FRowWorkCaps[static_cast<size_t>(r)];
      FRowClasses[static_cast<size_t>(kept)] = FRowClasses[static_cast<size_t>(r)];
      FRowPilot[static_cast<size_t>(kept)] = FRowPilot[static_cast<size_t>(r)];
      FRowScout[static_cast<size_t>(kept)] = FRowScout[static_cast<size_t>(r)];
    }
    kept++;
  }
  KeepRowState(kept);
  while (FInfo.Count() > kept) FInfo.Remove();
}

void TRecorder::KeepRowState(int32_t ARows) {
  const auto rows = static_cast<size_t>(ARows);
  FRowJobs.resize(rows);
  FRowGuesses.resize(rows);
  FRowWorkCaps.resize(rows);
  FRowClasses.resize(rows);
  FRowPilot.resize(rows);
  FRowScout.resize(rows);
}

void TRecorder::MarkReport(int32_t ARow, TCandidateOutcome AOutcome, int32_t ALevel, uint64_t ATried) {
  FLog.Outcome(FWindow.Start + FInfo.Get(ARow, ActualPosition), AOutcome, ALevel, ATried);
}

void TRecorder::EndWindow() {
  {
    platform::TLockGuard hold(FEndedLock);
    FEnded.clear();
  }
  FStore.SetPosition(0);
  FInfo.Reset();
  KeepRowState(0);
}
