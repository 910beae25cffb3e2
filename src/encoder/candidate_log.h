// candidate_log.h - what encode tells its observer: every reported position of a window with its final
// outcome, in input order, once the window's outcome is known; the window's phase times; the run's cost.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/encode.h"

// Used by the encoding thread only.
class TCandidateLog {
 public:
  // AObserver may be null: the log then tells nobody.
  explicit TCandidateLog(TEncodeObserver* AObserver);

  void BeginWindow();
  // A position of the current window and its outcome so far; positions come in increasing input order.
  void Position(const TCandidateReport& AReport);
  // The outcome that the position at AOffset, reported before in this window, has come to; ALevel
  // is the level that reproduced a kept stream.
  void Outcome(int64_t AOffset, TCandidateOutcome AOutcome, int32_t ALevel = 0);
  // Passes on the window's positions, then its phase times.
  void EndWindow(double AScanSeconds, double AVerifySeconds);
  void WindowWritten(int64_t AInputEnd) { FObserver.OnWindowWritten(AInputEnd); }
  void EndRun(const TEncodeStats& AStats);

 private:
  TEncodeObserver FNobody;
  TEncodeObserver& FObserver;
  std::vector<TCandidateReport> FReports;  // the window's, in increasing Offset order
};
