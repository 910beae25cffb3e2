// candidate_log.cpp - the window's reports, kept until the window's outcome is known.
#include "encoder/candidate_log.h"

#include <algorithm>
#include <cassert>

TCandidateLog::TCandidateLog(TEncodeObserver* AObserver)
    : FObserver(AObserver != nullptr ? *AObserver : FNobody) {}

void TCandidateLog::BeginWindow() { FReports.clear(); }

void TCandidateLog::Position(const TCandidateReport& AReport) {
  assert(FReports.empty() || FReports.back().Offset < AReport.Offset);
  FReports.push_back(AReport);
}

void TCandidateLog::Outcome(int64_t AOffset, TCandidateOutcome AOutcome, int32_t ALevel) {
  const auto at = std::lower_bound(
      FReports.begin(), FReports.end(), AOffset,
      [](const TCandidateReport& AReport, int64_t AValue) { return AReport.Offset < AValue; });
  assert(at != FReports.end() && at->Offset == AOffset);
  if (at != FReports.end() && at->Offset == AOffset) {
    at->Outcome = AOutcome;
    at->Level = ALevel;
  }
}

void TCandidateLog::EndWindow(double AScanSeconds, double AVerifySeconds) {
  for (const auto& report : FReports) FObserver.OnCandidate(report);
  FObserver.OnWindowTimes(AScanSeconds, AVerifySeconds);
}

void TCandidateLog::EndRun(const TEncodeStats& AStats) { FObserver.OnStats(AStats); }
