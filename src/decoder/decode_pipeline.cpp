// decode_pipeline.cpp - decode mode on several processors. The calling thread reads the container;
// rebuild workers compress the streams of every group in flight again, the largest of a group first;
// the writer task writes gaps and rebuilt streams in container order. While the last streams of a group
// are rebuilt, the reader goes on with the next groups, as far as the memory budget allows.
#include "decoder/decode_pipeline.h"

#include <atomic>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "container/container_format.h"
#include "container/container_reader.h"
#include "decoder/decode_state.h"

namespace {

constexpr int32_t COPY_PIECE = 131072;  // gaps are read in pieces of this size, as a stream copy does

// Bytes held for the output. Buffers from PAGE_MINIMUM bytes up are taken from the system in whole pages
// and given back when freed, so that the memory the process holds follows the budget; an allocator
// would keep much of what the pipeline frees for later, in the arenas of the threads that freed it.
#if defined(__SANITIZE_ADDRESS__)
#define LZLIFT_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZLIFT_ADDRESS_CHECKED 1
#endif
#endif

class TBuffer {
 public:
#ifdef LZLIFT_ADDRESS_CHECKED
  // Under the address checker every buffer comes from the allocator, which guards its edges.
  static constexpr size_t PAGE_MINIMUM = SIZE_MAX;
#else
  static constexpr size_t PAGE_MINIMUM = 65536;
#endif

  TBuffer() = default;
  // Fails with EOutOfMemory when the memory cannot be had.
  explicit TBuffer(size_t ASize) : FSize(ASize) {
    FData = static_cast<uint8_t*>(ASize >= PAGE_MINIMUM ? platform::allocate_pages(ASize)
                                                        : ::operator new(ASize, std::nothrow));
    if (FData == nullptr) throw EOutOfMemory(Msg::HOLDING_STREAM_BYTES);
  }
  TBuffer(TBuffer&& AOther) noexcept { *this = std::move(AOther); }
  TBuffer& operator=(TBuffer&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      FData = std::exchange(AOther.FData, nullptr);
      FSize = std::exchange(AOther.FSize, 0);
    }
    return *this;
  }
  ~TBuffer() { Reset(); }

  uint8_t* Get() const { return FData; }
  explicit operator bool() const { return FData != nullptr; }
  void Reset() {
    if (FData == nullptr) return;
    if (FSize >= PAGE_MINIMUM)
      platform::free_pages(FData, FSize);
    else
      ::operator delete(FData);
    FData = nullptr;
    FSize = 0;
  }

 private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// A stream of a group in flight.
struct TFlightRecord {
  TBuffer Bytes;        // its decoded bytes; once completed, the rebuilt stream
  int32_t Rebuilt = 0;  // the rebuild's result, once completed
  bool Ready = false;   // all its decoded bytes are in Bytes
  bool Completed = false;
};

// A gap of a group in flight.
struct TFlightGap {
  TBuffer Bytes;
  int32_t Length = 0;   // bytes in Bytes
  bool Direct = false;  // the reader has copied it to the output itself
};

// A stream group between its headers and the end of its output.
struct TFlightGroup {
  int64_t Group = 0;       // its number in the container, from 1
  int64_t Sequence = 0;    // its index among the groups published, from 0
  int64_t FirstClaim = 0;  // the claim number of its first record in Order
  int32_t Y = 0;
  int32_t A = 0;
  int64_t GapBytes = 0;  // bytes of its gaps held in memory so far
  TInfo Info{DECINFCOUNT};
  std::vector<int32_t> Order;  // record indexes in claim order: the largest first
  std::vector<TFlightRecord> Records;
  std::vector<TFlightGap> Gaps;
  int32_t GapsRead = 0;      // gaps 0 .. GapsRead - 1 are complete
  bool InputFailed = false;  // the reader failed inside this group: what is not complete never will be
  int32_t PartialGap = -1;   // the gap inside which it failed; its Bytes hold the pieces read before
  bool CheckKnown = false;   // the reader has read past the group: Check holds its check, if it has one
  bool HasCheck = false;
  TItem Check;
};

// Shared state. Everything below FLock is guarded by it; each change that another thread waits for is
// followed by a notify of that thread's condition. The objects of a published group are filled by the
// reader before it publishes them or before the change of Ready or GapsRead that makes them visible,
// and are read by the others only after they have seen that change; a group leaves FGroups (and is
// freed) only when the writer has finished it, after every worker and the reader are done with it.
//  Output   the reader's while the writer is parked before a gap or a group that the reader copies
//           itself (FWriterGroup and FWriterGap say where the writer is parked); the writer's otherwise.
//           Whoever writes a block's last bytes takes the CRC-32 of the block's output from it: the
//           reader for a raw block, the writer for a group, which then waits until the reader has
//           read past the group and compares it with the group's check.
//  Work[v]  belongs to worker v for the whole run.
class TPipeline {
 public:
  TPipeline(TStream& AInput, TStream& AOutput, int32_t AWorkers, TDecodeObserver& AObserver)
      : FInput(AInput),
        FReader(AInput),
        FOutput(AOutput),
        FWorkers(AWorkers),
        FMaxInFlight(AWorkers + 1),
        FObserver(AObserver) {
    for (int32_t i = 0; i < FWorkers; i++) {
      FTasks.push_back(std::make_unique<TTask>());
      FWork.push_back(std::make_unique<TMemoryStream>());
    }
  }

  void Run();

 private:
  bool ReadGroup(const TItem& AItem);
  void ResolveCheck(const TItem* ACheck);
  bool ReadRecordData(TFlightGroup& AGroup);
  bool ReadGaps(TFlightGroup& AGroup);
  bool WaitForWriterAt(int64_t ASequence, int32_t AGap);
  void Publish(std::unique_ptr<TFlightGroup> AGroup);
  void Writer();
  void Worker(int32_t AIndex);
  TProcedure Guarded(std::function<void()> AProc);
  void Abort();
  bool IsAborted() {
    platform::TLockGuard lock(FLock);
    return FAborted;
  }

  TStream& FInput;
  TContainerReader FReader;  // the reader's
  TRestoredOutput FOutput;
  const int32_t FWorkers;
  const size_t FMaxInFlight;  // bounds the bookkeeping of groups in flight, whatever their size
  TDecodeObserver& FObserver;
  TFlightGroup* FUnchecked = nullptr;           // the reader's: the last block, a group that waits for
                                                // the reader to say whether a check follows it
  uint32_t FRawCrc = 0;                         // the reader's: the CRC-32 of the last raw block

  platform::TLock FLock;
  platform::TCondition FForReader;  // held bytes fell, the writer moved, or the run was aborted
  platform::TCondition FForWriter;  // a group was published, a gap read, a record completed
  platform::TCondition FForClaims;  // claims were published
  platform::TCondition FForData;    // a record's decoded bytes are complete
  std::deque<std::unique_ptr<TFlightGroup>> FGroups;  // in flight, in container order
  TFlightGroup* FCurrent = nullptr;                   // the published group the reader is still reading
  int64_t FPublished = 0;                             // groups published
  int64_t FClaims = 0;                                // records published, summed over the groups
  int64_t FNextClaim = 0;                             // the next claim a worker takes
  int64_t FWriterGroup = 0;  // the sequence of the group the writer is at (all before are written)
  int32_t FWriterGap = -1;   // the gap of that group the writer waits for; -1 when elsewhere
  int64_t FHeld = 0;         // bytes held for the output
  int64_t FLargest = 0;      // the largest group seen: decoded bytes and buffered gaps
  bool FEnded = false;       // no group will be published any more
  bool FAborted = false;     // a task failed: every wait gives up

  std::vector<std::unique_ptr<TMemoryStream>> FWork;
  // Last, so that they are destroyed first: no task outlives the state it works on.
  std::vector<std::unique_ptr<TTask>> FTasks;
  TTask FWriter;
};

void TPipeline::Abort() {
  platform::TLockGuard lock(FLock);
  FAborted = true;
  FForReader.NotifyAll();
  FForWriter.NotifyAll();
  FForClaims.NotifyAll();
  FForData.NotifyAll();
}

TProcedure TPipeline::Guarded(std::function<void()> AProc) {
  return [this, AProc = std::move(AProc)] {
    try {
      AProc();
    } catch (...) {
      Abort();
      // The reader may sit in a read of a producer that sends nothing: the run ends without it.
      platform::abandon_input_reads();
      throw;
    }
  };
}

// Waits until the writer has written everything before gap AGap of the group with sequence ASequence
// (AGap = -1: everything before that group) and waits there, so that the reader may write the output.
// False when the run was aborted.
bool TPipeline::WaitForWriterAt(int64_t ASequence, int32_t AGap) {
  platform::TUniqueLock lock(FLock);
  while (!(FWriterGroup == ASequence && FWriterGap == AGap) && !FAborted) FForReader.Wait(lock);
  return !FAborted;
}

void TPipeline::Publish(std::unique_ptr<TFlightGroup> AGroup) {
  TFlightGroup* group = AGroup.get();
  platform::TLockGuard lock(FLock);
  group->Sequence = FPublished++;
  group->FirstClaim = FClaims;
  FClaims += group->Y;
  FGroups.push_back(std::move(AGroup));
  FCurrent = group;
  FForWriter.NotifyAll();
  if (group->Y >= FWorkers)
    FForClaims.NotifyAll();
  else
    for (int32_t i = 0; i < group->Y; i++) FForClaims.NotifyOne();
}

bool TPipeline::ReadRecordData(TFlightGroup& AGroup) {
  for (int32_t i = 0; i < AGroup.Y; i++) {
    const auto size = static_cast<int32_t>(AGroup.Info.Get(i, Size1));
    TFlightRecord& record = AGroup.Records[static_cast<size_t>(i)];
    {
      // A stream is read once it fits in the budget beside what is held. Only earlier groups must
      // give room, and they never wait for the reader: with them written, this group always fits.
      platform::TUniqueLock lock(FLock);
      while (!FAborted && FHeld > 0 && FHeld + size > DECODE_BUDGET_GROUPS * FLargest) FForReader.Wait(lock);
      if (FAborted) return false;
      FHeld += size;
    }
    record.Bytes = TBuffer(static_cast<size_t>(size));
    for (int32_t done = 0; done < size;) {
      const int32_t n = std::min(size - done, BUFSIZE);
      FInput.ReadBuffer(record.Bytes.Get() + done, n);
      done += n;
    }
    platform::TLockGuard lock(FLock);
    if (FAborted) return false;
    record.Ready = true;
    FForData.NotifyAll();
  }
  return true;
}

bool TPipeline::ReadGaps(TFlightGroup& AGroup) {
  // Once the last gap is published the writer may free the group: nothing of it is read after that.
  const int32_t Y = AGroup.Y;
  for (int32_t j = 0; j <= Y; j++) {
    TFlightGap& gap = AGroup.Gaps[static_cast<size_t>(j)];
    const int32_t L = ReadInt32(FInput);
    if (L > MAX_BUFFERED_GAP) {
      if (!WaitForWriterAt(AGroup.Sequence, j)) return false;
      gap.Direct = true;
      FOutput.CopyFrom(FInput, L);
    } else if (L > 0) {
      {
        // As for a stream: room beside what is held, which only earlier groups must give.
        platform::TUniqueLock lock(FLock);
        FLargest = std::max(FLargest, AGroup.A + AGroup.GapBytes + L);
        while (!FAborted && FHeld > 0 && FHeld + L > DECODE_BUDGET_GROUPS * FLargest) FForReader.Wait(lock);
        if (FAborted) return false;
        FHeld += L;
      }
      gap.Bytes = TBuffer(static_cast<size_t>(L));
      try {
        while (gap.Length < L) {
          const int32_t n = std::min(L - gap.Length, COPY_PIECE);
          FInput.ReadBuffer(gap.Bytes.Get() + gap.Length, n);
          gap.Length += n;
        }
      } catch (...) {
        // The pieces read before the failure are written, as a copy straight to the output would have.
        platform::TLockGuard lock(FLock);
        AGroup.PartialGap = j;
        FHeld -= L - gap.Length;
        throw;
      }
    }
    platform::TLockGuard lock(FLock);
    if (FAborted) return false;
    AGroup.GapBytes += gap.Length;
    AGroup.GapsRead = j + 1;
    if (j == Y) FCurrent = nullptr;
    FForWriter.NotifyAll();
  }
  return true;
}

// Tells the group that waits for it whether a check follows it (ACheck) or not (null).
void TPipeline::ResolveCheck(const TItem* ACheck) {
  if (FUnchecked == nullptr) return;
  platform::TLockGuard lock(FLock);
  FUnchecked->CheckKnown = true;
  if (ACheck != nullptr) {
    FUnchecked->HasCheck = true;
    FUnchecked->Check = *ACheck;
  }
  FUnchecked = nullptr;
  FForWriter.NotifyAll();
}

// Reads the stream group AItem and publishes it; false when the run was aborted.
bool TPipeline::ReadGroup(const TItem& AItem) {
  const int32_t AY = AItem.Count;
  auto group = std::make_unique<TFlightGroup>();
  group->Group = AItem.Group;
  group->Y = AY;
  group->A = FReader.ReadGroupHeaders(AY, group->Info);
  // Without the library no stream of the group can be rebuilt; say so before reading its data.
  CheckLibraryBound(group->Group);
  group->Order.resize(static_cast<size_t>(AY));
  std::iota(group->Order.begin(), group->Order.end(), 0);
  // The largest streams first, so that the group's last rebuilds are short ones.
  std::stable_sort(group->Order.begin(), group->Order.end(), [&](int32_t AFirst, int32_t ASecond) {
    return group->Info.Get(AFirst, Size1) > group->Info.Get(ASecond, Size1);
  });
  group->Records.resize(static_cast<size_t>(AY));
  group->Gaps.resize(static_cast<size_t>(AY) + 1);
  {
    platform::TUniqueLock lock(FLock);
    while (!FAborted && FGroups.size() >= FMaxInFlight) FForReader.Wait(lock);
    if (FAborted) return false;
    FLargest = std::max<int64_t>(FLargest, group->A);
  }
  TFlightGroup& published = *group;
  Publish(std::move(group));
  // The writer does not finish the group before its check is resolved, so it stays in flight.
  FUnchecked = &published;
  return ReadRecordData(published) && ReadGaps(published);
}

void TPipeline::Writer() {
  for (int64_t sequence = 0;; sequence++) {
    TFlightGroup* group = nullptr;
    {
      platform::TUniqueLock lock(FLock);
      FWriterGroup = sequence;
      FWriterGap = -1;
      FForReader.NotifyAll();
      while (FPublished <= sequence && !FEnded && !FAborted) FForWriter.Wait(lock);
      if (FAborted || FPublished <= sequence) return;
      group = FGroups.front().get();
      assert(group->Sequence == sequence);
    }
    for (int32_t j = 0;; j++) {
      TFlightGap& gap = group->Gaps[static_cast<size_t>(j)];
      {
        platform::TUniqueLock lock(FLock);
        FWriterGap = j;
        FForReader.NotifyAll();
        while (group->GapsRead <= j && !group->InputFailed && !FAborted) FForWriter.Wait(lock);
        FWriterGap = -1;
        if (FAborted) return;
        if (group->GapsRead <= j) {
          // The input ended inside this group: what was read of this gap goes out, nothing after it.
          lock.unlock();
          if (group->PartialGap == j && gap.Length > 0) FOutput.WriteBuffer(gap.Bytes.Get(), gap.Length);
          return;
        }
      }
      if (!gap.Direct && gap.Length > 0) {
        FOutput.WriteBuffer(gap.Bytes.Get(), gap.Length);
        gap.Bytes.Reset();
        platform::TLockGuard lock(FLock);
        FHeld -= gap.Length;
        FForReader.NotifyAll();
      }
      if (j == group->Y) break;
      TFlightRecord& record = group->Records[static_cast<size_t>(j)];
      {
        platform::TUniqueLock lock(FLock);
        while (!record.Completed && !FAborted) FForWriter.Wait(lock);
        if (FAborted) return;
      }
      CheckRebuilt(group->Group, j, static_cast<int32_t>(group->Info.Get(j, Size1)), record.Rebuilt);
      FOutput.WriteBuffer(record.Bytes.Get(), record.Rebuilt);
      FObserver.OnStreamWritten();
      record.Bytes.Reset();
      platform::TLockGuard lock(FLock);
      FHeld -= record.Rebuilt;
      FForReader.NotifyAll();
    }
    const uint32_t restored = FOutput.TakeCrc();
    {
      platform::TUniqueLock lock(FLock);
      while (!group->CheckKnown && !FAborted) FForWriter.Wait(lock);
      if (FAborted) return;
    }
    // Without a check (the container has none, or the reader failed right after the group) the
    // group's output stands as written.
    if (group->HasCheck) VerifyBlock(group->Check, restored);
    FObserver.OnBlockWritten();
    platform::TLockGuard lock(FLock);
    FGroups.pop_front();
  }
}

void TPipeline::Worker(int32_t AIndex) {
  TMemoryStream& work = *FWork[static_cast<size_t>(AIndex)];
  for (;;) {
    TFlightGroup* group = nullptr;
    int32_t i = 0;
    {
      platform::TUniqueLock lock(FLock);
      while (FNextClaim >= FClaims && !FEnded && !FAborted) FForClaims.Wait(lock);
      if (FAborted || FNextClaim >= FClaims) return;
      const int64_t claim = FNextClaim++;
      // The group that holds the claim is in flight: the writer cannot finish it before this record.
      for (const auto& candidate : FGroups)
        if (claim >= candidate->FirstClaim && claim < candidate->FirstClaim + candidate->Y)
          group = candidate.get();
      assert(group != nullptr);
      i = group->Order[static_cast<size_t>(claim - group->FirstClaim)];
      TFlightRecord& waiting = group->Records[static_cast<size_t>(i)];
      while (!waiting.Ready && !group->InputFailed && !FAborted) FForData.Wait(lock);
      if (FAborted) return;
      if (!waiting.Ready) continue;  // its bytes never came; the writer stops before it
    }
    TFlightRecord& record = group->Records[static_cast<size_t>(i)];
    const auto size = static_cast<int32_t>(group->Info.Get(i, Size1));
    const auto level = static_cast<int32_t>(group->Info.Get(i, Option1));
    int32_t rebuilt = RebuildStream(record.Bytes.Get(), size, level, work);
    // The rebuilt stream goes into a buffer of its own size and the decoded bytes are freed, so that a
    // stream waiting for the writer holds only its output.
    TBuffer out;
    if (RebuildFailure(size, rebuilt).empty()) {
      try {
        out = TBuffer(static_cast<size_t>(rebuilt));
        std::memcpy(out.Get(), work.Memory(), static_cast<size_t>(rebuilt));
      } catch (const EOutOfMemory&) {
        rebuilt = REBUILD_NO_MEMORY;
      }
    }
    TBuffer decoded;
    platform::TLockGuard lock(FLock);
    decoded = std::exchange(record.Bytes, std::move(out));
    record.Rebuilt = rebuilt;
    record.Completed = true;
    FHeld -= size;
    if (record.Bytes) FHeld += rebuilt;
    FForWriter.NotifyAll();
    FForReader.NotifyAll();
  }
}

void TPipeline::Run() {
  std::exception_ptr failure;
  std::vector<TTask*> started;
  try {
    FWriter.Perform(Guarded([this] { Writer(); }));
    FWriter.Start();
    started.push_back(&FWriter);
    for (int32_t v = 0; v < FWorkers; v++) {
      FTasks[static_cast<size_t>(v)]->Perform(Guarded([this, v] { Worker(v); }));
      FTasks[static_cast<size_t>(v)]->Start();
      started.push_back(FTasks[static_cast<size_t>(v)].get());
    }
    bool lastRaw = false;  // the last block was a raw block, whose check the reader compares itself
    for (;;) {
      if (IsAborted()) break;
      const TItem item = FReader.Next();
      if (item.Kind == TItemKind::Check) {
        if (lastRaw) VerifyBlock(item, FRawCrc);
        ResolveCheck(&item);
        lastRaw = false;
        continue;
      }
      ResolveCheck(nullptr);
      lastRaw = false;
      if (item.Kind == TItemKind::End) break;  // nothing after the end marker is read
      if (item.Kind == TItemKind::RawBlock) {
        // A raw block goes out after everything before it, straight from the input.
        if (!WaitForWriterAt(FPublished, -1)) break;
        CopyBytes(FInput, FOutput, item.Length);
        FRawCrc = FOutput.TakeCrc();
        lastRaw = true;
        FObserver.OnBlockRead();
        FObserver.OnBlockWritten();
      } else if (!ReadGroup(item)) {
        break;
      } else {
        FObserver.OnBlockRead();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    // The writer finishes every group the input holds whole and stops where the input failed.
    platform::TLockGuard lock(FLock);
    FEnded = true;
    if (FCurrent != nullptr && failure) FCurrent->InputFailed = true;
    // A group read whole before the failure is written whole, without a check.
    if (FUnchecked != nullptr) FUnchecked->CheckKnown = true;
    FForWriter.NotifyAll();
    FForClaims.NotifyAll();
    FForData.NotifyAll();
  }
  if (failure && started.size() < static_cast<size_t>(FWorkers) + 1) Abort();  // a task did not start
  // A failure of a task comes before the reader's in container order: the writer stops at it, and
  // the reader only reads beyond what the writer has written.
  std::exception_ptr task_failure;
  try {
    WaitForAll(started);
  } catch (...) {
    task_failure = std::current_exception();
  }
  if (task_failure) std::rethrow_exception(task_failure);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void DecodeOnWorkers(TStream& AInput, TStream& AOutput, int32_t AWorkers, TDecodeObserver& AObserver) {
  assert(AWorkers >= 2);
  TPipeline pipeline(AInput, AOutput, AWorkers, AObserver);
  pipeline.Run();
}
