// encode.cpp - the encode pipeline: reads the input in windows, finds and decodes the candidate
// streams, has the workers verify them, and writes each window as stream groups or a raw block.
#include "encoder/encode.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "buffers/buffered_output.h"
#include "buffers/crc32.h"
#include "buffers/data_store.h"
#include "codec/scanner.h"
#include "codec/size_discovery.h"
#include "container/container_format.h"
#include "encoder/encode_state.h"
#include "platform/platform.h"
#include "tasks/threading.h"

namespace {

// StorePosition is a 32-bit cell: a window takes no candidate whose decoded bytes would reach 4 GiB.
constexpr int64_t STORE_LIMIT = int64_t{1} << 32;

class TEncoder {
 public:
  TEncoder(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver)
      : Output(AOutput), DS(AInput, true, 1, CHUNKSIZE), Observer(AObserver) {
    const int32_t n = AProcessors > 0 ? AProcessors : platform::processor_count();
    for (int32_t i = 0; i < n; i++) {
      Task.push_back(std::make_unique<TTask>());
      S.Work.push_back(std::make_unique<TMemoryStream>());
    }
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
      if (S.Info.Count() > 0) {
        WriteGroups();
      } else {
        WriteRawBlock();
      }
      S.Store.SetPosition(0);
      S.Info.Reset();
    }
    Task.clear();  // stops the worker threads
    WriteInt32(Output, END_MARKER);
  }

 private:
  void Note(int64_t AOffset, int32_t ACSize, int32_t ADSize, int32_t AClass, int32_t ADecoded,
            TCandidateOutcome AOutcome) {
    if (Observer != nullptr)
      Reports.push_back({WindowStart + AOffset, ACSize, ADSize, AClass, ADecoded, AOutcome});
  }

  // Tests one position; returns the number of bytes the scan moves on.
  int64_t TestPosition(int64_t p) {
    int32_t CSize = 0, DSize = 0, PCodec = 0;
    GetOodleSI(Window + p, static_cast<int32_t>(L - p), CSize, DSize, PCodec, true);
    if (CSize <= 0) return 1;
    if (PCodec != 0 && PCodec != 1) {
      Note(p, CSize, DSize, PCodec, 0, TCandidateOutcome::SkippedClass);
      return 1;
    }
    TMemoryStream& work0 = *S.Work[0];
    if (2 * static_cast<int64_t>(DSize) > work0.GetSize()) work0.SetSize(2 * static_cast<int64_t>(DSize));
    int32_t U = 0;
    try {
      U = GetOodleUS(Window + p, CSize, work0.Memory(), DSize);
    } catch (...) {
      U = 0;
    }
    if (U <= 0) {
      Note(p, CSize, DSize, PCodec, 0, TCandidateOutcome::DecodeFailed);
      return 1;
    }
    if (CSize >= U) {
      Note(p, CSize, DSize, PCodec, U, TCandidateOutcome::NotLarger);
      return 1;
    }
    const int64_t storePosition = S.Store.GetPosition();
    if (StoreFull || storePosition + U >= STORE_LIMIT) {
      StoreFull = true;
      Note(p, CSize, DSize, PCodec, U, TCandidateOutcome::DecodeFailed);
      return 1;
    }
    // The report comes first, so that a failure of the bookkeeping leaves no row behind.
    Note(p, CSize, DSize, PCodec, U, TCandidateOutcome::Decoded);
    if (Observer != nullptr) RowReport.reserve(static_cast<size_t>(S.Info.Count()) + 1);
    const int32_t rowsBefore = S.Info.Count();
    try {
      S.Store.WriteBuffer(work0.Memory(), U);
      S.Info.Add();
      S.Info.Insert(ActualPosition, static_cast<uint32_t>(p));
      S.Info.Insert(StorePosition, static_cast<uint32_t>(storePosition));
      S.Info.Insert(OriginalSize, static_cast<uint32_t>(CSize));
      S.Info.Insert(UnpackedSize, static_cast<uint32_t>(U));
      S.Info.Insert(Checksum, CRC32(0, Window + p, static_cast<size_t>(CSize)));
    } catch (...) {
      // Recording failed: no row of it may remain.
      while (S.Info.Count() > rowsBefore) S.Info.Remove();
      S.Store.SetPosition(storePosition);
      if (Observer != nullptr) Reports.back().Outcome = TCandidateOutcome::DecodeFailed;
      return 1;
    }
    if (Observer != nullptr) RowReport.push_back(Reports.size() - 1);  // reserved above: cannot fail
    return CSize;
  }

  // Candidates are found, decoded and recorded in input order; a recorded candidate is jumped over.
  void Scan() {
    StoreFull = false;
    int64_t p = 0;
    while (p < E) {
      p = FindFirstBlockCandidate(Window + p, Window + E) - Window;
      if (p >= E) break;
      try {
        p += TestPosition(p);
      } catch (...) {
        p += 1;  // a failure at one position never stops the scan
      }
    }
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
    S.T1.store(-1, std::memory_order_relaxed);
    S.T2.store(-1, std::memory_order_relaxed);
    std::vector<TTask*> tasks;
    for (auto& task : Task) {
      task->Perform([this] { Compress(S); });
      task->Start();
      tasks.push_back(task.get());
    }
    WaitForAll(tasks);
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
  TEncodeState S;
  std::vector<std::unique_ptr<TTask>> Task;

  const uint8_t* Window = nullptr;
  int64_t L = 0;            // the window with its look-ahead
  int64_t E = 0;            // the window alone
  int64_t WindowStart = 0;  // absolute input offset of the window's first byte
  bool StoreFull = false;
  int64_t StartPosition1 = 0;  // absolute end of the last candidate that passed the overlap test
  int32_t StartPosition2 = 0;  // bytes at the next window's start that the last stream already covers

  std::vector<TCandidateReport> Reports;
  std::vector<size_t> RowReport;  // row -> index in Reports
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

void Encode(TStream& AInput, TStream& AOutput, int32_t AProcessors, TEncodeObserver* AObserver) {
  RunWithGatheredOutput(AOutput, [&](TStream& AGathered) {
    TEncoder encoder(AInput, AGathered, AProcessors, AObserver);
    encoder.Run();
  });
}
