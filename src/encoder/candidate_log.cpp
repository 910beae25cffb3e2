// candidate_log.cpp - the window's reports, kept until the window's outcome is known.
#include "encoder/candidate_log.h"

#include <algorithm>
#include <cassert>

// Reports queue up per window, the back one filled by Position and the front one handed over by
// EndWindow, so Outcome can still amend them in place; a null observer becomes the do-nothing
// FNobody, sparing later calls a null test.
TCandidateLog::TCandidateLog(TEncodeObserver* AObserver)
    : FObserver(AObserver != nullptr ? *AObserver : FNobody) {}

void TCandidateLog::BeginWindow() { FWindows.emplace_back(); }

void TCandidateLog::Position(const TCandidateReport& AReport) {
  std::vector<TCandidateReport>& reports = FWindows.back();
  // Strictly rising offsets are what the binary search in Outcome relies on.
  assert(reports.empty() || reports.back().Offset < AReport.Offset);
  reports.push_back(AReport);
}

void TCandidateLog::Outcome(int64_t AOffset, TCandidateOutcome AOutcome, int32_t ALevel, uint64_t ATried) {
  for (auto& reports : FWindows) {
    const auto at = std::lower_bound(
        reports.begin(), reports.end(), AOffset,
        [](const TCandidateReport& AReport, int64_t AValue) { return AReport.Offset < AValue; });
    // lower_bound may stop at a later position: with offsets 100 and 250, a search for 200 lands
    // on 250, so equality decides before the next window is tried.
    if (at != reports.end() && at->Offset == AOffset) {
      at->Outcome = AOutcome;
      at->Level = ALevel;
      at->LevelsTried = ATried;
      return;
    }
  }
  assert(!"an outcome for a position never reported");
}

void TCandidateLog::EndWindow(double AScanSeconds, double AVerifySeconds,
                              const TProcessorTimes& AProcessorTimes) {
  for (const auto& report : FWindows.front()) FObserver.OnCandidate(report);
  FObserver.OnWindowTimes(AScanSeconds, AVerifySeconds);
  FObserver.OnWindowProcessorTimes(AProcessorTimes);
  FWindows.pop_front();
}

void TCandidateLog::EndRun(const TEncodeStats& AStats) { FObserver.OnStats(AStats); }
