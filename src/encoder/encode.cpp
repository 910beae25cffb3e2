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
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "buffers/buffered_output.h"
#include "buffers/crc32.h"
#include "buffers/data_store.h"
#include "codec/scanner.h"
#include "codec/size_discovery.h"
#include "encoder/container_format.h"
#include "encoder/encode_state.h"
#include "platform/platform.h"
#include "tasks/buffer_pool.h"
#include "tasks/work_queue.h"

namespace {

// StorePosition is a 32-bit cell: a window takes no candidate whose decoded bytes would reach 4 GiB.
constexpr int64_t STORE_LIMIT = int64_t{1} << 32;
// The window is scanned in pieces of this size, side by side.
constexpr int64_t SEGMENT = 1 << 20;
// Trial-decode work allowed per window, in bytes of decode length: this much per byte of the
// window, and a fixed allowance on top, so that a small input may still hold a large stream.
constexpr int64_t WORK_PER_WINDOW_BYTE = 4096;
constexpr int64_t WORK_ALLOWANCE = int64_t{4} << 30;
constexpr int64_t GiB = int64_t{1} << 30;

// A position where the scanner reported a stream.
struct TCandidate {
  int64_t P;  // window offset
  int32_t CSize, DSize, PCodec;
};

struct TSegment {
  bool Done = false;
  std::vector<TCandidate> Found;
  std::exception_ptr Failure;  // the scan of the segment failed (no memory for its list)
};

// A candidate on its way from the scan to the replayed walk.
struct TEntry {
  TCandidate C;
  bool Dispatched = false;
  bool Done = false;      // its sizing has finished (or it needs none)
  bool OverMemory = false;  // its discovery buffer alone would not fit in the budget
  TSizeSearch Result;
  TPoolBuffer Buffer;  // 2 x DSize: the discovery's output, the decoded bytes at its start
};

class TEncoder {
 public:
  TEncoder(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver,
           const TEncodeLimits& ALimits)
      : Output(AOutput), DS(AInput, true, 1, CHUNKSIZE), Observer(AObserver),
        Budget(ALimits.MemoryBudget > 0 ? ALimits.MemoryBudget : DefaultMemoryBudget()),
        Pool(Budget / 2), StoreLimit(std::min(STORE_LIMIT, Budget / 4)),
        Queue(AProcessors > 0 ? AProcessors : platform::processor_count()) {
    S.Pool = &Pool;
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
      S.Window = Window;
      Reports.clear();
      RowReport.clear();
      const auto scanStart = std::chrono::steady_clock::now();
      Scan();
      DropOverlapped();
      const auto verifyStart = std::chrono::steady_clock::now();
      Verify();
      const auto verifyEnd = std::chrono::steady_clock::now();
      Report();
      if (Observer != nullptr)
        Observer->OnWindowTimes(std::chrono::duration<double>(verifyStart - scanStart).count(),
                                std::chrono::duration<double>(verifyEnd - verifyStart).count());
      Stats.StorePeak = std::max(Stats.StorePeak, S.Store.GetPosition());
      if (S.Info.Count() > 0) {
        WriteGroups();
      } else {
        WriteRawBlock();
      }
      S.Store.SetPosition(0);
      S.Info.Reset();
    }
    WriteInt32(Output, END_MARKER);
    if (Observer != nullptr) {
      Stats.Decodes = Counters.Decodes.load(std::memory_order_relaxed);
      Stats.Compressions = S.Compressions.load(std::memory_order_relaxed);
      Stats.MemoryBudget = Budget;
      Stats.WorkBuffersPeak = Pool.Peak();
      Observer->OnStats(Stats);
    }
  }

 private:
  void Note(const TCandidate& c, int32_t ADecoded, TCandidateOutcome AOutcome) {
    if (Observer != nullptr)
      Reports.push_back({WindowStart + c.P, c.CSize, c.DSize, c.PCodec, ADecoded, AOutcome});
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
    std::lock_guard<std::mutex> hold(Lock);
    Segments[AIndex].Found = std::move(found);
    Segments[AIndex].Failure = failure;
    Segments[AIndex].Done = true;
    Changed.notify_all();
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
    std::lock_guard<std::mutex> hold(Lock);
    AEntry->Result = result;
    AEntry->Done = true;
    Changed.notify_all();
  }

  int64_t WindowWorkBudget() const { return WORK_PER_WINDOW_BYTE * E + WORK_ALLOWANCE; }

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
    size_t undispatched = 0;  // entries[undispatched ..] wait for dispatch
    int32_t inFlight = 0;
    const int32_t lookAhead = 4 * Workers;
    std::exception_ptr failure;
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
      // Take the finished segments' candidates, in order.
      while (!failure && nextSegment < segments && Segments[nextSegment].Done) {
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
        // Nothing more is started; the sizings under way use this window, so they must end first.
        Changed.wait(hold, [&] {
          return std::all_of(entries.begin(), entries.end(), [](const TEntry& e) { return !e.Dispatched || e.Done; });
        });
        for (size_t i = 0; i < segments; i++) Changed.wait(hold, [&] { return Segments[i].Done; });
        hold.unlock();
        std::rethrow_exception(failure);
      }
      // Dispatch in order, as far as the look-ahead and the memory allow.
      while (undispatched < entries.size() && inFlight < lookAhead) {
        TEntry& e = entries[undispatched];
        const bool sized = e.C.PCodec == 0 || e.C.PCodec == 1;
        if (!sized || e.C.P < Walked || WorkDone >= WindowWorkBudget() || StoreFull) {
          e.Done = true;  // the walk will not use a size for it
        } else if (2 * static_cast<int64_t>(e.C.DSize) > Pool.Limit()) {
          e.OverMemory = true;
          e.Done = true;
        } else {
          e.Buffer = Pool.TryTake(2 * static_cast<int64_t>(e.C.DSize));
          if (!e.Buffer) break;  // waits until memory comes back
          e.Dispatched = true;
          inFlight++;
          TEntry* entry = &e;
          const int64_t cap = WindowWorkBudget() - WorkDone;
          Queue.Post(2 * static_cast<uint64_t>(e.C.P) + 1, [this, entry, cap] { Size(entry, cap); });
        }
        undispatched++;
      }
      // Walk over the finished entries at the front.
      bool walked = false;
      while (!entries.empty() && undispatched > 0 && entries.front().Done) {
        TEntry& e = entries.front();
        if (e.Dispatched) inFlight--;
        hold.unlock();
        Walk(e);
        hold.lock();
        entries.pop_front();
        undispatched--;
        walked = true;
      }
      if (nextSegment == segments && entries.empty()) break;
      if (!walked) Changed.wait(hold);
    }
    hold.unlock();
    Queue.RethrowFailure();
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
    const int64_t storePosition = S.Store.GetPosition();
    if (storePosition + U >= StoreLimit) {
      // The window's decoded bytes would pass what the budget gives them: the rest of the window's
      // candidates go out unchanged.
      StoreFull = true;
      Note(c, U, TCandidateOutcome::OverBudget);
      return;
    }
    // The report comes first, so that a failure of the bookkeeping leaves no row behind.
    Note(c, U, TCandidateOutcome::Decoded);
    if (Observer != nullptr) RowReport.reserve(static_cast<size_t>(S.Info.Count()) + 1);
    const int32_t rowsBefore = S.Info.Count();
    try {
      S.Store.WriteBuffer(e.Buffer.Data(), U);
      S.Info.Add();
      S.Info.Insert(ActualPosition, static_cast<uint32_t>(c.P));
      S.Info.Insert(StorePosition, static_cast<uint32_t>(storePosition));
      S.Info.Insert(OriginalSize, static_cast<uint32_t>(c.CSize));
      S.Info.Insert(UnpackedSize, static_cast<uint32_t>(U));
      S.Info.Insert(Checksum, CRC32(0, Window + c.P, static_cast<size_t>(c.CSize)));
    } catch (...) {
      // Recording failed: no row of it may remain.
      while (S.Info.Count() > rowsBefore) S.Info.Remove();
      S.Store.SetPosition(storePosition);
      if (Observer != nullptr) Reports.back().Outcome = TCandidateOutcome::DecodeFailed;
      return;
    }
    e.Buffer.Release();
    if (Observer != nullptr) RowReport.push_back(Reports.size() - 1);  // reserved above: cannot fail
    Walked = c.P + c.CSize;
  }

  // Drops the rows that start inside the compressed bytes of a stream accepted before them; only a
  // stream of the previous window that ran past its end can cause this.
  void DropOverlapped() {
    for (int32_t r = 0; r < S.Info.Count(); r++) {
      const int64_t x = WindowStart + S.Info.Get(r, ActualPosition);
      if (StartPosition1 > x) {
        S.Info.Update(r, Corrupted, 1);
        MarkReport(r, TCandidateOutcome::Overlapped);
      } else {
        StartPosition1 = x + S.Info.Get(r, OriginalSize);
      }
    }
    RemoveRowsWhere(Corrupted, 1);
  }

  void Verify() {
    if (S.Info.Count() > 0) {
      S.T2.store(-1, std::memory_order_relaxed);
      const int32_t n = std::min<int32_t>(Workers, S.Info.Count());
      int32_t finished = 0;
      for (int32_t i = 0; i < n; i++)
        Queue.Post(0, [this, &finished] {
          Compress(S);
          std::lock_guard<std::mutex> hold(Lock);
          finished++;
          Changed.notify_all();
        });
      std::unique_lock<std::mutex> hold(Lock);
      Changed.wait(hold, [&] { return finished == n; });
    }
    for (int32_t r = 0; r < S.Info.Count(); r++)
      MarkReport(r, S.Info.Get(r, Option) == 0 ? TCandidateOutcome::Unverified : TCandidateOutcome::Kept);
    RemoveRowsWhere(Option, 0);
  }

  // Removes every row whose cell AColumn equals AValue, keeping the order of the others, in one pass.
  void RemoveRowsWhere(int32_t AColumn, uint32_t AValue) {
    int32_t kept = 0;
    const int32_t count = S.Info.Count();
    for (int32_t r = 0; r < count; r++) {
      if (S.Info.Get(r, AColumn) == AValue) continue;
      if (kept != r)
        for (int32_t c = 0; c < ENCINFCOUNT; c++) S.Info.Update(kept, c, S.Info.Get(r, c));
      if (Observer != nullptr) RowReport[static_cast<size_t>(kept)] = RowReport[static_cast<size_t>(r)];
      kept++;
    }
    while (S.Info.Count() > kept) S.Info.Remove();
    if (Observer != nullptr) RowReport.resize(static_cast<size_t>(kept));
  }

  void MarkReport(int32_t ARow, TCandidateOutcome AOutcome) {
    if (Observer != nullptr) Reports[RowReport[static_cast<size_t>(ARow)]].Outcome = AOutcome;
  }

  void Report() {
    if (Observer == nullptr) return;
    for (const auto& report : Reports) Observer->OnCandidate(report);
  }

  void WriteWindowBytes(int64_t AFrom, int64_t ALength) {
    WriteInt32(Output, static_cast<int32_t>(ALength));
    if (ALength > 0) Output.WriteBuffer(Window + AFrom, static_cast<int32_t>(ALength));
  }

  void WriteGroups() {
    const int32_t count = S.Info.Count();
    int32_t a = 0;
    int64_t k = StartPosition2;
    std::vector<uint32_t> sizes(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; j++) sizes[static_cast<size_t>(j)] = S.Info.Get(j, UnpackedSize);
    while (a < count) {
      const int32_t b = GroupEnd(sizes, a);
      int64_t s = 0;
      for (int32_t j = a; j < b; j++) s += sizes[static_cast<size_t>(j)];
      WriteInt32(Output, b - a);
      for (int32_t j = a; j < b; j++) {
        const uint8_t option = static_cast<uint8_t>(S.Info.Get(j, Option));
        Output.WriteBuffer(&option, 1);
        WriteInt32(Output, static_cast<int32_t>(S.Info.Get(j, UnpackedSize)));
      }
      WriteInt64(Output, s);
      for (int32_t j = a; j < b; j++)
        Output.WriteBuffer(S.Store.Memory() + S.Info.Get(j, StorePosition),
                           static_cast<int32_t>(S.Info.Get(j, UnpackedSize)));
      for (int32_t j = a; j < b; j++) {
        const int64_t position = S.Info.Get(j, ActualPosition);
        WriteWindowBytes(k, std::max<int64_t>(position - k, 0));
        k = position + S.Info.Get(j, OriginalSize);
        if (j == count - 1) StartPosition2 = static_cast<int32_t>(std::max<int64_t>(k - CHUNKSIZE, 0));
      }
      if (b < count) {
        WriteInt32(Output, 0);
      } else {
        WriteWindowBytes(k, StartPosition2 > 0 ? 0 : std::max<int64_t>(E - k, 0));
      }
      a = b;
    }
  }

  void WriteRawBlock() {
    if (StartPosition2 != 0 || E != 0) {
      WriteInt32(Output, RAW_BLOCK_COUNT);
      WriteWindowBytes(StartPosition2, std::max<int64_t>(E - StartPosition2, 0));
    }
    StartPosition2 = 0;
  }

  TStream& Output;
  TDataStore DS;
  TEncodeObserver* Observer;
  const int64_t Budget;
  TBufferPool Pool;
  const int64_t StoreLimit;
  TEncodeState S;
  TTrialCounters Counters;
  TEncodeStats Stats;

  std::mutex Lock;  // guards Segments and the entries' Done and Result
  std::condition_variable Changed;
  std::vector<TSegment> Segments;

  const uint8_t* Window = nullptr;
  int64_t L = 0;            // the window with its look-ahead
  int64_t E = 0;            // the window alone
  int64_t WindowStart = 0;  // absolute input offset of the window's first byte
  bool StoreFull = false;
  int64_t Walked = 0;    // the replayed scan's position after the last recorded candidate
  int64_t WorkDone = 0;  // trial-decode work of the window's walk so far
  int64_t StartPosition1 = 0;  // absolute end of the last candidate that passed the overlap test
  int32_t StartPosition2 = 0;  // bytes at the next window's start that the last stream already covers

  std::vector<TCandidateReport> Reports;
  std::vector<size_t> RowReport;  // row -> index in Reports

  // Last, so that its threads stop before anything they use goes away.
  TWorkQueue Queue;
  int32_t Workers = 1;
};

}  // namespace

int64_t DefaultMemoryBudget() {
  const int64_t physical = platform::physical_memory();
  if (physical > 0 && physical < 8 * GiB) return std::max<int64_t>(physical / 2, 256 << 20);
  return 4 * GiB;
}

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
  RunWithGatheredOutput(AOutput, [&](TStream& AGathered) {
    TEncoder encoder(AInput, AGathered, AProcessors, AObserver, ALimits);
    encoder.Run();
  });
}
