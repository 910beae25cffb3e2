// row_recorder.cpp - the window's rows: recording, the verification plan carried out on the workers,
// the overlap test and the rows kept.
#include "encoder/row_recorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "buffers/crc32.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"

namespace {

// The most workers that help with one row's tries: a try cannot be stopped once begun, so each one
// past the pair that reproduces keeps its worker from the jobs that come after.
constexpr size_t TRY_HELPERS = 3;

// Verifies a row of window AWindow on this worker with ADestination: the first try alone (it
// reproduces most rows), then the others, which up to TRY_HELPERS other workers may share. ASearch:
// the row searches, and other rows wait for what it finds, so all its helpers go before the window's
// first tries, and so does one of a large row's (TRecorder::LARGE_ROW): the others run only on workers
// that nothing else waits for, so that the tries they make past the pair that reproduces take no
// processor from other work (on a machine that the window's work fills, more helpers ahead cost more
// than they save).
int32_t VerifyShared(TEncodeJobs& AJobs, TBufferPool& APool, const TWindow& AWindow,
                     const TSharedTries::TInput& AInput, TTries& ATries, uint8_t* ADestination,
                     TLevelWork& AWork, bool ASearch) {
  const auto tries = std::make_shared<TSharedTries>(AInput, ATries);
  try {
    tries->Work(ADestination, 1);
    const size_t left = tries->Left();
    const size_t helpers =
        std::min({left > 0 ? left - 1 : 0, TRY_HELPERS, static_cast<size_t>(AJobs.Threads() - 1)});
    for (size_t i = 0; i < helpers; i++) {
      const bool ahead = ASearch || (i == 0 && AInput.DecodedSize >= TRecorder::LARGE_ROW);
      // The helpers on idle workers make tries that may come after the pair that reproduces: only
      // while such tries pay.
      if (!ahead && !AWork.SpeculationPays()) break;
      if (!AJobs.PostHelper(ahead ? FirstPriority(AWindow) : UINT64_MAX,
                            [tries, &APool] { tries->Help(APool); }))
        break;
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
                     TLevelWork& AWork, TDecidedStreams& ADecided, int64_t AVerifyPerByte,
                     int64_t AVerifyAllowance)
    : FJobs(AJobs),
      FGuessJobs(std::make_unique<TEncodeJobs>(TEncodeJobs::TBeside{}, AJobs)),
      FPool(APool),
      FLog(ALog),
      FStoreLimit(AStoreLimit),
      FWork(AWork),
      FDecided(ADecided),
      FPlan(AVerifyPerByte, AVerifyAllowance) {}

void TRecorder::BeginWindow(const TWindow& AWindow, const TLevelOrder* AOrder) {
  FWindow = AWindow;
  FCrcs.Reset(AWindow.Length);
  FStoreFull = false;
  FHeldBack = AOrder == nullptr;
  FScanning.store(true, std::memory_order_relaxed);
  FPosted.fill(0);
  FPlan.BeginWindow();
  if (!FHeldBack) FPlan.TakeOrder(*AOrder, FRows);
}

TSharedTries::TInput TRecorder::InputOf(const TRow& ARow) const {
  const uint8_t* decoded = ARow.Decoded ? ARow.Decoded.Data() : FStore.Memory() + ARow.StorePosition;
  return {decoded,    ARow.Unpacked, FWindow.Memory + ARow.Offset,
          ARow.CSize, ARow.Checksum, ARow.Guesses.get()};
}

void TRecorder::Post(size_t AIndex, const TTries& ATries, bool ASearch, bool AWaited) {
  TRow& row = FRows[AIndex];
  row.Tries = ATries;
  row.Search = ASearch;
  row.Started = true;
  row.Done.store(false, std::memory_order_relaxed);
  const TSharedTries::TInput input = InputOf(row);
  // The rows of a group wait for its pilot's verdict, the rows after a search for what it teaches
  // and the search walk for the tries it waits on; the others go by their place in the window while
  // it is scanned (among the scan's own jobs), in the order posted once it is.
  const uint64_t priority = row.Pilot || ASearch || AWaited ? FirstPriority(FWindow)
                            : FScanning.load(std::memory_order_relaxed)
                                ? JobPriority(FWindow, 2 * row.Offset + 1)
                                : JobPriority(FWindow, 0);
  const auto index = static_cast<int32_t>(AIndex);
  const bool holding = static_cast<bool>(row.Destination);
  if (holding) FHolding.fetch_add(1, std::memory_order_relaxed);
  // A failure here (out of memory, the fault guard) is not contained: the run fails.
  FJobs.Post(priority, [this, &row, index, input, holding] {
    TPoolBuffer work;
    if (holding) {
      work = std::move(row.Destination);
      FHolding.fetch_sub(1, std::memory_order_release);
    } else {
      work = FPool.Take(OodleDLL::CompressRoom(row.Unpacked));
    }
    row.Verdict = static_cast<uint8_t>(
        VerifyShared(FJobs, FPool, FWindow, input, row.Tries, work.Data(), FWork, row.Search));
    work.Release();
    if (row.Decoded) row.Decoded.Release();
    GuessDeferred(row);
    row.Done.store(true, std::memory_order_release);
    platform::TLockGuard hold(FEndedLock);
    FEnded.push_back(index);
  });
}

bool TRecorder::TryPostFirst(size_t AIndex, TPoolBuffer* ADecoded) {
  TRow& row = FRows[AIndex];
  if (row.Started) return true;
  if (!row.Pilot) FPlan.Settle(TVerifyPlan::Group(row.Class), FRows);
  if (!FPlan.MayStart(row)) return true;
  row.Destination = FPool.TryTake(OodleDLL::CompressRoom(row.Unpacked));
  if (!row.Destination) return false;
  if (ADecoded != nullptr) row.Decoded = std::move(*ADecoded);
  // A sample's search is short and the walk gives it a turn as any row's: the others wait for it.
  Post(AIndex, FPlan.FirstTries(FRows, AIndex), row.Pilot, FPlan.SearchesFirst(row));
  return true;
}

void TRecorder::SortLargestFirst(std::vector<int32_t>& ARows) const {
  std::stable_sort(ARows.begin(), ARows.end(), [this](int32_t a, int32_t b) {
    return FRows[static_cast<size_t>(a)].Unpacked > FRows[static_cast<size_t>(b)].Unpacked;
  });
}

void TRecorder::PostLargestFirst(std::vector<int32_t> ARows) {
  SortLargestFirst(ARows);
  for (const int32_t r : ARows) {
    const auto at = static_cast<size_t>(r);
    if (!FRows[at].Started) Post(at, FPlan.FirstTries(FRows, at), false);
  }
}

void TRecorder::StartVerifications(const TLevelOrder& AOrder) {
  if (!FHeldBack) return;
  FHeldBack = false;
  FPlan.TakeOrder(AOrder, FRows);
  // The window before has ended now: what it decided is known.
  for (TRow& row : FRows) Recall(row);
  // Its scan has ended; the other rows wait for their pilot's verdict.
  FPlan.EndScan();
  std::vector<int32_t> pilots;
  for (int32_t g = 0; g < CODEC_COUNT; g++)
    if (FPlan.Pilot(g) >= 0) pilots.push_back(FPlan.Pilot(g));
  SortLargestFirst(pilots);
  for (const int32_t r : pilots) TryPostFirst(static_cast<size_t>(r));  // the others: Finish verifies them
}

void TRecorder::PostSettled() {
  if (FHeldBack || !FPlan.HasOrder()) return;
  std::array<bool, CODEC_COUNT> newly{};
  bool any = false;
  for (int32_t g = 0; g < CODEC_COUNT; g++) {
    const auto at = static_cast<size_t>(g);
    if (FPosted[at] == 2 || FPlan.Pilot(g) < 0) continue;
    FPlan.Settle(g, FRows);
    if (FPlan.Stage(g) == FPosted[at]) continue;
    FPosted[at] = FPlan.Stage(g);
    newly[at] = true;
    any = true;
  }
  if (!any) return;
  std::vector<int32_t> rows;
  for (size_t r = 0; r < FRows.size(); r++)
    if (!FRows[r].Started && FPlan.MayStart(FRows[r]) &&
        newly[static_cast<size_t>(TVerifyPlan::Group(FRows[r].Class))])
      rows.push_back(static_cast<int32_t>(r));
  SortLargestFirst(rows);
  for (const int32_t r : rows)
    if (!TryPostFirst(static_cast<size_t>(r))) return;  // Finish verifies the rest
}

bool TRecorder::Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded) {
  const TCandidateReport report{
      FWindow.Start + AFound.Offset, AFound.CSize, AFound.DSize, AFound.PCodec, ADecodedLength,
      TCandidateOutcome::Decoded};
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
  const uint32_t checksum = CRC32(0, FWindow.Memory + AFound.Offset, static_cast<size_t>(AFound.CSize));
  const auto index = static_cast<int32_t>(FRows.size());
  const uint64_t key = (uint64_t{static_cast<uint32_t>(AFound.CSize)} << 32) | checksum;
  bool keyAdded = false;
  try {
    FStore.WriteBuffer(ADecoded.Data(), ADecodedLength);
    keyAdded = FFirstOf.try_emplace(key, index).second;
    FRows.emplace_back();
  } catch (...) {
    if (keyAdded) FFirstOf.erase(key);
    FStore.SetPosition(storePosition);
    throw;
  }
  TRow& row = FRows.back();
  row.Offset = AFound.Offset;
  row.CSize = AFound.CSize;
  row.Unpacked = ADecodedLength;
  row.StorePosition = storePosition;
  row.Checksum = checksum;
  row.Class = AFound.PCodec;
  // The same stream again (an asset that the archive holds more than once) takes the decision of its
  // first copy in the window: the same bytes give the same verdict.
  if (!keyAdded) {
    const int32_t first = FFirstOf.at(key);
    const TRow& earlier = FRows[static_cast<size_t>(first)];
    if (earlier.Class == row.Class &&
        std::memcmp(FWindow.Memory + earlier.Offset, FWindow.Memory + row.Offset,
                    static_cast<size_t>(row.CSize)) == 0)
      row.RepeatOf = first;
  }
  FPlan.Add(FRows);
  // Not held back, every window before this one has ended.
  if (!FHeldBack) Recall(row);
  // Held back, the row is verified from Store later; its buffer goes back to the pool now.
  if (!FHeldBack) TryPostFirst(FRows.size() - 1, &ADecoded);
  // A row that waits for its group's pilot or samples keeps its decoded bytes, within a bound, so
  // that it can start as soon as they are decided, while the scan goes on (Store may still grow
  // meanwhile).
  if (!FHeldBack && !row.Started && ADecoded && row.RepeatOf < 0 && !TVerifyPlan::Steered(row) &&
      FPlan.Stage(TVerifyPlan::Group(row.Class)) < 2 && FStashedBytes + ADecoded.Size() <= FStoreLimit / 16) {
    row.Decoded = std::move(ADecoded);
    FStashed.push_back(static_cast<int32_t>(FRows.size() - 1));
    FStashedBytes += row.Decoded.Size();
  }
  return true;
}

void TRecorder::PostStashed() {
  if (FStashed.empty()) return;
  for (int32_t g = 0; g < CODEC_COUNT; g++)
    if (FPlan.Pilot(g) >= 0) FPlan.Settle(g, FRows);
  size_t kept = 0;
  FStashedBytes = 0;
  for (const int32_t r : FStashed) {
    TRow& row = FRows[static_cast<size_t>(r)];
    if (!row.Started && FPlan.MayStart(row)) TryPostFirst(static_cast<size_t>(r));
    // Started, here or by Finish, its job holds its bytes now.
    if (!row.Started) {
      FStashed[kept++] = r;
      FStashedBytes += row.Decoded.Size();
    }
  }
  FStashed.resize(kept);
}

bool TRecorder::GiveBackStash() {
  bool gave = false;
  for (const int32_t r : FStashed) {
    TRow& row = FRows[static_cast<size_t>(r)];
    if (!row.Started && row.Decoded) {
      row.Decoded.Release();
      gave = true;
    }
  }
  FStashed.clear();
  FStashedBytes = 0;
  return gave;
}

void TRecorder::Finish(int64_t& AStartPosition1) {
  EndScan();
  // The jobs posted from here on wait for their buffers. Those posted before with one of their own
  // begin first, so that no buffer of the pool is held by a job that has not begun while every
  // worker waits for one.
  FJobs.WaitUntil([this] { return FHolding.load(std::memory_order_acquire) == 0; });
  FJobs.RethrowFailure();
  if (!FRows.empty()) {
    // The pilots, when the pool had no room for them during the scan, are verified now.
    FPlan.EndScan();
    for (int32_t g = 0; g < CODEC_COUNT; g++) {
      const int32_t pilot = FPlan.Pilot(g);
      if (pilot >= 0 && !FRows[static_cast<size_t>(pilot)].Started)
        Post(static_cast<size_t>(pilot), FPlan.FirstTries(FRows, static_cast<size_t>(pilot)), true);
    }
    // Then the samples, side by side, of the groups whose pilot was kept. The jobs already under way
    // go on meanwhile: only the pilots and samples are waited for.
    const auto settled = [this] {
      bool all = true;
      for (int32_t g = 0; g < CODEC_COUNT; g++) {
        if (FPlan.Pilot(g) < 0 || FPlan.Settle(g, FRows)) continue;
        all = false;
        if (FPlan.Stage(g) < 1) continue;
        for (const int32_t r : FPlan.Samples(g))
          if (!FRows[static_cast<size_t>(r)].Started)
            Post(static_cast<size_t>(r), FPlan.FirstTries(FRows, static_cast<size_t>(r)), false, true);
      }
      return all;
    };
    FJobs.WaitUntil(settled);
    FJobs.RethrowFailure();
  }
  DropOverlapped(AStartPosition1);
  // A repeat of a row that is dropped is verified itself.
  for (TRow& row : FRows)
    if (row.RepeatOf >= 0 && FRows[static_cast<size_t>(row.RepeatOf)].Dropped) row.RepeatOf = -1;
  // Each job takes one row and waits until its buffer fits. The scouts go first, then the other rows
  // that wait for nothing; once the scouts have their verdicts, the steered rows. The search walk
  // goes on meanwhile with the rows whose tries have ended.
  std::vector<int32_t> written, rows, scouts, others, steered;
  for (size_t r = 0; r < FRows.size(); r++) {
    const TRow& row = FRows[r];
    if (row.Dropped) continue;
    const auto at = static_cast<int32_t>(r);
    written.push_back(at);
    if (row.RepeatOf >= 0) continue;
    rows.push_back(at);
    (TVerifyPlan::Steered(row)            ? steered
     : CodecsOfClass(row.Class).Count > 1 ? scouts
                                          : others)
        .push_back(at);
  }
  PostLargestFirst(scouts);
  PostLargestFirst(others);
  if (!steered.empty()) {
    // Once the scouts are decided, those that no known pair reproduced having searched first, so
    // that the rows between them try what the searches teach before anything else.
    SearchAmong(scouts);
    PostLargestFirst(steered);
  }
  SearchAmong(rows);
  // Every row is decided; what is still queued (a row's last job, the guesses) is waited for before
  // anything of the window moves.
  FJobs.WaitIdle();
  FJobs.RethrowFailure();
  // The guesses not begun are not made: every row is decided.
  for (TRow& row : FRows)
    if (row.Guesses) row.Guesses->Ended.store(true, std::memory_order_relaxed);
  FGuessJobs->WaitIdle();
  FGuessJobs->RethrowFailure();
  FKept.fill(0);
  for (const int32_t r : written) {
    TRow& row = FRows[static_cast<size_t>(r)];
    const TRow& decided = row.RepeatOf >= 0 ? FRows[static_cast<size_t>(row.RepeatOf)] : row;
    row.Verdict = decided.Verdict;
    // The option byte is the low 8 bits of the option value: codec 8's hyperfast levels are negative.
    const int32_t level = OptionOfByte(row.Verdict);
    // A row that no level tried reproduced, with levels passed over by its bound, was given up. The
    // pairs that a copy in an earlier window tried are not this window's tries.
    MarkReport(row,
               level != 0          ? TCandidateOutcome::Kept
               : decided.Tries.Cut ? TCandidateOutcome::OverBudget
                                   : TCandidateOutcome::Unverified,
               level, row.Tries.Tried & ~row.TriedBefore);
    if (row.RepeatOf < 0)
      FDecided.Remember(FWindow.Memory + row.Offset, row.CSize, row.Checksum, row.Class,
                        {row.Verdict, level == 0 ? row.Tries.Tried : 0});
    if (level == 0) continue;
    FKept[static_cast<size_t>(LevelSlot(level))] += row.Unpacked;
    FInfo.Add();
    FInfo.Insert(ActualPosition, static_cast<uint32_t>(row.Offset));
    FInfo.Insert(StorePosition, static_cast<uint32_t>(row.StorePosition));
    FInfo.Insert(OriginalSize, static_cast<uint32_t>(row.CSize));
    FInfo.Insert(UnpackedSize, static_cast<uint32_t>(row.Unpacked));
    FInfo.Insert(Checksum, row.Checksum);
    FInfo.Insert(Option, row.Verdict);
  }
}

void TRecorder::Recall(TRow& ARow) {
  if (ARow.Started) return;
  const TDecision decision =
      FDecided.Find(FWindow.Memory + ARow.Offset, ARow.CSize, ARow.Checksum, ARow.Class);
  ARow.TriedBefore = decision.Verdict == 0 ? decision.Tried : 0;
  if (decision.Verdict == 0) return;
  // As if its job had ended with that verdict, having tried nothing.
  ARow.Verdict = decision.Verdict;
  ARow.Started = true;
  ARow.Done.store(true, std::memory_order_release);
}

void TRecorder::SearchAmong(const std::vector<int32_t>& ARows) {
  {
    platform::TLockGuard hold(FEndedLock);
    FEnded.clear();
  }
  // Those whose tries ended while the window was scanned: their jobs could not read Store then.
  for (const int32_t r : ARows)
    if (FRows[static_cast<size_t>(r)].Idle()) GuessDeferred(FRows[static_cast<size_t>(r)]);
  TSearchWalk walk(FPlan, ARows);
  walk.Run(
      FRows,
      [this](size_t ARow, const TTries& ATries, bool ASearch, bool AWaited) {
        Post(ARow, ATries, ASearch, AWaited);
      },
      // The check runs after each job's end (WaitUntil), so none is missed.
      [this](const auto& AReady, const auto& AEnded) {
        const auto take_ended = [&] {
          std::vector<int32_t> ended;
          {
            platform::TLockGuard hold(FEndedLock);
            ended.swap(FEnded);
          }
          for (const int32_t row : ended) AEnded(row);
        };
        do {
          FJobs.WaitUntil([&] {
            take_ended();
            return AReady();
          });
          FJobs.RethrowFailure();
        } while (!AReady());
      });
}

// Drops the rows that start inside the compressed bytes of a stream accepted before them; only a
// stream of the previous window that ran past its end can cause this.
void TRecorder::DropOverlapped(int64_t& AStartPosition1) {
  for (TRow& row : FRows) {
    const int64_t x = FWindow.Start + row.Offset;
    if (AStartPosition1 > x) {
      row.Dropped = true;
      MarkReport(row, TCandidateOutcome::Overlapped);
    } else {
      AStartPosition1 = x + row.CSize;
    }
  }
}

void TRecorder::MarkReport(const TRow& ARow, TCandidateOutcome AOutcome, int32_t ALevel, uint64_t ATried) {
  FLog.Outcome(FWindow.Start + ARow.Offset, AOutcome, ALevel, ATried);
}

void TRecorder::EndWindow() {
  {
    platform::TLockGuard hold(FEndedLock);
    FEnded.clear();
  }
  FStore.SetPosition(0);
  FInfo.Reset();
  FRows.clear();
  FFirstOf.clear();
  FStashed.clear();
  FStashedBytes = 0;
}
