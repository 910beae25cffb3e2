// encode_reports.h - an observer that keeps everything one encode run reports, for tests to look at.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "encoder/encode.h"

class TReportsSeen : public TEncodeObserver {
 public:
  void OnCandidate(const TCandidateReport& AReport) override {
    Reports.push_back(AReport);
    At[AReport.Offset] = AReport;
  }
  void OnWindowTimes(double, double) override { Windows++; }
  void OnWindowProcessorTimes(const TProcessorTimes& ATimes) override { Times.push_back(ATimes); }
  void OnWindowWritten(int64_t AInputEnd) override { Written.push_back(AInputEnd); }
  void OnStats(const TEncodeStats& AStats) override { Stats = AStats; }

  // How many candidates were reported with AOutcome.
  int32_t Count(TCandidateOutcome AOutcome) const {
    int32_t n = 0;
    for (const TCandidateReport& r : Reports) n += r.Outcome == AOutcome ? 1 : 0;
    return n;
  }

  // Each candidate's outcome, in the order reported.
  std::vector<int32_t> Outcomes() const {
    std::vector<int32_t> outcomes;
    for (const TCandidateReport& r : Reports) outcomes.push_back(static_cast<int32_t>(r.Outcome));
    return outcomes;
  }

  std::vector<TCandidateReport> Reports;   // every candidate, in the order reported
  std::map<int64_t, TCandidateReport> At;  // by input offset, the last report there
  std::vector<int64_t> Written;            // the input end of each window written
  int32_t Windows = 0;                     // windows whose times were reported
  std::vector<TProcessorTimes> Times;      // each window's processor times
  TEncodeStats Stats;                      // the run's, once it has ended
};
