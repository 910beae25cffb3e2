// encode.h - encode mode: reads any bytes and writes the container stream.
#pragma once

#include <array>
#include <cstdint>

#include "buffers/stream.h"
#include "codec/levels.h"

// What became of a position where the scanner reported a stream.
enum class TCandidateOutcome {
  DecodeFailed,  // no decoded length found, or the decode failed
  NotLarger,     // decoded length not greater than the compressed length
  Decoded,       // recorded (the final outcome is one of the three below)
  Overlapped,    // starts inside a stream accepted before it
  Unverified,    // compressing its decoded bytes again did not give the bytes found
  Kept,          // replaced by its decoded bytes in the container
  OverBudget     // given up unsized: its window's trial-decode work or the memory budget ran out
};

struct TCandidateReport {
  int64_t Offset;      // absolute input offset of the stream's first byte
  int32_t Compressed;  // its length in the input
  int32_t Bound;       // the decoded-length bound the scanner gave
  int32_t Class;       // codec class 0 to 3
  int32_t Decoded;     // its exact decoded length, 0 when not decoded
  TCandidateOutcome Outcome;
  int32_t Level = 0;         // a kept stream's option value (codec and level, levels.h); 0 otherwise
  uint64_t LevelsTried = 0;  // a recorded stream's verification: LevelBit of each (codec, level) tried
};

struct TEncodeStats;

// Where the run's time went from the end of the window before (or the run's start) to the end of a
// window, from the threads' own clocks. Windows overlap (a window is scanned while the one before it
// is verified), so a window's figures hold what every thread did in that span, whichever window it
// worked on; summed over the windows they are the run's. For reports only: nothing written depends
// on them.
struct TProcessorTimes {
  double WallSeconds = 0;  // the span the figures cover
  int32_t Workers = 0;     // the run's workers (scan, sizing and verification)
  // Processor seconds (user and system), summed over the threads: the input's reading; the scan;
  // size discovery (trial decodes, their helpers, the walk); the compress tries of verification; the
  // container's writing and passing on; anything else of the process.
  double Reading = 0, Scan = 0, Sizing = 0, Verification = 0, Writing = 0, Other = 0;
  double Waiting = 0;  // wall seconds that the workers sat with no job to run, summed over them
  // Wall seconds that the workers spent in a job but not on a processor (blocked, or waiting for a
  // processor that other work held), and of it blocked in a wait for a work buffer or for helpers;
  // counted when the job (or the wait) ends.
  double Stalled = 0, Blocked = 0;
  // Processor seconds of the dearest single verification job (one stream's tries) that ended in the
  // span: whatever the order of a window's jobs, its verification takes at least its dearest job.
  double LongestVerification = 0;
  double EndWallSeconds = 0;  // of the span: the wait for the window's verification still running at its end
  double EndWaiting = 0;      // the workers' waiting during it, the idle time at the window's end

  // Adds a later span's figures to these (the dearest job: the larger): the sums of the windows are
  // the run's.
  void Add(const TProcessorTimes& ALater);
};

// Sees every reported position of every window, in input order, once the window's outcome is known.
// Called on the encoding thread. Does nothing unless a subclass says otherwise.
class TEncodeObserver {
 public:
  virtual ~TEncodeObserver() = default;
  virtual void OnCandidate(const TCandidateReport& /*AReport*/) {}
  // After each window: the wall time of its scan and size discovery, and of the verification still to
  // do after them and after the next window's scan, which runs beside it (the first window's
  // verifications start as soon as a candidate is recorded, a later window's once the window
  // before it has ended).
  virtual void OnWindowTimes(double /*AScanSeconds*/, double /*AVerifySeconds*/) {}
  // Right after OnWindowTimes: the processor time per phase of the same window.
  virtual void OnWindowProcessorTimes(const TProcessorTimes& /*ATimes*/) {}
  // After each window has been handed to the output: the input up to AInputEnd is done.
  virtual void OnWindowWritten(int64_t /*AInputEnd*/) {}
  // Once, at the end of the run.
  virtual void OnStats(const TEncodeStats& /*AStats*/) {}
};

// What a run cost, for the benchmark. Plain counters: the encoding thread sets them from its own
// counts and the workers' atomic ones once the workers have run.
struct TEncodeStats {
  int64_t Sized = 0;         // candidates whose size discovery the result uses
  int64_t WalkDecodes = 0;   // trial decodes that the one-by-one walk makes for those
  int64_t Decodes = 0;       // trial decodes made, speculative ones included
  int64_t ThrownAway = 0;    // candidates sized ahead and then found inside a recorded stream
  int64_t Compressions = 0;  // verification compress calls that the decisions needed
  // Those that idle workers made beside a candidate's tries after the pair that reproduced it, and
  // their cost in level-8 equivalents.
  int64_t SpeculativeCompressions = 0;
  int64_t SpeculativeEquivalents = 0;
  // Per codec and level, indexed by WorkSlot (codec 8's by level - MIN_LEVEL, -4 .. 9): verification
  // compress calls, and the decoded bytes given to them.
  std::array<int64_t, WORK_SLOTS> LevelCompressions{};
  std::array<int64_t, WORK_SLOTS> LevelBytes{};
  int64_t MemoryBudget = 0;     // the run's budget in bytes
  int64_t WorkBuffersPeak = 0;  // most bytes of discovery and verification buffers at once
  int64_t StorePeak = 0;        // most decoded bytes held for one window
  int64_t SizedAgain = 0;       // candidates sized again at the front (a sizing ahead ran out of its grant)
  int64_t WindowTrialBytesPeak = 0;  // most trial work (TrialWork) that one window made
  int64_t WindowTrialBound = 0;      // the largest bound on them of a window of the run
};

// The bounds on what one run may cost; none of them changes what is written for the streams that
// real data holds. Size discovery's work is counted in TrialWork (the bytes the library wrote, plus a
// quarter of each prefilled length), every trial made, speculative ones included: the trials of a
// window stay within WorkPerWindowByte per byte of the window plus WorkAllowance, plus the work of
// finding the streams found in it (a stream's pair and first near trials are not held against the
// window), plus what the candidate that ends the account could spend on finding a stream. The walk's
// own decisions take half: a candidate met after the walk has spent it, or one whose discovery would
// pass what is left of it, goes out unchanged (over-budget). Sizing ahead of the walk may spend the
// other half beyond what the walk uses.
struct TEncodeLimits {
  // Bytes that the work buffers and the decoded bytes of a window may take together, beyond the
  // window memory; 0 takes DefaultMemoryBudget(). Half of it is for the work buffers (a candidate
  // needs twice its decoded-length bound), a quarter for a window's decoded bytes.
  int64_t MemoryBudget = 0;
  int64_t WorkPerWindowByte = 64;
  int64_t WorkAllowance = int64_t{256} << 20;
  // A candidate whose decoded-length bound passes BoundPerByte times its compressed length plus
  // BoundAllowance is not sized: a few bytes of framing that claim that much are not worth the
  // buffers and the trials (over-budget).
  int64_t BoundPerByte = 4096;
  int64_t BoundAllowance = int64_t{64} << 20;
  // The scanner's walks over the blocks of the streams that start in a piece of 1 MiB of the window
  // take at most WalkPerByte per byte of the piece plus WalkAllowance (GetOodleSIWithin: 16 for each
  // block read, 1 for each byte searched). A real stream's walk takes a few thousand at most; a chain
  // of blocks that many headers lead into is walked again from each of them. Once a piece has
  // walked that much, the rest of it is not scanned (over-budget): its bytes go out unchanged.
  // The compress tries of a stream may cost VerifyPerByte level-8 equivalents (Level8Equivalents)
  // per byte it takes in the input, its first try whatever it costs: a level whose try would pass
  // that is not tried. A search of every level at a ratio of 32 : 1 costs about 131. A stream for
  // which that is short of a search of every level takes what it lacks from VerifyAllowance, which
  // the streams of a window share in input order (a full search of a stream of 64 MiB costs about
  // 262 MiB). So a few bytes that claim 64 MiB get one try once the allowance is spent. A stream
  // that no level tried reproduces, with levels passed over, is over-budget. The first tries of a
  // window cost at most its decoded bytes (a quarter of the budget) at the dearest level.
  int64_t VerifyPerByte = 160;
  int64_t VerifyAllowance = int64_t{256} << 20;
  int64_t WalkPerByte = 64;
  int64_t WalkAllowance = int64_t{64} << 20;
};

// Runs encode mode from AInput to AOutput until AInput ends. AProcessors is the number of workers
// (scan, size discovery and verification); 0 takes the number of logical processors this process may
// run on. The container does not depend on it.
void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors = 0, TEncodeObserver* AObserver = nullptr,
            const TEncodeLimits& ALimits = {});
