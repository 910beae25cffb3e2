// row_recorder.h - the recorder of encode: the window's rows with their decoded bytes, and the
// dispatcher that carries out the verification plan (verify_plan.h) on the workers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "encoder/candidate_log.h"
#include "encoder/decided_streams.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_window.h"
#include "encoder/level_order.h"
#include "encoder/row_sink.h"
#include "encoder/verify.h"
#include "encoder/verify_plan.h"
#include "encoder/window_crcs.h"
#include "platform/sync.h"
#include "tasks/buffer_pool.h"

// Encode has two recorders: one for the window being scanned, one for the window before it while
// its verification runs.
//
// Who owns what: the encoding thread calls every method, and alone touches the plan, the rows' fixed
// fields, FInfo, FKept and the flags. A job posted by the recorder reads its row's fixed fields, the
// window's memory and Store (or the row's own Decoded buffer while Store may still grow), and writes
// only its row's verification fields (TRow says when they are whose); the last thing it touches is
// FEnded, under FEndedLock. Rows, Store and window memory stay until Finish has waited for every job
// (TEncodeJobs::WaitIdle); the next window's recorder posts nothing before that Finish.
//
// How a row's tries are posted: every try of a row goes through Post, on the recorder's jobs, at one
// priority rule (a pilot and a searching row before everything of its window, since other rows wait
// for it; the others by their place in the window), with the row's Destination when it has one and
// otherwise a buffer that the job waits for. Tries made ahead (Guess) and the helpers of a row's tries
// (TSharedTries) only ever stand for tries of the plan's walk.
class TRecorder final : public TRowSink {
 public:
  // A row of at least this many decoded bytes that its first try does not reproduce is likely to end
  // its window last: one helper of its tries goes before the window's first tries, and its guesses
  // go on past the first.
  static constexpr int32_t LARGE_ROW = 1 << 20;

  // ADecided: the streams the run's windows decided, which both recorders share: each window's rows
  // go in at its Finish, and a row that holds the same bytes as one of them takes its decision.
  TRecorder(TEncodeJobs& AJobs, TBufferPool& APool, TCandidateLog& ALog, int64_t AStoreLimit,
            TLevelWork& AWork, TDecidedStreams& ADecided, int64_t AVerifyPerByte, int64_t AVerifyAllowance);

  // AOrder gives the learnt order the window's rows try the known pairs in (unchanged until
  // EndWindow). A null AOrder holds the window's verifications back until StartVerifications: the
  // window before it is still being verified, and the order is learnt from its kept rows.
  void BeginWindow(const TWindow& AWindow, const TLevelOrder* AOrder);
  // The window's scan has ended: Store no longer grows, and the jobs posted from now on run in the
  // order posted (while it is scanned, by their rows' places in the window, among the scan's jobs).
  void EndScan() { FScanning.store(false, std::memory_order_release); }
  // After the scan of a window begun without its order, once the window before it has ended: the
  // order is known, and the pilots start (those whose buffer fits in the pool now; Finish verifies the
  // others).
  void StartVerifications(const TLevelOrder& AOrder);
  // While the next window is scanned: once a group's pilot, or then its samples, have their verdicts,
  // posts the first tries of the group's rows that waited for them (the largest first, each whose buffer fits
  // in the pool now; Finish verifies the others). Cheap when no group has newly settled.
  void PostSettled();
  // After the scan of a window begun without its order, while the window before it is still being
  // verified: each row tries, ahead, the first pair of its class in ALevels (what the window before
  // tries now: its order with what its pilots taught), the largest rows first, after every job of
  // the window before. These jobs are counted apart, so that the window before ends without waiting
  // for them; Finish waits for them. A large row that its first pair does not reproduce tries the
  // class's next pairs ahead too. A row's own tries later take such a result instead of making the
  // try again: what they decide is the same. Each guess is made only while tries ahead pay
  // (TLevelWork::SpeculationPays).
  void Guess(const TVerifyPlan::TClassLevels& ALevels);
  // While the window is scanned: posts the first tries of the rows that kept their decoded bytes
  // while they waited for their group's pilot or samples, once they may start. Cheap when none waits.
  void PostStashed();
  // The scan waits for pool memory that nothing under way will give back: the rows that wait with
  // their decoded bytes give their buffers back, and are verified from Store once the window is
  // scanned, as the others that wait. True when any did.
  bool GiveBackStash();
  // The pairs the window's rows try now, per class: its order with what its searches taught so far.
  const TVerifyPlan::TClassLevels& Levels() const { return FPlan.Levels(); }
  // The run is failing: the guesses not begun are skipped, and those under way waited for.
  void AbandonGuesses();

  // TRowSink: the scan's side.
  bool StoreFull() const override { return FStoreFull; }
  bool Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded) override;
  TWindowCrcs& Crcs() override { return FCrcs; }

  // After the scan: waits for the pilots and samples, drops the rows that begin inside a stream
  // accepted before them, carries out the rest of the plan (every row's first tries, the search walks;
  // the walk decides the rows whose tries have ended while the others still run) and, once every job
  // of the window has ended, builds Rows from the rows reproduced. AStartPosition1 is the absolute end
  // of the last accepted stream.
  void Finish(int64_t& AStartPosition1);
  // After Finish: the window's kept rows, as the writer reads them.
  const TInfo& Rows() const { return FInfo; }
  // After Finish: the decoded bytes of the window's kept rows that each (codec, level) pair
  // reproduced, by slot (LevelSlot): a pair that keeps many small streams weighs less in the learnt
  // order than one that keeps a few large ones, whose tries cost more.
  const std::array<int64_t, TRY_SLOTS>& KeptPerLevel() const { return FKept; }
  // Rows recorded in the window so far.
  size_t Recorded() const { return FRows.size(); }
  const TWindow& Window() const { return FWindow; }
  const uint8_t* Store() { return FStore.Memory(); }
  int64_t StoreBytes() { return FStore.GetPosition(); }
  void EndWindow();

 private:
  // Posts a job that makes ATries of row AIndex (ASearch: they go beyond the known pairs). The job
  // reads the decoded bytes from the row's Decoded buffer, or from Store when it has none (Store must
  // no longer grow then), and uses the row's Destination, or a buffer that it waits for (only from
  // Finish, once every job posted with its Destination has begun: then every job that holds pool
  // memory is running or done and takes no more without TryTake, so the buffers it waits for come
  // back).
  // AWaited: the search walk waits for the job before it goes on.
  void Post(size_t AIndex, const TTries& ATries, bool ASearch, bool AWaited = false);
  // Posts the first tries of row AIndex when it may start, has none yet and a buffer for them fits in
  // the pool now; false only when the buffer did not fit. ADecoded, when given: the row's decoded
  // bytes while Store may still grow, which its job then reads and keeps while it runs.
  bool TryPostFirst(size_t AIndex, TPoolBuffer* ADecoded = nullptr);
  // Posts the first tries of every row of ARows that has none, the largest first, each with a buffer
  // that it waits for.
  void PostLargestFirst(std::vector<int32_t> ARows);
  void SortLargestFirst(std::vector<int32_t>& ARows) const;
  // The search walk through ARows (input order) carried out on the workers (TSearchWalk::Run);
  // returns once every row of ARows is decided.
  void SearchAmong(const std::vector<int32_t>& ARows);
  TSharedTries::TInput InputOf(const TRow& ARow) const;
  // A buffer for a guess of a row (AInput: what InputOf gave for it), when the pool has room for one.
  TPoolBuffer GuessBuffer(const TSharedTries::TInput& AInput);
  // Makes a row's guess AEntry with AWork unless the row's walk has taken it: its result (1 did not
  // reproduce, 2 did), or 0 when not made.
  int8_t MakeGuess(const TSharedTries::TInput& AInput, TGuesses& AGuesses, size_t AEntry, TPoolBuffer& AWork);
  // A guess maker of a row: makes the entries it claims, in turn, until none is left, one has
  // reproduced the row or its walk has begun.
  void MakeNextGuesses(const TSharedTries::TInput& AInput, TGuesses& AGuesses);
  // Row ARow, idle or at the end of its job, once the window's scan has ended: when nothing has
  // reproduced it, the known pairs that its tries left for the search walk (TTries::Deferred) are
  // tried ahead, beside the window's other tries. The walk tries them all unless a pair it tries first
  // reproduces the row; at a window's end, where it waits for one row's search at a time, they would
  // otherwise be made one row after another. Whoever owns the row's verification fields calls it.
  void GuessDeferred(TRow& ARow);
  // Row ARow takes the decision of a stream with the same bytes that an earlier window decided, when
  // FDecided holds one: kept, the row is decided, reproduced, and never tried; not kept, the row
  // never tries the pairs that it tried (TriedBefore). Called once every window before this one has
  // ended and before the row's first try, so that what the row takes does not depend on when that was.
  void Recall(TRow& ARow);
  void DropOverlapped(int64_t& AStartPosition1);
  void MarkReport(const TRow& ARow, TCandidateOutcome AOutcome, int32_t ALevel = 0, uint64_t ATried = 0);

  TEncodeJobs& FJobs;
  std::unique_ptr<TEncodeJobs> FGuessJobs;  // the guesses' (Guess)
  TBufferPool& FPool;
  TCandidateLog& FLog;
  const int64_t FStoreLimit;
  TLevelWork& FWork;
  TDecidedStreams& FDecided;
  TVerifyPlan FPlan;
  TWindow FWindow;
  TWindowCrcs FCrcs;
  bool FHeldBack = false;              // the window's verifications wait for StartVerifications
  std::atomic<bool> FScanning{false};  // the window is being scanned (EndScan); read by the jobs
  std::atomic<int64_t> FHolding{0};    // jobs posted with their Destination that have not begun
  std::array<int32_t, CODEC_COUNT>
      FPosted{};         // per group: the stage (TVerifyPlan::Stage) PostSettled has posted
  TMemoryStream FStore;  // decoded bytes of the window's rows, appended in scan order
  TRows FRows;
  // Per (compressed length, CRC-32) of the window's rows: the first row with them.
  std::unordered_map<uint64_t, int32_t> FFirstOf;
  TInfo FInfo{ENCINFCOUNT};  // built by Finish: the kept rows
  // The rows whose job has ended, in the order they ended, since SearchAmong last took them. A job's
  // last touch of the recorder, under FEndedLock.
  platform::TLock FEndedLock;
  std::vector<int32_t> FEnded;
  bool FStoreFull = false;
  // Rows that wait with their decoded bytes (PostStashed), and the pool bytes their buffers hold.
  std::vector<int32_t> FStashed;
  int64_t FStashedBytes = 0;
  std::array<int64_t, TRY_SLOTS> FKept{};
};
