// encode_scheduler.h - the scheduler of scan and sizing: the window is scanned in segments side by
// side, candidates are sized ahead of the walk on the workers, and the walk takes the results in
// input order, as one scan through the window would, handing the decoded ones to the recorder.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <vector>

#include "codec/size_discovery.h"
#include "encoder/candidate_log.h"
#include "encoder/encode.h"
#include "encoder/encode_jobs.h"
#include "encoder/encode_window.h"
#include "encoder/row_sink.h"
#include "platform/sync.h"
#include "tasks/buffer_pool.h"
#include "tasks/wakeup.h"
#include "tasks/work_queue.h"

// What the scan and sizing of a run cost: the fields of TEncodeStats of the same names.
struct TScanStats {
  int64_t Sized = 0;
  int64_t WalkDecodes = 0;
  int64_t ThrownAway = 0;
  int64_t SizedAgain = 0;
  int64_t WindowTrialBytesPeak = 0;
  int64_t WindowTrialBound = 0;
};

// Used by the encoding thread; the jobs it posts run on the workers.
class TScanScheduler {
 public:
  TScanScheduler(TEncodeJobs& AJobs, TWakeup& AWake, TWorkQueue& AQueue, TBufferPool& APool,
                 TCandidateLog& ALog, const TEncodeLimits& ALimits);

  // Scans AWindow, sizes its candidates and records them through ASink in input order, calling
  // AOnWake (when given) each time it wakes. AOnStarved (when given) is called when the candidate at
  // the front waits for pool memory while no job runs that would give any back: it gives back memory
  // held for later, true when it did. When it fails, no job of it runs any more.
  void Run(const TWindow& AWindow, TRowSink& ASink, const std::function<void()>& AOnWake = {},
           const std::function<bool()>& AOnStarved = {});

  // Every trial decode made, speculative ones included.
  const TTrialCounters& Counters() const { return FCounters; }
  // The encoding thread's counts of the run so far.
  const TScanStats& Stats() const { return FStats; }

 private:
  struct TSegment {
    bool Done = false;
    std::vector<TCandidate> Found;
  };

  // A candidate on its way from the scan to the walk.
  struct TEntry {
    TCandidate Found;
    bool Decided = false;  // dispatched, or known to need no sizing
    bool Dispatched = false;
    bool Done = false;         // its sizing has finished (or it needs none)
    bool OverMemory = false;   // its bound is beyond the budget: its buffer, or for its length
    bool Speculative = false;  // its trials are charged to the speculation account (Grant reserved)
    bool SizedAgain = false;   // it is being sized again at the front, with what the walk may spend
    int64_t Grant = 0;
    TSizeSearch Result;
    TPoolBuffer Buffer;  // 2 x DSize: the discovery's output, the decoded bytes at its start
  };

  void ScanSegment(size_t AIndex);
  void Size(TEntry* AEntry, int64_t ACap, bool AHelped);
  void TakeSegments();
  void Dispatch();
  void Walk(TEntry& AEntry);
  int64_t WalkCap(const TCandidate& AFound) const;
  bool NeedsSizingAgain(const TEntry& AEntry) const;
  void Note(const TCandidate& AFound, int32_t ADecoded, TCandidateOutcome AOutcome);

  TEncodeJobs& FJobs;
  TWakeup& FWake;
  TWorkQueue& FQueue;
  TBufferPool& FPool;
  TCandidateLog& FLog;
  const TEncodeLimits FLimits;
  TScanStats FStats;
  TTrialCounters FCounters;
  int32_t FWorkers;

  // The window's, set by Run.
  TWindow FWindow;
  TRowSink* FSink = nullptr;
  int64_t FWalkBudget = 0;  // trial bytes the walk's own decisions may spend
  int64_t FSpecBudget = 0;  // trial bytes that sizing ahead of the walk may spend beyond what it uses
  // The walk's state (encoding thread only).
  int64_t FWalked = 0;           // the walk's position after the last recorded candidate
  int64_t FWalkCost = 0;         // trial work that the one-by-one walk has been charged
  int64_t FWindowFree = 0;       // trial work of finding the window's streams, which is not charged
  int64_t FWindowOvershoot = 0;  // what the candidate that ended the account could spend beyond it

  // Shared with the jobs; under FLock. The workers write a segment's list and Done, an entry's
  // Result and Done, and the speculation account; every change is followed by FWake.Signal().
  // TEntry objects do not move while queued (a deque only grows at the back and shrinks at the
  // front), so a job holds a pointer to its entry; an entry leaves only after its job has run.
  platform::TLock FLock;
  std::vector<TSegment> FSegments;
  std::deque<TEntry> FEntries;  // from the oldest not yet walked, in input order
  size_t FNextSegment = 0, FNextInSegment = 0;
  int32_t FInFlight = 0;       // dispatched and not yet walked
  bool FStarved = false;       // the last dispatch left the front waiting for pool memory
  int64_t FSpecCommitted = 0;  // speculation account: grants of running sizings, trials of finished ones
};
