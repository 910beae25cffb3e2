// decode_pipeline.cpp - the decode pipeline. The calling thread reads the container, all of it through
// the container reader, into page buffers that hold what waits for the output; rebuild workers
// compress the streams of every group in flight again, the dearest rebuild read first; the writer task
// writes gaps and rebuilt streams in container order. While the last streams of a group are rebuilt,
// the reader goes on with the next groups, as far as the memory budget allows.
#include "decoder/decode_pipeline.h"

#include <atomic>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "buffers/info.h"
#include "buffers/page_buffer.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "container/container_reader.h"
#include "decoder/recompress.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "tasks/threading.h"

namespace {

// A stream of a group in flight.
struct TFlightRecord {
  TPageBuffer Bytes;  // its decoded bytes; once completed, the rebuilt stream
  TRebuilt Rebuilt;   // the rebuild's outcome, once completed
  bool Completed = false;
};

// A gap of a group in flight.
struct TFlightGap {
  TPageBuffer Bytes;
  int32_t Length = 0;   // bytes in Bytes
  bool Direct = false;  // the reader has copied it to the output itself
};

// A stream group between its headers and the end of its output.
struct TFlightGroup {
  int64_t Group = 0;        // its number in the container, from 1
  int64_t Sequence = 0;     // its index among the groups published, from 0
  int32_t Streams = 0;      // its number of streams
  int64_t Bookkeeping = 0;  // the bytes counted as held for the objects below
  TInfo Info{DECINFCOUNT};
  std::vector<TFlightRecord> Records;
  std::vector<TFlightGap> Gaps;
  int32_t GapsRead = 0;      // gaps 0 .. GapsRead - 1 are complete
  bool InputFailed = false;  // the reader failed inside this group: what is not complete never will be
  int32_t PartialGap = -1;   // the gap inside which it failed; its Bytes hold the pieces read before
  bool First = false;        // the first block of its container
  bool CheckKnown = false;   // the reader has read past the group: Check holds its check, if it has one
  bool HasCheck = false;
  TItem Check;
};

// A stream whose decoded bytes are all read, waiting for a worker. The workers take the one of all
// groups in flight whose rebuild is the most work first (its decoded bytes weighed by the published
// speed of its level: a level-9 stream costs hundreds of times a hyperfast one of the same size), of
// equal ones the earliest, so that the last rebuilds are short ones. The output does not depend on it.
struct TReadyRecord {
  double Work = 0;       // its rebuild's work, in level-8 equivalents
  int64_t Sequence = 0;  // its group's
  int32_t Index = 0;
  TFlightGroup* Group = nullptr;

  bool operator<(const TReadyRecord& AOther) const {
    if (Work != AOther.Work) return Work < AOther.Work;
    if (Sequence != AOther.Sequence) return Sequence > AOther.Sequence;
    return Index > AOther.Index;
  }
};

// About what the objects of a group of AY records take, counted as held while it is in flight, so that
// groups of many small streams are bounded by the budget too.
int64_t GroupBookkeeping(int32_t AY) {
  constexpr int64_t PER_RECORD =
      sizeof(TFlightRecord) + sizeof(TFlightGap) + sizeof(TReadyRecord) + DECINFCOUNT * sizeof(uint32_t);
  return static_cast<int64_t>(sizeof(TFlightGroup) + sizeof(TFlightGap)) + AY * PER_RECORD;
}

// Shared state. Everything below FLock is guarded by it; each change that another thread waits for is
// followed by a notify of that thread's condition. The objects of a published group are filled by the
// reader before it publishes them or before the change of FReady or GapsRead that makes them visible,
// and are read by the others only after they have seen that change; a group leaves FGroups (and is
// freed) only when the writer has finished it, after every worker and the reader are done with it.
//  Output   the reader's while the writer is parked before a gap or a group that the reader copies
//           itself (FWriterGroup and FWriterGap say where the writer is parked); the writer's otherwise.
//           Whoever writes a block's last bytes takes the CRC-32 of the block's output from it: the
//           reader for a raw block, the writer for a group, which then waits until the reader has
//           read past the group and compares it with the group's check.
//  Work[v]  belongs to worker v for the whole run; FWorkBytes, the sum of their sizes, is guarded.
class TPipeline {
 public:
  TPipeline(TStream& AInput, TStream& AOutput, int32_t AWorkers, int64_t ABudget, TDecodeObserver& AObserver)
      : FReader(AInput), FOutput(AOutput), FWorkers(AWorkers), FBudget(ABudget), FObserver(AObserver) {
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
  bool WaitForRoom(int64_t ASequence, int64_t ABytes, int32_t AStream);
  void NoteHeld();
  void WriteHeld(TPageBuffer& ABytes, int32_t ALength);
  void Publish(std::unique_ptr<TFlightGroup> AGroup);
  void Writer();
  void Worker(int32_t AIndex);
  TProcedure Guarded(std::function<void()> AProc);
  void Abort();
  bool IsAborted() {
    platform::TLockGuard lock(FLock);
    return FAborted;
  }

  TContainerReader FReader;  // the reader's: all that is read of the input
  TRestoredOutput FOutput;
  const int32_t FWorkers;
  const int64_t FBudget;
  TDecodeObserver& FObserver;
  TFlightGroup* FUnchecked = nullptr;  // the reader's: the last block, a group that waits for
                                       // the reader to say whether a check follows it
  TRestoredCrcs FRawCrc;               // the reader's: the CRC-32s taken after the last raw block

  platform::TLock FLock;
  platform::TCondition FForReader;  // held bytes fell, the writer moved, or the run was aborted
  platform::TCondition FForWriter;  // a group was published, a gap read, a record completed
  platform::TCondition FForClaims;  // a record is ready
  std::deque<std::unique_ptr<TFlightGroup>> FGroups;  // in flight, in container order
  std::priority_queue<TReadyRecord> FReady;           // read and not yet claimed
  TFlightGroup* FCurrent = nullptr;                   // the published group the reader is still reading
  int64_t FPublished = 0;                             // groups published
  int64_t FWriterGroup = 0;    // the sequence of the group the writer is at (all before are written)
  int32_t FWriterGap = -1;     // the gap of that group the writer waits for; -1 when elsewhere
  int64_t FHeld = 0;           // bytes held for the output, the groups' bookkeeping included
  int64_t FWorkBytes = 0;      // the sizes of the workers' destination buffers
  int32_t FLargestStream = 0;  // the largest stream read so far: no destination buffer passes its room
  TDecodeStats FStats;         // the peaks
  bool FEnded = false;         // no group will be published any more
  bool FAborted = false;       // a task failed: every wait gives up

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

// Keeps the peaks of what is held.
void TPipeline::NoteHeld() {
  FStats.HeldPeak = std::max(FStats.HeldPeak, FHeld + FWorkBytes);
  FStats.GroupsInFlightPeak = std::max(FStats.GroupsInFlightPeak, static_cast<int32_t>(FGroups.size()));
}

// Waits until ABytes more fit in the budget beside what is held and the room of every worker's buffers
// once a stream of AStream bytes may be rebuilt (its destination and the copy of the rebuilt stream), or
// until the writer has written everything before the group with sequence ASequence, so that only that
// group is held; then counts ABytes as held. False when the run was aborted.
bool TPipeline::WaitForRoom(int64_t ASequence, int64_t ABytes, int32_t AStream) {
  platform::TUniqueLock lock(FLock);
  const int32_t largest = std::max(FLargestStream, AStream);
  const int64_t buffers = FWorkers * (OodleDLL::CompressRoom(largest) + largest);
  while (!FAborted && FWriterGroup < ASequence && FHeld + ABytes + buffers > FBudget) FForReader.Wait(lock);
  if (FAborted) return false;
  FLargestStream = largest;
  FHeld += ABytes;
  NoteHeld();
  return true;
}

// Writes the held ALength bytes of ABytes and frees them. The writer's.
void TPipeline::WriteHeld(TPageBuffer& ABytes, int32_t ALength) {
  FOutput.WriteBuffer(ABytes.Get(), ALength);
  ABytes.Reset();
  platform::TLockGuard lock(FLock);
  FHeld -= ALength;
  FForReader.NotifyAll();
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
  FGroups.push_back(std::move(AGroup));
  NoteHeld();
  FCurrent = group;
  FForWriter.NotifyAll();
}

bool TPipeline::ReadRecordData(TFlightGroup& AGroup) {
  for (int32_t i = 0; i < AGroup.Streams; i++) {
    const auto size = static_cast<int32_t>(AGroup.Info.Get(i, Size1));
    TFlightRecord& record = AGroup.Records[static_cast<size_t>(i)];
    // Only earlier groups must give room, and they never wait for the reader.
    if (!WaitForRoom(AGroup.Sequence, size, size)) return false;
    record.Bytes = TPageBuffer(static_cast<size_t>(size), Msg::HOLDING_STREAM_BYTES);
    FReader.ReadDecodedBytes(record.Bytes.Get(), size);
    platform::TLockGuard lock(FLock);
    if (FAborted) return false;
    const auto option = static_cast<int32_t>(AGroup.Info.Get(i, Option1));
    FReady.push({Level8Equivalents(LevelOf(option), size), AGroup.Sequence, i, &AGroup});
    FForClaims.NotifyOne();
  }
  return true;
}

bool TPipeline::ReadGaps(TFlightGroup& AGroup) {
  // Once the last gap is published the writer may free the group: nothing of it is read after that.
  const int32_t streams = AGroup.Streams;
  for (int32_t j = 0; j <= streams; j++) {
    TFlightGap& gap = AGroup.Gaps[static_cast<size_t>(j)];
    const int32_t L = FReader.NextGap();
    if (L > MAX_BUFFERED_GAP) {
      if (!WaitForWriterAt(AGroup.Sequence, j)) return false;
      gap.Direct = true;
      FReader.CopyBytes(FOutput, L);
    } else if (L > 0) {
      if (!WaitForRoom(AGroup.Sequence, L, 0)) return false;
      gap.Bytes = TPageBuffer(static_cast<size_t>(L), Msg::HOLDING_STREAM_BYTES);
      try {
        FReader.ReadBytes(gap.Bytes.Get(), L, gap.Length);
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
    AGroup.GapsRead = j + 1;
    if (j == streams) FCurrent = nullptr;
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
  group->First = AItem.First;
  group->Streams = AY;
  FReader.ReadGroupHeaders(AY, group->Info);
  TakeOptionValues(group->Group, group->Info);
  // Without the library no stream of the group can be rebuilt; say so before reading its data.
  CheckLibraryBound(group->Group);
  group->Bookkeeping = GroupBookkeeping(AY);
  if (!WaitForRoom(FPublished, group->Bookkeeping, 0)) return false;
  group->Records.resize(static_cast<size_t>(AY));
  group->Gaps.resize(static_cast<size_t>(AY) + 1);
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
      if (!gap.Direct && gap.Length > 0) WriteHeld(gap.Bytes, gap.Length);
      if (j == group->Streams) break;
      TFlightRecord& record = group->Records[static_cast<size_t>(j)];
      {
        platform::TUniqueLock lock(FLock);
        while (!record.Completed && !FAborted) FForWriter.Wait(lock);
        if (FAborted) return;
      }
      CheckRebuilt(group->Group, j, static_cast<int32_t>(group->Info.Get(j, Size1)), record.Rebuilt);
      WriteHeld(record.Bytes, record.Rebuilt.Result);
      FObserver.OnStreamWritten();
    }
    const TRestoredCrcs restored = FOutput.TakeCrc(group->First);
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
    FHeld -= group->Bookkeeping;
    FGroups.pop_front();
    FForReader.NotifyAll();
  }
}

void TPipeline::Worker(int32_t AIndex) {
  TMemoryStream& work = *FWork[static_cast<size_t>(AIndex)];
  for (;;) {
    TReadyRecord claim;
    {
      // The group of a claimed record stays in flight: the writer cannot finish it before the record.
      platform::TUniqueLock lock(FLock);
      while (FReady.empty() && !FEnded && !FAborted) FForClaims.Wait(lock);
      if (FAborted || FReady.empty()) return;
      claim = FReady.top();
      FReady.pop();
    }
    TFlightGroup* group = claim.Group;
    const int32_t i = claim.Index;
    TFlightRecord& record = group->Records[static_cast<size_t>(i)];
    const auto size = static_cast<int32_t>(group->Info.Get(i, Size1));
    const auto option = static_cast<int32_t>(group->Info.Get(i, Option1));
    const int64_t work_before = work.GetSize();
    TRebuilt rebuilt = RebuildStream(record.Bytes.Get(), size, option, work);
    // The copy below is held from now on, beside the decoded bytes until they are freed.
    const int32_t copy = RebuildFailure(size, rebuilt).empty() ? rebuilt.Result : 0;
    {
      platform::TLockGuard lock(FLock);
      FWorkBytes += work.GetSize() - work_before;
      FHeld += copy;
      NoteHeld();
    }
    // The rebuilt stream takes the place of the decoded bytes, and their pages past it go back to the
    // system, so that a stream waiting for the writer holds only its output; no memory is taken or
    // freed for it, which would stop the reader's page faults meanwhile. A stream that rebuilds longer
    // than its decoded bytes goes into a buffer of its own.
    TPageBuffer out;
    const bool in_place = copy > 0 && copy <= size;
    if (in_place) {
      std::memcpy(record.Bytes.Get(), work.Memory(), static_cast<size_t>(copy));
      record.Bytes.Shrink(static_cast<size_t>(copy));
    } else if (copy > 0) {
      try {
        out = TPageBuffer(static_cast<size_t>(copy), Msg::HOLDING_STREAM_BYTES);
        std::memcpy(out.Get(), work.Memory(), static_cast<size_t>(copy));
      } catch (const EOutOfMemory&) {
        rebuilt.Outcome = TRebuilt::TOutcome::NoMemory;
      }
    }
    TPageBuffer decoded;  // freed after the lock below is released
    platform::TLockGuard lock(FLock);
    if (!in_place) decoded = std::exchange(record.Bytes, std::move(out));
    FHeld -= size;
    if (!record.Bytes) FHeld -= copy;  // the copy could not be had
    record.Rebuilt = rebuilt;
    record.Completed = true;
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
      if (item.Kind == TItemKind::End) break;  // the input has ended after an end marker
      if (item.Kind == TItemKind::RawBlock) {
        // A raw block goes out after everything before it, straight from the input.
        if (!WaitForWriterAt(FPublished, -1)) break;
        FReader.CopyBytes(FOutput, item.Length);
        FRawCrc = FOutput.TakeCrc(item.First);
        lastRaw = true;
        FObserver.OnBlockRead(0);
        FObserver.OnBlockWritten();
      } else if (!ReadGroup(item)) {
        break;
      } else {
        FObserver.OnBlockRead(item.Count);
      }
    }
  } catch (const EInputEnded&) {
    // Everything this thread reads is the container: say where in it the input ended.
    failure = std::make_exception_ptr(EStreamError(FReader.InputEndedText()));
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
  FStats.MemoryBudget = FBudget;
  FObserver.OnStats(FStats);
}

}  // namespace

void DecodeOnWorkers(TStream& AInput, TStream& AOutput, int32_t AWorkers, int64_t ABudget,
                     TDecodeObserver& AObserver) {
  assert(AWorkers >= 1);
  TPipeline pipeline(AInput, AOutput, AWorkers, ABudget, AObserver);
  pipeline.Run();
}
