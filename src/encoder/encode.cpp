// encode.cpp - the encode pipeline: reads the input in windows, finds and sizes the candidate streams,
// has the workers verify them, and writes each window as stream groups or a raw block.
//
// The result is that of one scan through each window in input order: a candidate is tested where
// the scan arrives, a recorded candidate is jumped over, and Store is filled in scan order. The work
// is spread over the workers: the window is scanned in segments side by side, the candidates are
// sized ahead of the scan (each by one worker, its trials shared with idle ones), and the results are
// taken in input order by the main thread, which replays the scan over them. A candidate that the
// replayed scan jumps over was sized for nothing; its result is thrown away.
#include "encoder/encode.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

#include "buffers/buffered_output.h"
#include "buffers/crc32.h"
#include "buffers/data_store.h"
#include "buffers/info.h"
#include "buffers/memory_budget.h"
#include "codec/oodle_dll.h"
#include "codec/scanner.h"
#include "codec/size_discovery.h"
#include "container/container_format.h"
#include "container/container_writer.h"
#include "encoder/candidate_log.h"
#include "encoder/encode_io.h"
#include "encoder/encode_state.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

namespace {

// StorePosition is a 32-bit cell: a window takes no candidate whose decoded bytes would reach 4 GiB.
constexpr int64_t STORE_LIMIT = int64_t{1} << 32;
// The window is scanned in pieces of this size, side by side.
constexpr int64_t SEGMENT = 1 << 20;
// Output waiting to be written, at most.
constexpr int64_t IO_AHEAD = int64_t{32} << 20;
// Windows of input read ahead of the one being worked on.
constexpr int32_t LOADS_AHEAD = 1;

// A position where the scanner reported a stream.
struct TCandidate {
  int64_t P;  // window offset
  int32_t CSize, DSize, PCodec;
};

// The verification of one recorded candidate, on a worker, while the scan goes on.
struct TVerifyJob {
  TPoolBuffer Decoded;      // the candidate's decoded bytes at its start
  TPoolBuffer Destination;  // room for twice its decoded bytes
  int32_t Unpacked = 0;
  int64_t P = 0;
  int32_t CSize = 0;
  uint32_t Checksum = 0;
  uint8_t* Verdict = nullptr;  // the row's verdict cell
};

// A row's verdict: the level it was reproduced with, 0 when not reproduced, or not known yet.
constexpr uint8_t VERDICT_PENDING = 255;

struct TSegment {
  bool Done = false;
  std::vector<TCandidate> Found;
  std::exception_ptr Failure;  // the scan of the segment failed (no memory for its list)
};

// A candidate on its way from the scan to the replayed walk.
struct TEntry {
  TCandidate C;
  bool Decided = false;  // dispatched, or known to need no sizing
  bool Dispatched = false;
  bool Done = false;        // its sizing has finished (or it needs none)
  bool OverMemory = false;  // its bound is beyond the budget: its buffer, or for its length
  TSizeSearch Result;
  TPoolBuffer Buffer;  // 2 x DSize: the discovery's output, the decoded bytes at its start
};

class TEncoder {
 public:
  TEncoder(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
           const TEncodeLimits& ALimits)
      : Output(AOutput),
        DS(AInput, true, 1, CHUNKSIZE, LOADS_AHEAD),
        Log(AObserver),
        Limits(ALimits),
        Budget(ALimits.MemoryBudget > 0 ? ALimits.MemoryBudget : DefaultMemoryBudget()),
        Pool(Budget / 2),
        StoreLimit(std::min(STORE_LIMIT, Budget / 4)),
        Queue(AProcessors > 0 ? AProcessors : platform::processor_count()) {
    Workers = Queue.Threads();
  }

  void Run() {
    while (!DS.Done()) {
      DS.Load();
      TMemoryStreamEx& slot = DS.Slot(0);
      Window = slot.Memory();
      L = slot.GetSize();
      E = std::min<int64_t>(L, CHUNKSIZE);
      WindowStart = DS.Position(0);
      Log.BeginWindow();
      const auto scanStart = std::chrono::steady_clock::now();
      Scan();
      // Verification: what is still running of the verifications started during the scan, then the
      // rows they left.
      const auto verifyStart = std::chrono::steady_clock::now();
      {
        platform::TUniqueLock hold(Lock);
        Changed.Wait(hold, [this] { return VerifyRunning == 0; });
      }
      DropOverlapped();
      Verify();
      const auto verifyEnd = std::chrono::steady_clock::now();
      Log.EndWindow(std::chrono::duration<double>(verifyStart - scanStart).count(),
                    std::chrono::duration<double>(verifyEnd - verifyStart).count());
      Stats.StorePeak = std::max(Stats.StorePeak, Store.GetPosition());
      if (Info.Count() > 0) {
        WriteGroups();
      } else {
        WriteRawBlock();
      }
      Log.WindowWritten(WindowStart + E);
      Store.SetPosition(0);
      Info.Reset();
      Verdicts.clear();
    }
    Writer.End();
    Stats.Decodes = Counters.Decodes.load(std::memory_order_relaxed);
    Stats.Compressions = Compressions.load(std::memory_order_relaxed);
    Stats.MemoryBudget = Budget;
    Stats.WorkBuffersPeak = Pool.Peak();
    Log.EndRun(Stats);
  }

 private:
  void Note(const TCandidate& c, int32_t ADecoded, TCandidateOutcome AOutcome) {
    Log.Position({WindowStart + c.P, c.CSize, c.DSize, c.PCodec, ADecoded, AOutcome});
  }

  // Worker: every reported position of one segment, in order.
  void ScanSegment(size_t AIndex) {
    std::vector<TCandidate> found;
    std::exception_ptr failure;
    try {
      const int64_t end = std::min<int64_t>(E, static_cast<int64_t>(AIndex + 1) * SEGMENT);
      int64_t p = static_cast<int64_t>(AIndex) * SEGMENT;
      while (p < end) {
        p = FindFirstBlockCandidate(Window + p, Window + end) - Window;
        if (p >= end) break;
        int32_t CSize = 0, DSize = 0, PCodec = 0;
        GetOodleSI(Window + p, static_cast<int32_t>(L - p), CSize, DSize, PCodec, true);
        if (CSize > 0) found.push_back({p, CSize, DSize, PCodec});
        p++;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    platform::TLockGuard hold(Lock);
    Segments[AIndex].Found = std::move(found);
    Segments[AIndex].Failure = failure;
    Segments[AIndex].Done = true;
    Changed.NotifyAll();
  }

  // Worker: sizes one candidate.
  void Size(TEntry* AEntry, int64_t ACap) {
    const TCandidate& c = AEntry->C;
    TTrialHelp help;
    help.Queue = &Queue;
    help.Pool = &Pool;
    help.Priority = (uint64_t{1} << 62) + static_cast<uint64_t>(c.P);
    help.Helpers = Workers - 1;
    TSizeSearch result;
    try {
      result = DiscoverSize(Window + c.P, c.CSize, AEntry->Buffer.Data(), c.DSize, ACap, &help, &Counters);
    } catch (...) {
      result = TSizeSearch{};
      result.Faulted = true;
    }
    platform::TLockGuard hold(Lock);
    AEntry->Result = result;
    AEntry->Done = true;
    Changed.NotifyAll();
  }

  // The per-byte part lets trial work follow the data; the allowance lets a small input still hold
  // a large stream.
  int64_t WindowWorkBudget() const { return Limits.WorkPerWindowByte * E + Limits.WorkAllowance; }

  // Scans the window and sizes its candidates, then records them as one scan in input order would.
  void Scan() {
    StoreFull = false;
    Walked = 0;
    WorkDone = 0;
    const size_t segments = static_cast<size_t>((E + SEGMENT - 1) / SEGMENT);
    Segments.clear();
    Segments.resize(segments);
    for (size_t i = 0; i < segments; i++)
      Queue.Post(2 * static_cast<uint64_t>(i) * SEGMENT, [this, i] { ScanSegment(i); });

    std::deque<TEntry> entries;  // from the oldest not yet walked over, in input order
    size_t nextSegment = 0, nextInSegment = 0;
    int32_t inFlight = 0;
    const int32_t lookAhead = 4 * Workers;
    const size_t entryLimit = 16 * static_cast<size_t>(lookAhead);
    std::exception_ptr failure;
    platform::TUniqueLock hold(Lock);
    for (;;) try {
        // Take the finished segments' candidates, in order.
        while (!failure && nextSegment < segments && Segments[nextSegment].Done &&
               entries.size() < entryLimit) {
          TSegment& seg = Segments[nextSegment];
          if (seg.Failure) {
            failure = seg.Failure;
            break;
          }
          if (nextInSegment < seg.Found.size()) {
            entries.push_back(TEntry{});
            entries.back().C = seg.Found[nextInSegment++];
            continue;
          }
          seg.Found = {};
          nextSegment++;
          nextInSegment = 0;
        }
        if (failure) {
          hold.unlock();
          Drain(entries);
          std::rethrow_exception(failure);
        }
        // Dispatch in order, as far as the look-ahead and the memory allow. A candidate that begins inside
        // one still being sized waits for it: if that one is recorded, the scan never comes to this one.
        int64_t coverEnd = 0;
        for (TEntry& e : entries) {
          if (!e.Decided) {
            const bool sized = e.C.PCodec == 0 || e.C.PCodec == 1;
            if (!sized || e.C.P < Walked || WorkDone >= WindowWorkBudget() || StoreFull) {
              e.Decided = e.Done = true;  // the walk will not use a size for it
            } else if (2 * static_cast<int64_t>(e.C.DSize) > Pool.Limit() ||
                       e.C.DSize > Limits.BoundPerByte * e.C.CSize + Limits.BoundAllowance) {
              e.Decided = e.Done = e.OverMemory = true;
            } else if (e.C.P >= coverEnd) {
              if (inFlight >= lookAhead) break;
              try {
                e.Buffer = Pool.TryTake(2 * static_cast<int64_t>(e.C.DSize));
              } catch (const EOutOfMemory&) {
                // The machine has less memory than the budget: this one goes out unchanged.
                e.Decided = e.Done = e.OverMemory = true;
                continue;
              }
              if (!e.Buffer) break;  // waits until memory comes back
              e.Decided = e.Dispatched = true;
              inFlight++;
              TEntry* entry = &e;
              const int64_t cap = WindowWorkBudget() - WorkDone;
              Queue.Post(2 * static_cast<uint64_t>(e.C.P) + 1, [this, entry, cap] { Size(entry, cap); });
            }
          }
          if (e.Dispatched || !e.Decided) coverEnd = std::max(coverEnd, e.C.P + e.C.CSize);
        }
        // Walk over the finished entries at the front.
        bool walked = false;
        while (!entries.empty() && entries.front().Done) {
          TEntry& e = entries.front();
          if (e.Dispatched) inFlight--;
          hold.unlock();
          Walk(e);
          hold.lock();
          entries.pop_front();
          walked = true;
        }
        if (nextSegment == segments && entries.empty()) break;
        if (!walked) Changed.Wait(hold);
      } catch (...) {
        // Out of memory for the bookkeeping: the run fails, once nothing uses this window any more.
        if (hold.owns_lock()) hold.unlock();
        Drain(entries);
        throw;
      }
    hold.unlock();
    Queue.RethrowFailure();
  }

  // Waits until no sizing, scan or verification of this window runs any more.
  void Drain(std::deque<TEntry>& AEntries) {
    platform::TUniqueLock hold(Lock);
    Changed.Wait(hold, [&] {
      return VerifyRunning == 0 &&
             std::all_of(AEntries.begin(), AEntries.end(),
                         [](const TEntry& e) { return !e.Dispatched || e.Done; }) &&
             std::all_of(Segments.begin(), Segments.end(), [](const TSegment& g) { return g.Done; });
    });
  }

  // The scan arriving at one candidate: what one scan in input order does with it.
  void Walk(TEntry& e) {
    const TCandidate& c = e.C;
    if (c.P < Walked) {
      // Inside a recorded candidate: the scan never tests this position.
      if (e.Dispatched) Stats.ThrownAway++;
      return;
    }
    if (c.PCodec != 0 && c.PCodec != 1) {
      Note(c, 0, TCandidateOutcome::SkippedClass);
      return;
    }
    if (WorkDone >= WindowWorkBudget() || e.OverMemory || StoreFull || !e.Dispatched) {
      Note(c, 0, TCandidateOutcome::OverBudget);
      return;
    }
    const TSizeSearch& r = e.Result;
    if (r.OverBudget || r.Cost > WindowWorkBudget() - WorkDone) {
      WorkDone = WindowWorkBudget();
      Note(c, 0, TCandidateOutcome::OverBudget);
      return;
    }
    WorkDone += r.Cost;
    Stats.Sized++;
    Stats.WalkDecodes += r.Decodes;
    const int32_t U = r.Faulted ? 0 : r.Length;
    if (U <= 0) {
      Note(c, 0, TCandidateOutcome::DecodeFailed);
      return;
    }
    if (c.CSize >= U) {
      Note(c, U, TCandidateOutcome::NotLarger);
      return;
    }
    const int64_t storePosition = Store.GetPosition();
    if (storePosition + U >= StoreLimit) {
      // The window's decoded bytes would pass what the budget gives them: the rest of the window's
      // candidates go out unchanged.
      StoreFull = true;
      Note(c, U, TCandidateOutcome::OverBudget);
      return;
    }
    // The report comes first, so that a failure of the bookkeeping leaves no row behind.
    Note(c, U, TCandidateOutcome::Decoded);
    const int32_t rowsBefore = Info.Count();
    try {
      Store.WriteBuffer(e.Buffer.Data(), U);
      Info.Add();
      Info.Insert(ActualPosition, static_cast<uint32_t>(c.P));
      Info.Insert(StorePosition, static_cast<uint32_t>(storePosition));
      Info.Insert(OriginalSize, static_cast<uint32_t>(c.CSize));
      Info.Insert(UnpackedSize, static_cast<uint32_t>(U));
      Info.Insert(Checksum, CRC32(0, Window + c.P, static_cast<size_t>(c.CSize)));
    } catch (...) {
      // Recording failed: no row of it may remain.
      while (Info.Count() > rowsBefore) Info.Remove();
      Store.SetPosition(storePosition);
      Log.Outcome(WindowStart + c.P, TCandidateOutcome::DecodeFailed);
      return;
    }
    Walked = c.P + c.CSize;
    StartVerification(e, U);
  }

  // Verifies the row just recorded on a worker, from the discovery's own buffer, when a destination
  // fits in the pool now; otherwise the pass at the end of the window does it.
  void StartVerification(TEntry& e, int32_t U) {
    Verdicts.push_back(VERDICT_PENDING);
    auto job = std::make_shared<TVerifyJob>();
    job->Destination = Pool.TryTake(OodleDLL::CompressRoom(U));
    if (!job->Destination) {
      e.Buffer.Release();
      return;
    }
    job->Decoded = std::move(e.Buffer);
    job->Unpacked = U;
    job->P = e.C.P;
    job->CSize = e.C.CSize;
    job->Checksum = Info.Get(Info.Count() - 1, Checksum);
    job->Verdict = &Verdicts.back();
    {
      platform::TLockGuard hold(Lock);
      VerifyRunning++;
    }
    Queue.Post(2 * static_cast<uint64_t>(e.C.P) + 1, [this, job] {
      uint8_t verdict = 0;
      try {
        Compressions.fetch_add(1, std::memory_order_relaxed);
        if (Reproduces(job->Decoded.Data(), job->Unpacked, Window + job->P, job->CSize, job->Checksum,
                       job->Destination.Data()))
          verdict = static_cast<uint8_t>(COMPRESS_LEVEL);
      } catch (...) {
        // A failure inside the library leaves the row unverified.
      }
      job->Decoded.Release();
      job->Destination.Release();
      platform::TLockGuard hold(Lock);
      *job->Verdict = verdict;
      VerifyRunning--;
      Changed.NotifyAll();
    });
  }

  // Drops the rows that start inside the compressed bytes of a stream accepted before them; only a
  // stream of the previous window that ran past its end can cause this.
  void DropOverlapped() {
    for (int32_t r = 0; r < Info.Count(); r++) {
      const int64_t x = WindowStart + Info.Get(r, ActualPosition);
      if (StartPosition1 > x) {
        Info.Update(r, Corrupted, 1);
        MarkReport(r, TCandidateOutcome::Overlapped);
      } else {
        StartPosition1 = x + Info.Get(r, OriginalSize);
      }
    }
    RemoveRowsWhere(Corrupted, 1);
  }

  // Takes the verdicts of the verifications started during the scan (all ended), verifies the rows
  // they left, and removes the rows that were not reproduced.
  void Verify() {
    std::vector<int32_t> left;
    for (int32_t r = 0; r < Info.Count(); r++) {
      const uint8_t verdict = Verdicts[static_cast<size_t>(r)];
      if (verdict == VERDICT_PENDING) {
        left.push_back(r);
      } else {
        Info.Update(r, Option, verdict);
      }
    }
    if (!left.empty()) {
      // Nothing else runs now: each worker takes a row at a time and waits until its buffer fits.
      std::atomic<size_t> next{0};
      const int32_t n = std::min<int32_t>(Workers, static_cast<int32_t>(left.size()));
      int32_t finished = 0;
      for (int32_t i = 0; i < n; i++)
        Queue.Post(0, [this, &next, &left, &finished] {
          for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < left.size();) {
            const int32_t r = left[k];
            try {
              const uint32_t unpacked = Info.Get(r, UnpackedSize);
              TPoolBuffer work = Pool.Take(OodleDLL::CompressRoom(static_cast<int32_t>(unpacked)));
              Compressions.fetch_add(1, std::memory_order_relaxed);
              if (Reproduces(Store.Memory() + Info.Get(r, StorePosition), static_cast<int32_t>(unpacked),
                             Window + Info.Get(r, ActualPosition),
                             static_cast<int32_t>(Info.Get(r, OriginalSize)), Info.Get(r, Checksum),
                             work.Data()))
                Info.Update(r, Option, static_cast<uint32_t>(COMPRESS_LEVEL));
            } catch (...) {
              // A failure (no memory for the buffer, a failure inside the library) leaves the row unverified.
            }
          }
          platform::TLockGuard hold(Lock);
          finished++;
          Changed.NotifyAll();
        });
      platform::TUniqueLock hold(Lock);
      Changed.Wait(hold, [&] { return finished == n; });
    }
    for (int32_t r = 0; r < Info.Count(); r++)
      MarkReport(r, Info.Get(r, Option) == 0 ? TCandidateOutcome::Unverified : TCandidateOutcome::Kept);
    RemoveRowsWhere(Option, 0);
  }

  // Removes every row whose cell AColumn equals AValue, keeping the order of the others, in one pass.
  void RemoveRowsWhere(int32_t AColumn, uint32_t AValue) {
    int32_t kept = 0;
    const int32_t count = Info.Count();
    for (int32_t r = 0; r < count; r++) {
      if (Info.Get(r, AColumn) == AValue) continue;
      if (kept != r)
        for (int32_t c = 0; c < ENCINFCOUNT; c++) Info.Update(kept, c, Info.Get(r, c));
      if (Verdicts.size() == static_cast<size_t>(count))
        Verdicts[static_cast<size_t>(kept)] = Verdicts[static_cast<size_t>(r)];
      kept++;
    }
    if (Verdicts.size() == static_cast<size_t>(count)) Verdicts.resize(static_cast<size_t>(kept));
    while (Info.Count() > kept) Info.Remove();
  }

  void MarkReport(int32_t ARow, TCandidateOutcome AOutcome) {
    Log.Outcome(WindowStart + Info.Get(ARow, ActualPosition), AOutcome);
  }

  void WriteWindowBytes(int64_t AFrom, int64_t ALength) {
    Writer.Gap(Window + AFrom, static_cast<int32_t>(ALength));
  }

  void WriteGroups() {
    const int32_t count = Info.Count();
    int32_t a = 0;
    int64_t k = StartPosition2;
    std::vector<uint32_t> sizes(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; j++) sizes[static_cast<size_t>(j)] = Info.Get(j, UnpackedSize);
    std::vector<TGroupRecord> records;
    while (a < count) {
      const int32_t b = GroupEnd(sizes, a);
      records.clear();
      for (int32_t j = a; j < b; j++)
        records.push_back({static_cast<uint8_t>(Info.Get(j, Option)), static_cast<int32_t>(sizes[static_cast<size_t>(j)])});
      Writer.GroupHeader(records);
      for (int32_t j = a; j < b; j++)
        Writer.DecodedData(Store.Memory() + Info.Get(j, StorePosition), static_cast<int32_t>(sizes[static_cast<size_t>(j)]));
      for (int32_t j = a; j < b; j++) {
        const int64_t position = Info.Get(j, ActualPosition);
        WriteWindowBytes(k, std::max<int64_t>(position - k, 0));
        Writer.StoodFor(Window + position, static_cast<int32_t>(Info.Get(j, OriginalSize)));
        k = position + Info.Get(j, OriginalSize);
        if (j == count - 1) StartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));
      }
      if (b < count) {
        WriteWindowBytes(k, 0);
      } else {
        WriteWindowBytes(k, StartPosition2 > 0 ? 0 : std::max<int64_t>(E - k, 0));
      }
      Writer.EndGroup();
      a = b;
    }
  }

  void WriteRawBlock() {
    if (StartPosition2 != 0 || E != 0)
      Writer.RawBlock(Window + StartPosition2, static_cast<int32_t>(std::max<int64_t>(E - StartPosition2, 0)));
    StartPosition2 = 0;
  }

  TStream& Output;
  TContainerWriter Writer{Output};
  TDataStore DS;
  TCandidateLog Log;
  const TEncodeLimits Limits;
  const int64_t Budget;
  TBufferPool Pool;
  const int64_t StoreLimit;
  TMemoryStream Store;  // decoded bytes of the window's recorded candidates, appended in scan order
  TInfo Info{ENCINFCOUNT};
  std::deque<uint8_t> Verdicts;  // per row; a worker writes a row's cell (under Lock) while rows are added
  int32_t VerifyRunning = 0;     // verifications under way (under Lock)
  std::atomic<int64_t> Compressions{0};
  TTrialCounters Counters;
  TEncodeStats Stats;

  platform::TLock Lock;  // guards Segments and the entries' Done and Result
  platform::TCondition Changed;
  std::vector<TSegment> Segments;

  const uint8_t* Window = nullptr;
  int64_t L = 0;            // the window with its look-ahead
  int64_t E = 0;            // the window alone
  int64_t WindowStart = 0;  // absolute input offset of the window's first byte
  bool StoreFull = false;
  int64_t Walked = 0;          // the replayed scan's position after the last recorded candidate
  int64_t WorkDone = 0;        // trial-decode work of the window's walk so far
  int64_t StartPosition1 = 0;  // absolute end of the last candidate that passed the overlap test
  int32_t StartPosition2 = 0;  // bytes at the next window's start that the last stream already covers

  // Last, so that its threads stop before anything they use goes away.
  TWorkQueue Queue;
  int32_t Workers = 1;
};

}  // namespace

int32_t GroupEnd(std::span<const uint32_t> AUnpackedSizes, int32_t AFirst) {
  const auto count = static_cast<int32_t>(AUnpackedSizes.size());
  int32_t b = AFirst;
  int64_t s = 0;
  while (b < count) {
    const int64_t u = AUnpackedSizes[static_cast<size_t>(b)];
    if (s == 0 && u > DECODESIZE) return b + 1;
    if (s + u > DECODESIZE) break;
    s += u;
    b++;
  }
  return b;
}

void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
            const TEncodeLimits& ALimits) {
  TWriteBehind output(AOutput, IO_AHEAD);
  RunThenFlush(output, [&] {
    TEncoder encoder(AInput, output, AProcessors, AObserver, ALimits);
    encoder.Run();
  });
}
