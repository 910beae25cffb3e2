// phase_clock.h - processor time charged to the phases of a run, from the threads' own clocks, and
// the time the workers sat idle. For reports only: nothing that is written may depend on it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

enum class TPhase : int32_t {
  Reading,       // the input's reading and page-touching threads
  Scan,          // the scan of the window's segments, with the CRC-32 of their pieces
  Sizing,        // size discovery: trial decodes, their helpers, and the walk over the results
  Verification,  // the compress tries
  Writing        // the container's groups and blocks, and the thread that passes them on
};
constexpr size_t PHASE_COUNT = 5;

// Processor time per phase and the workers' wall time spent otherwise, in nanoseconds: idle (no job
// to run, up to the moment it is read, also for the waits still under way), stalled (inside a job but not on
// a processor: blocked, or waiting for one), and of that blocked (in a wait for a buffer or for helpers). Any
// thread adds to it (relaxed atomics: the figures are read once the threads that add to them have been waited
// for, or as a running total that may lag by a job).
class TPhaseClock {
 public:
  struct TReading {
    std::array<int64_t, PHASE_COUNT> Busy{};
    int64_t Idle = 0;
    int64_t Stalled = 0;
    int64_t Blocked = 0;
  };
  void Add(TPhase APhase, int64_t ANanoseconds) {
    FBusy[static_cast<size_t>(APhase)].fetch_add(ANanoseconds, std::memory_order_relaxed);
  }
  // The calling worker has no job to run from now until EndIdle, which is given what BeginIdle returned.
  int64_t BeginIdle();
  void EndIdle(int64_t AStart);
  void AddStalled(int64_t ANanoseconds) { FStalled.fetch_add(ANanoseconds, std::memory_order_relaxed); }
  void AddBlocked(int64_t ANanoseconds) { FBlocked.fetch_add(ANanoseconds, std::memory_order_relaxed); }
  // One job of APhase took ANanoseconds of processor time; TakeLongest returns the most that one
  // took since the last TakeLongest of the phase.
  void NoteJob(TPhase APhase, int64_t ANanoseconds) {
    std::atomic<int64_t>& longest = FLongest[static_cast<size_t>(APhase)];
    int64_t seen = longest.load(std::memory_order_relaxed);
    while (seen < ANanoseconds &&
           !longest.compare_exchange_weak(seen, ANanoseconds, std::memory_order_relaxed)) {
    }
  }
  int64_t TakeLongest(TPhase APhase) {
    return FLongest[static_cast<size_t>(APhase)].exchange(0, std::memory_order_relaxed);
  }
  TReading Read() const {
    TReading r;
    for (size_t i = 0; i < PHASE_COUNT; i++) r.Busy[i] = FBusy[i].load(std::memory_order_relaxed);
    r.Idle = IdleNow();
    r.Stalled = FStalled.load(std::memory_order_relaxed);
    r.Blocked = FBlocked.load(std::memory_order_relaxed);
    return r;
  }

 private:
  std::array<std::atomic<int64_t>, PHASE_COUNT> FBusy{};
  int64_t IdleNow() const;

  // Under FIdleLock: the waits ended so far, and of those under way their number and the sum of
  // their starts.
  mutable platform::TLock FIdleLock;
  int64_t FIdleEnded = 0;
  int64_t FIdleWorkers = 0;
  int64_t FIdleStarts = 0;
  std::atomic<int64_t> FStalled{0};
  std::atomic<int64_t> FBlocked{0};
  std::array<std::atomic<int64_t>, PHASE_COUNT> FLongest{};
};

// Charges the calling thread's processor time, from the scope's start to its end, to APhase of
// AClock (to nobody when AClock is null). A scope opened inside another on the same thread stops the
// outer one's charge until it ends, so no time is counted twice. A scope ends on the thread that
// opened it, innermost first.
class TPhaseScope {
 public:
  TPhaseScope(TPhaseClock* AClock, TPhase APhase);
  ~TPhaseScope();
  TPhaseScope(const TPhaseScope&) = delete;
  TPhaseScope& operator=(const TPhaseScope&) = delete;

  // The clock and phase of the innermost scope open on the calling thread (a null clock when none):
  // what work handed on to other threads is charged to.
  static TPhaseClock* CurrentClock();
  static TPhase CurrentPhase();

 private:
  TPhaseClock* FOuterClock;
  TPhase FOuterPhase;
};

// A wait of the calling thread: its wall time is added to the blocked time of the clock of the
// phase open on the thread, if any.
class TBlockedWait {
 public:
  TBlockedWait();
  ~TBlockedWait();
  TBlockedWait(const TBlockedWait&) = delete;
  TBlockedWait& operator=(const TBlockedWait&) = delete;

 private:
  TPhaseClock* const FClock;
  int64_t FStart = 0;
};

// Wall time in nanoseconds from a fixed point, for the waits above.
int64_t SteadyNanoseconds();
