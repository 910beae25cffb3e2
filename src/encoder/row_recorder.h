// row_recorder.h - the recorder and verifier of encode: the rows of the window's sized candidates
// with their decoded bytes, each verified on a worker as soon as it is recorded (the rest at the end
// of the window), and the rows that may not stay removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffers/info.h"
#include "buffers/stream.h"
#include "encoder/candidate_log.h"
#include "encoder/verify.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_window.h"
#include "encoder/window_crcs.h"
#include "encoder/level_order.h"
#include "encoder/search_pacing.h"
#include "platform/sync.h"
#include "tasks/buffer_pool.h"

// The verification of one row, on a worker. The job owns everything it reads and its verdict, so
// the table of jobs (RowJobs) may grow and move while workers run: only the encoding thread touches
// that table, and it reads a verdict only after TEncodeJobs::WaitIdle.
struct TVerifyJob {
  TPoolBuffer Decoded;      // the row's decoded bytes at its start (the size discovery's buffer)
  TPoolBuffer Destination;  // room for the compressed result
  int32_t Unpacked = 0;
  int64_t Offset = 0;  // window offset of the bytes found
  int32_t CSize = 0;
  uint32_t Checksum = 0;
  TTries Tries;         // the levels to try now, and what the row's tries so far have done
  bool Search = false;  // the levels beyond the known ones are a search of the window's
  uint8_t Verdict = 0;  // the low 8 bits of the option value it was reproduced with, 0 when none
  std::atomic<bool> Done{false};  // Verdict is final: stored with release once the job has run
};

// Used by the encoding thread only; the workers run the verification jobs it posts. Encode has two:
// one for the window being scanned, one for the window before it while its verification runs.
// Every job a recorder posts reads only the recorder's own rows, Store and window memory, which
// stay until its Finish has waited for every job (TEncodeJobs::WaitIdle); the next window's
// recorder posts nothing before that Finish.
class TRecorder {
 public:
  static constexpr int32_t SCOUT_EVERY = 8;

  // A row's tries may cost AVerifyPerByte level-8 equivalents per byte it holds in the input, its
  // first try whatever it costs; a row for which that is short of a search of every level takes what
  // it lacks from AVerifyAllowance, which the rows of a window share in input order.
  TRecorder(TEncodeJobs& AJobs, TBufferPool& APool, TCandidateLog& ALog, int64_t AStoreLimit,
            TLevelWork& AWork, int64_t AVerifyPerByte, int64_t AVerifyAllowance);

  // AOrder gives the levels the window's rows are tried with, in order (it stays unchanged until
  // EndWindow). The window's first row of each group of classes (classes 0 and 1, class 2, class 3)
  // is that group's pilot: it is verified before the group's other rows, with the known pairs and,
  // when they do not reproduce it, a search of the others; the group's other rows then try the known
  // pairs with the one it taught first. A null AOrder holds the window's verifications back
  // until StartVerifications: the window before it is still being verified, and the levels are
  // learnt from its kept rows.
  //
  // A class that two codecs write (class 2) is steered by scouts: every SCOUT_EVERY-th row of the
  // class in the window (the pilot first) is verified as above; each of the others waits for the
  // scouts before and after it and tries the pairs they were kept with first. A scout that no known
  // pair reproduces searches before that (in input order, while the window's searches last), so a
  // pair new to the run steers the rows around it too. Archives keep runs of files made alike, so
  // most of those rows need one try instead of a walk through both codecs' pairs. The steered rows
  // are verified at the end of the window, from Store.
  void BeginWindow(const TWindow& AWindow, const TLevelOrder* AOrder);
  // After the scan of a window begun without levels, once the window before it has ended: starts
  // the verification of the rows recorded, of every one of them whose buffer fits in the pool now
  // (of the pilots alone in a pilot window): those whose guess did not reproduce them first, then the
  // largest first. Nothing when the window had its levels from the start.
  void StartVerifications(const TLevelOrder& AOrder);
  // While the next window is scanned: once the pilot of a group has its verdict, posts the
  // verification of the group's rows that waited for it (the largest first, each whose buffer fits
  // in the pool now; Finish verifies the others), so that they need not wait for the scan's end.
  // Cheap when no group has newly settled.
  void PostSettled();
  // After the scan of a window begun without levels, while the window before it is still being
  // verified: each row tries, ahead, the first pair of its class in AOrder (the levels that window
  // itself was given), the largest rows first, after every job of the window before. These jobs are
  // counted apart, so that the window before ends without waiting for them; Finish waits for them.
  // A large row that its first pair does not reproduce tries the class's next pairs ahead too.
  // A row's own tries later take such a result instead of making the try again; what they decide
  // is the same.
  void Guess(const TLevelOrder& AOrder);
  // The run is failing: the guesses not begun are skipped, and those under way waited for.
  void AbandonGuesses();
  // Once a candidate's decoded bytes would pass the window's share of the budget, the window takes
  // no more candidates.
  bool StoreFull() const { return FStoreFull; }
  // Records candidate AFound, whose ADecodedLength decoded bytes are at the start of ADecoded, and
  // starts its verification when a destination fits in the pool now. False when the window takes no
  // more candidates (reported over-budget). A failure (no memory for the table or Store) leaves no
  // row of it and passes on: the run fails.
  bool Record(const TCandidate& AFound, int32_t ADecodedLength, TPoolBuffer ADecoded);
  // After the scan: waits for the verifications under way, drops the rows that begin inside a
  // stream accepted before them, verifies the rows that still lack a verdict, lets the rows that no
  // known level reproduced search while the window's searches last (in input order: one, and one
  // more after each search that teaches a level, which the rows after it then try), and removes the
  // rows that were not reproduced. AStartPosition1 is the absolute end of the last accepted stream.
  void Finish(int64_t& AStartPosition1);
  const TInfo& Rows() const { return FInfo; }
  // After Finish: how many of the window's kept rows each (codec, level) pair reproduced, by slot
  // (LevelSlot), and whether the window recorded any row at all.
  const std::array<int64_t, TRY_SLOTS>& KeptPerLevel() const { return FKept; }
  bool Recorded() const { return FRecorded; }
  const TWindow& Window() const { return FWindow; }
  // The CRC-32s of the window's pieces: set by the scan, read when the window is written.
  TWindowCrcs& Crcs() { return FCrcs; }
  const uint8_t* Store() { return FStore.Memory(); }
  int64_t StoreBytes() { return FStore.GetPosition(); }
  void EndWindow();

 private:
  void TakeOrder(const TLevelOrder& AOrder);
  void StartVerification(int32_t ADecodedLength, TPoolBuffer ADecoded);
  double RowWorkCap(int32_t ARow) const { return FRowWorkCaps[static_cast<size_t>(ARow)]; }
  int32_t RowClass(int32_t ARow) const { return FRowClasses[static_cast<size_t>(ARow)]; }
  bool IsPilot(int32_t ARow) const { return FRowPilot[static_cast<size_t>(ARow)] != 0; }
  bool IsScout(int32_t ARow) const { return FRowScout[static_cast<size_t>(ARow)] != 0; }
  // A row of a class that two codecs write, not a scout: it waits for its scouts.
  bool IsSteered(int32_t ARow) const { return CodecsOfClass(RowClass(ARow)).Count > 1 && !IsScout(ARow); }
  // The rows of classes that the same codecs write form a group, named by its first codec index: it
  // has one pilot per window and shares a search account.
  static int32_t Group(int32_t AClass) { return CodecsOfClass(AClass).First; }
  TSearchPacing& Pacing(int32_t AClass) { return FPacing[static_cast<size_t>(Group(AClass))]; }
  // Verifies row ARow from its bytes in Store with ATries, with AWork or, when that is empty, a
  // buffer that the job waits for. Without AWork only from Finish: then every job that holds pool
  // memory is running and takes no more without TryTake (the verifications of this window, the
  // guesses of the next and the helpers of both), so the buffers it waits for come back.
  void VerifyLeft(int32_t ARow, const TTries& ATries, bool ASearch, TPoolBuffer AWork = {});
  // The tries of row ARow's first verification: the pilot's known levels and a search, the others'
  // known levels; a steered row's with the pairs of its scouts' verdicts first.
  TTries FirstTries(int32_t ARow) const;
  void SortLargestFirst(std::vector<int32_t>& ARows) const;
  // Where row ARow's decoded bytes (in Store) and found bytes are.
  TSharedTries::TInput StoredInput(int32_t ARow) const;
  // A buffer for a guess of row ARow, when the pool has room for one.
  TPoolBuffer GuessBuffer(int32_t ARow);
  // Makes row ARow's guess AEntry with AWork unless the row's walk has taken it: its result (1 did not
  // reproduce, 2 did), or 0 when not made.
  int8_t MakeGuess(int32_t ARow, TGuesses& AGuesses, size_t AEntry, TPoolBuffer& AWork);
  // A guess maker of row ARow: makes the entries it claims, in turn, until none is left, one has
  // reproduced the row or its walk has begun.
  void MakeNextGuesses(int32_t ARow, TGuesses& AGuesses);
  // Posts the first verification of every row in ARows that has none yet, the largest first.
  void VerifyLargestFirst(std::vector<int32_t> ARows);
  // The searches of the rows of ARows (in input order) that no known pair reproduced, and the
  // catching up of the rows after a search that taught a pair, which also comes first in FLevels
  // from then on. The rows' first verifications may still run: a search starts once the rows before
  // it are decided, while the rows after it may still catch up; it returns once every row of ARows
  // is decided.
  void SearchAmong(const std::vector<int32_t>& ARows);
  // True once the pairs of the window's rows of group AGroup after its pilot are known; learns them
  // from the pilot when its verification has ended.
  bool LevelsSettled(int32_t AGroup);
  void DropOverlapped(int64_t& AStartPosition1);
  // Keeps the per-row state of the first ARows rows only.
  void KeepRowState(int32_t ARows);
  void RemoveRowsWhere(int32_t AColumn, uint32_t AValue);
  void MarkReport(int32_t ARow, TCandidateOutcome AOutcome, int32_t ALevel = 0, uint64_t ATried = 0);

  TEncodeJobs& FJobs;
  std::unique_ptr<TEncodeJobs> FGuessJobs;  // the guesses' (Guess)
  TBufferPool& FPool;
  TCandidateLog& FLog;
  const int64_t FStoreLimit;
  TLevelWork& FWork;
  const int64_t FVerifyPerByte;
  const int64_t FVerifyAllowance;
  double FAllowanceLeft = 0;         // of the window's
  std::vector<double> FRowWorkCaps;  // per row: what its tries after the first may cost
  std::vector<int32_t> FRowClasses;  // per row: its codec class
  std::vector<uint8_t> FRowPilot;     // per row: 1 for the first row of its group in the window
  std::vector<uint8_t> FRowScout;     // per row: 1 for a scout (every row of a class not steered)
  std::array<int32_t, 4> FClassRows{};  // per class: its rows recorded in the window
  TWindow FWindow;
  TWindowCrcs FCrcs;
  const TLevelOrder* FOrder = nullptr;
  // Per codec class: the known pairs, in the order the rows posted now try them.
  std::array<TLevelList, 4> FLevels;
  bool FHeldBack = false;      // the window's verifications wait for StartVerifications
  // Per group: FLevels holds the pairs of every row of the group after its pilot.
  std::array<bool, CODEC_COUNT> FSettled{true, true, true, true};
  std::array<int32_t, CODEC_COUNT> FPilots{-1, -1, -1, -1};  // per group: its pilot row, -1 before one
  std::array<bool, CODEC_COUNT> FPosted{};  // per group: PostSettled has posted the rows after its pilot
  // Per group: when its rows that no known pair reproduces search (the pilot's search included).
  std::array<TSearchPacing, CODEC_COUNT> FPacing{};
  TMemoryStream FStore;  // decoded bytes of the window's rows, appended in scan order
  TInfo FInfo{ENCINFCOUNT};
  std::vector<std::shared_ptr<TVerifyJob>> FRowJobs;  // per row; null while its verification waits
  // The rows whose verification job (posted by VerifyLeft) has ended, in the order they ended, since
  // SearchAmong last took them. A job's last touch of the recorder, under FEndedLock.
  platform::TLock FEndedLock;
  std::vector<int32_t> FEnded;
  std::vector<std::shared_ptr<TGuesses>> FRowGuesses;  // per row; null when it made none
  bool FStoreFull = false;
  std::array<int64_t, TRY_SLOTS> FKept{};
  bool FRecorded = false;
};
