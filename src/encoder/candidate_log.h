// candidate_log.h - what encode tells its observer: every reported position of a window with its final
// outcome, in input order, once the window's outcome is known; the window's phase times; the run's cost.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "encoder/encode.h"

// Used by the encoding thread only. Two windows may be open at once: the one being scanned, and the
// one before it whose verification is still running; each window's positions are passed on, in
// input order, when that window ends (oldest first).
class TCandidateLog {
 public:
  // AObserver may be null: the log then tells nobody.
  explicit TCandidateLog(TEncodeObserver* AObserver);

  // Opens a window after those open now.
  void BeginWindow();
  // A position of the newest window and its outcome so far; positions come in increasing input order.
  void Position(const TCandidateReport& AReport);
  // The outcome that the position at AOffset, reported before in an open window, has come to;
  // ALevel is the option value (codec and level) that reproduced a kept stream; ATried the pairs its
  // verification tried (LevelBit).
  void Outcome(int64_t AOffset, TCandidateOutcome AOutcome, int32_t ALevel = 0, uint64_t ATried = 0);
  // Passes on the oldest open window's positions, then its phase times, and closes it.
  void EndWindow(double AScanSeconds, double AVerifySeconds, const TProcessorTimes& AProcessorTimes);
  void WindowWritten(int64_t AInputEnd) { FObserver.OnWindowWritten(AInputEnd); }
  void EndRun(const TEncodeStats& AStats);

 private:
  TEncodeObserver FNobody;
  TEncodeObserver& FObserver;
  // Per open window, oldest first: its positions, in increasing Offset order.
  std::deque<std::vector<TCandidateReport>> FWindows;
};
