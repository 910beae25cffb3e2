// encode_scheduler.cpp - scan and size discovery of a window, spread over the workers, with the walk
// that takes their results in input order.
//
// The result is that of one scan through the window in input order: a candidate is tested where the
// scan arrives, a recorded candidate is jumped over. Segments of the window are scanned side by side;
// candidates are sized ahead of the walk (each by one worker, its trials shared with idle ones); the
// walk replays the scan over the results. A candidate that the walk jumps over was sized for nothing.
//
// Memory for sizing is taken in input order. An entry that cannot have its buffer stops the dispatch:
// nothing after it takes memory before it. An entry that waits because it begins inside one still
// being sized or found to be a stream (if that one is recorded, the walk never comes to it) lets
// later entries go on only with its own buffer kept free beside theirs (the headroom of TryTake). So
// when the walk arrives at an entry that waits for memory, everything else that holds pool memory
// either comes before it (and is walked, which gives the memory back or hands it to a verification)
// or is a sizing, a helper's trial or a verification, all of which end without waiting for anything;
// and every buffer that comes back signals the one event the encoding thread waits on. No wait can
// close a cycle.
//
// Trial work, counted where it is spent (every trial, by its TrialWork). The window's bound B is
// split: the walk's decisions may spend half (a candidate whose walk would pass what is left of it is
// given up, and every one after it), and sizing ahead of the walk may spend the other half beyond
// what the walk uses. The walk is not charged for finding a stream (its pair and first near trials),
// so the trials of a window stay within B plus the work of finding its streams, plus what the
// candidate that ends the walk's account could spend on finding one. A sizing ahead gets a grant
// from the speculation account, at most what the walk could still let it spend, and spends no more:
// its whole search when that fits, else the finding of a stream alone, so that large streams are
// sized side by side. Its trials that the walk uses then move to the walk's account. An entry at the
// front that finds no room in the speculation account is sized alone, one trial after another,
// charged to the walk. Which candidates are sized, and what the walk does with each, depend only on
// the walk's account, never on timing: when a sizing ahead gave up on its grant short of what the
// walk may spend, the candidate is sized again alone once it is at the front.
#include "encoder/encode_scheduler.h"

#include <algorithm>

#include "buffers/crc32.h"
#include "codec/scanner.h"
#include "encoder/trial_runner.h"

namespace {

// The window is scanned in pieces of this size, side by side.
constexpr int64_t SEGMENT = 1 << 20;
static_assert(SEGMENT % TWindowCrcs::PIECE == 0);

// What finding a real stream of ADecoded bytes with bound ADSize takes at most, which its window is
// not charged for: the pair of decodes at the bound and the first near trials.
constexpr int64_t FREE_NEAR_TRIALS = 16;
int64_t FindingWork(int64_t ADecoded, int32_t ADSize, int64_t ANearTrials = FREE_NEAR_TRIALS) {
  return TrialWork(true, ADSize, -1) + ANearTrials * (ADecoded + 96);
}
// A sizing ahead of the walk whose whole search does not fit in the speculation account is granted
// the finding of a real stream: the pair at the bound and the first near trials (the nearest length
// alone, then three side by side), which find nearly every stream a library writes.
constexpr int64_t AHEAD_NEAR_TRIALS = 4;

}  // namespace

TScanScheduler::TScanScheduler(TEncodeJobs& AJobs, TWakeup& AWake, TWorkQueue& AQueue, TBufferPool& APool,
                               TCandidateLog& ALog, const TEncodeLimits& ALimits)
    : FJobs(AJobs),
      FWake(AWake),
      FQueue(AQueue),
      FPool(APool),
      FLog(ALog),
      FLimits(ALimits),
      FWorkers(AQueue.Threads()) {}

void TScanScheduler::Note(const TCandidate& AFound, int32_t ADecoded, TCandidateOutcome AOutcome) {
  FLog.Position(
      {FWindow.Start + AFound.Offset, AFound.CSize, AFound.DSize, AFound.PCodec, ADecoded, AOutcome});
}

// Worker: every reported position of one segment, in order, and the CRC-32 of each of its pieces,
// taken right after the piece is scanned. A failure (no memory for the list) fails the run.
void TScanScheduler::ScanSegment(size_t AIndex) {
  std::vector<TCandidate> found;
  const uint8_t* window = FWindow.Memory;
  TWindowCrcs& crcs = FSink->Crcs();
  const int64_t begin = static_cast<int64_t>(AIndex) * SEGMENT;
  const int64_t end = std::min<int64_t>(FWindow.Length, begin + SEGMENT);
  int64_t p = begin;
  int64_t walk = FLimits.WalkPerByte * (end - begin) + FLimits.WalkAllowance;
  for (int64_t piece = begin; piece < end; piece += TWindowCrcs::PIECE) {
    const int64_t pieceEnd = std::min(end, piece + TWindowCrcs::PIECE);
    while (p < pieceEnd) {
      p = FindFirstBlockCandidate(window + p, window + pieceEnd) - window;
      if (p >= pieceEnd) break;
      int32_t CSize = 0, DSize = 0, PCodec = 0;
      if (!GetOodleSIWithin(window + p, static_cast<int32_t>(FWindow.Available - p), CSize, DSize, PCodec,
                            walk)) {
        found.push_back({p, 0, 0, PCodec, true});
        p = end;
        break;
      }
      if (CSize > 0) found.push_back({p, CSize, DSize, PCodec});
      p++;
    }
    crcs.Set(piece / TWindowCrcs::PIECE, CRC32(0, window + piece, static_cast<size_t>(pieceEnd - piece)));
  }
  {
    platform::TLockGuard hold(FLock);
    FSegments[AIndex].Found = std::move(found);
    FSegments[AIndex].Done = true;
  }
  FWake.Signal();
}

// Worker: sizes one candidate within ACap trial bytes. Faults inside the library are contained by
// the search; running out of memory is not, and fails the run.
void TScanScheduler::Size(TEntry* AEntry, int64_t ACap, bool AHelped) {
  const TCandidate& c = AEntry->Found;
  TQueueTrialRunner help(FQueue, FPool, (uint64_t{1} << 62) + static_cast<uint64_t>(c.Offset), FWorkers - 1,
                         FJobs.CancelFlag());
  TQueueTrialRunner alone(FJobs.CancelFlag());
  const TSizeSearch result = DiscoverSize(FWindow.Memory + c.Offset, c.CSize, AEntry->Buffer.Data(), c.DSize,
                                          ACap, AHelped ? &help : &alone, &FCounters);
  {
    platform::TLockGuard hold(FLock);
    AEntry->Result = result;
    AEntry->Done = true;
    if (AEntry->Speculative) FSpecCommitted += result.Spent - AEntry->Grant;
  }
  FWake.Signal();
}

// Takes the finished segments' candidates, in order, as far as the list of entries may grow. Under FLock.
void TScanScheduler::TakeSegments() {
  const size_t entryLimit = 64 * static_cast<size_t>(FWorkers);
  while (FNextSegment < FSegments.size() && FSegments[FNextSegment].Done && FEntries.size() < entryLimit) {
    TSegment& seg = FSegments[FNextSegment];
    if (FNextInSegment < seg.Found.size()) {
      FEntries.push_back(TEntry{});
      FEntries.back().Found = seg.Found[FNextInSegment++];
      continue;
    }
    seg.Found = {};
    FNextSegment++;
    FNextInSegment = 0;
  }
}

// Dispatches sizings in input order, as far as the look-ahead, the memory and the speculation
// account allow. Under FLock.
void TScanScheduler::Dispatch() {
  // On one worker nothing runs beside the walk: sizing ahead of it would only spend.
  const int32_t lookAhead = FWorkers > 1 ? 4 * FWorkers : 1;
  int64_t coverEnd = 0;
  int64_t waiting = 0;  // pool bytes that the entries waiting for a covering one will need
  FStarved = false;
  for (TEntry& e : FEntries) {
    const TCandidate& c = e.Found;
    if (!e.Decided) {
      if (c.WalkOver || c.Offset < FWalked || FWalkCost >= FWalkBudget || FSink->StoreFull()) {
        e.Decided = e.Done = true;  // the walk will not use a size for it
      } else if (!FPool.Fits(2 * static_cast<int64_t>(c.DSize)) ||
                 c.DSize > FLimits.BoundPerByte * c.CSize + FLimits.BoundAllowance) {
        e.Decided = e.Done = e.OverMemory = true;
      } else if (c.Offset < coverEnd) {
        waiting += TBufferPool::Rounded(2 * static_cast<int64_t>(c.DSize));
      } else {
        if (FInFlight >= lookAhead) break;
        // The whole search when the account has room for it, else its finding alone (the pair at
        // the bound and the first near trials), which is all that a real stream takes: large
        // streams are then sized side by side, and only one that goes on to the slow walk waits
        // for the front, where it is sized again with what the walk may spend.
        int64_t grant = std::min(WorstSearchWork(c.DSize), WalkCap(c));
        bool speculative = FSpecCommitted + grant <= FSpecBudget;
        if (!speculative) {
          grant = std::min(FindingWork(int64_t{c.DSize} + 95, c.DSize, AHEAD_NEAR_TRIALS), WalkCap(c));
          speculative = FSpecCommitted + grant <= FSpecBudget;
        }
        if (!speculative && &e != &FEntries.front()) break;
        e.Buffer = FPool.TryTake(2 * static_cast<int64_t>(c.DSize), waiting);
        if (!e.Buffer) {
          FStarved = &e == &FEntries.front();
          break;  // until memory comes back
        }
        e.Decided = e.Dispatched = true;
        e.Speculative = speculative;
        // Alone at the front, its cap is exactly what the walk may still spend.
        const int64_t cap = speculative ? grant : WalkCap(c);
        if (speculative) {
          e.Grant = grant;
          FSpecCommitted += grant;
        }
        FInFlight++;
        TEntry* entry = &e;
        FJobs.Post(
            JobPriority(FWindow, 2 * c.Offset + 1),
            [this, entry, cap, speculative] { Size(entry, cap, speculative); }, TPhase::Sizing);
      }
    }
    // What begins inside a candidate still being sized waits for it; so does what begins inside one
    // that has been found to be a stream, which the walk will most likely record and jump over. One
    // that waits covers nothing: the bytes after a stream do not wait for what its bytes look like.
    const bool found = e.Dispatched && e.Done && e.Result.Length > c.CSize && !e.Result.OverBudget;
    if ((e.Dispatched && !e.Done) || found) coverEnd = std::max(coverEnd, c.Offset + c.CSize);
  }
}

void TScanScheduler::Run(const TWindow& AWindow, TRowSink& ASink, const std::function<void()>& AOnWake,
                         const std::function<bool()>& AOnStarved) {
  FWindow = AWindow;
  FSink = &ASink;
  const int64_t bound = FLimits.WorkPerWindowByte * AWindow.Length + FLimits.WorkAllowance;
  FWalkBudget = bound / 2;
  FSpecBudget = bound - FWalkBudget;
  FWalked = 0;
  FWalkCost = 0;
  FWindowFree = 0;
  FWindowOvershoot = 0;
  const int64_t workBefore = FCounters.Work.load();
  const size_t segments = static_cast<size_t>((AWindow.Length + SEGMENT - 1) / SEGMENT);
  {
    platform::TLockGuard hold(FLock);
    FSegments.clear();
    FSegments.resize(segments);
    FEntries.clear();
    FNextSegment = FNextInSegment = 0;
    FInFlight = 0;
    FSpecCommitted = 0;
  }
  try {
    for (size_t i = 0; i < segments; i++)
      FJobs.Post(
          JobPriority(AWindow, 2 * static_cast<int64_t>(i) * SEGMENT), [this, i] { ScanSegment(i); },
          TPhase::Scan);
    for (;;) {
      const uint64_t seen = FWake.Seen();
      FJobs.RethrowFailure();
      if (AOnWake) AOnWake();
      bool walked = false;
      {
        platform::TLockGuard hold(FLock);
        TakeSegments();
      }
      // Walk over the finished entries at the front (no job touches an entry once it is done), then
      // dispatch from the new front.
      for (;;) {
        TEntry* front;
        {
          platform::TLockGuard hold(FLock);
          if (FEntries.empty() || !FEntries.front().Done) break;
          front = &FEntries.front();
          if (NeedsSizingAgain(*front)) {
            // Sized ahead, it gave up on its grant short of what the walk may spend: it is sized
            // again alone, one trial after another, with exactly that, so that the answer does not
            // depend on what ran beside it.
            front->Done = false;
            front->Speculative = false;
            front->SizedAgain = true;
            FStats.SizedAgain++;
            const int64_t cap = WalkCap(front->Found);
            FJobs.Post(
                JobPriority(FWindow, 2 * front->Found.Offset + 1),
                [this, front, cap] { Size(front, cap, false); }, TPhase::Sizing);
            break;
          }
        }
        Walk(*front);
        platform::TLockGuard hold(FLock);
        if (front->Dispatched) FInFlight--;
        FEntries.pop_front();
        walked = true;
      }
      {
        platform::TLockGuard hold(FLock);
        Dispatch();
        if (FNextSegment == segments && FEntries.empty()) break;
        // The dispatch may have found the front needing no sizing: no job will signal that.
        if (!FEntries.empty() && FEntries.front().Done) walked = true;
      }
      if (!walked) {
        // Nothing under way gives memory back to the front: what is held for later does.
        if (FStarved && AOnStarved && FJobs.Idle() && AOnStarved()) continue;
        FWake.WaitPast(seen);
      }
    }
  } catch (...) {
    // The run fails, once nothing uses this window any more.
    FJobs.Cancel();
    FJobs.WaitIdle();
    platform::TLockGuard hold(FLock);
    FEntries.clear();
    throw;
  }
  FStats.WindowTrialBytesPeak = std::max(FStats.WindowTrialBytesPeak, FCounters.Work.load() - workBefore);
  FStats.WindowTrialBound = std::max(FStats.WindowTrialBound, bound + FWindowFree + FWindowOvershoot);
}

// The scan arriving at one candidate: what one scan in input order does with it.
void TScanScheduler::Walk(TEntry& AEntry) {
  const TCandidate& c = AEntry.Found;
  if (c.Offset < FWalked) {
    // Inside a recorded candidate: the scan never tests this position.
    if (AEntry.Dispatched) FStats.ThrownAway++;
    return;
  }
  if (c.WalkOver) {
    Note(c, 0, TCandidateOutcome::OverBudget);
    return;
  }
  if (FWalkCost >= FWalkBudget || AEntry.OverMemory || FSink->StoreFull() || !AEntry.Dispatched) {
    Note(c, 0, TCandidateOutcome::OverBudget);
    return;
  }
  const int64_t cap = WalkCap(c);
  const TSizeSearch& r = AEntry.Result;
  if (AEntry.Speculative && !r.OverBudget && r.Cost <= cap) {
    // The trials the walk uses move from the speculation account to the walk's.
    platform::TLockGuard hold(FLock);
    FSpecCommitted -= r.Cost;
  }
  const int32_t decoded = r.Faulted || r.OverBudget ? 0 : r.Length;
  // Finding a stream is not held against the window: a real stream of any size up to the bounds
  // costs the walk nothing. Every other trial is.
  const int64_t free = decoded > 0 ? std::min(r.Cost, FindingWork(decoded, c.DSize)) : 0;
  const int64_t charged = r.Cost - free;
  if (r.OverBudget || r.Cost > cap || charged > FWalkBudget - FWalkCost) {
    // The candidate that ends the account may have spent what finding a stream would take beyond it.
    FWindowOvershoot = cap - (FWalkBudget - FWalkCost);
    FWalkCost = FWalkBudget;
    Note(c, 0, TCandidateOutcome::OverBudget);
    return;
  }
  FWalkCost += charged;
  FWindowFree += free;
  FStats.Sized++;
  FStats.WalkDecodes += r.Decodes;
  if (decoded <= 0) {
    Note(c, 0, TCandidateOutcome::DecodeFailed);
    return;
  }
  if (c.CSize >= decoded) {
    Note(c, decoded, TCandidateOutcome::NotLarger);
    return;
  }
  if (FSink->Record(c, decoded, std::move(AEntry.Buffer))) FWalked = c.Offset + c.CSize;
}

// True when the walk, arriving at entry AEntry, would use a size for it, and its sizing ahead gave
// up on a grant short of what the walk may spend. Under FLock, with AEntry at the front.
bool TScanScheduler::NeedsSizingAgain(const TEntry& AEntry) const {
  const TCandidate& c = AEntry.Found;
  if (AEntry.SizedAgain || !AEntry.Dispatched || c.Offset < FWalked || c.WalkOver || AEntry.OverMemory ||
      FWalkCost >= FWalkBudget || FSink->StoreFull())
    return false;
  return AEntry.Result.OverBudget && AEntry.Result.Cost <= WalkCap(c);
}

// What the walk lets candidate AFound spend: what is left of its account, and what finding a stream
// within its bound takes.
int64_t TScanScheduler::WalkCap(const TCandidate& AFound) const {
  return FWalkBudget - FWalkCost + FindingWork(int64_t{AFound.DSize} + 95, AFound.DSize);
}
