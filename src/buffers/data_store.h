// data_store.h - reads an input stream load by load into one memory block of FSlots slots of FSize
// bytes; in dynamic mode every slot also sees the FSize bytes after it (look-ahead). A thread of its
// own reads the input straight into the block, ahead of the loads, so a load copies nothing but,
// now and then, a look-ahead that wraps around the block; another touches the block's pages once,
// ahead of the first reads.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "buffers/memory_stream_ex.h"
#include "platform/platform.h"

// Loaded by one thread. Owns the block, the views and the reading thread; the input stream stays the
// caller's, and only the reading thread reads it, from construction to destruction.
class TDataStore {
 public:
  // AAhead: groups of FSlots x FSize bytes that may be read beyond those of the current load. With
  // AHoldPrevious, a load keeps the memory of the load before it until Release (for a caller that
  // still writes the previous window while it works on the current one); the read-ahead then
  // reaches one group less until that release.
  TDataStore(TStream& AInput, bool ADynamic, int32_t ASlots, int32_t ASize, int32_t AAhead = 0,
             bool AHoldPrevious = false);
  ~TDataStore();
  TDataStore(const TDataStore&) = delete;
  TDataStore& operator=(const TDataStore&) = delete;

  // Delivers the next group of slots; the memory of the loads before it may be read over from then
  // on (with AHoldPrevious: of those before the previous one). After it, slot memory byte j holds input byte Position(AIndex) + j for every j below the
  // slot's size. A failure of the input's Read is raised by the load that needs the bytes it would
  // have read.
  void Load();
  // With AHoldPrevious: the memory of the load before the current one may be read over, and with
  // ACurrent that of the current one too (its caller is done with it; the next load's bytes, its
  // look-ahead, stay). Loading thread; nothing for what is released already.
  void Release(bool ACurrent = false);
  // True when the next Load would deliver without waiting for the input (false when it would raise
  // the input's failure). Loading thread.
  bool NextLoadReady();
  // ANotify(AContext) is called on the reading thread whenever the block has taken more input or
  // the input has ended, so that a loading thread that waits for other things too can look at
  // NextLoadReady again. It must not wait, nor call the store. Null: nobody.
  void SetOnInput(void (*ANotify)(void*), void* AContext);
  // Slot view AIndex (0 .. FSlots - 1, not tested); the view stays the store's. Its memory moves
  // from load to load; its position survives a load unless beyond the new size.
  TMemoryStreamEx& Slot(int32_t AIndex) { return *FMemData[static_cast<size_t>(AIndex)]; }
  // Input offset of slot AIndex's first byte as of the last load.
  int64_t Position(int32_t AIndex) const { return FPositions[static_cast<size_t>(AIndex)]; }
  // No further load will deliver new input; the load that set it is the last one to process.
  bool Done() const { return FDone; }

 private:
  // Largest single read request.
  static constexpr int32_t FReadSize = 1 << 20;

  class TSlotView : public TMemoryStreamEx {
   public:
    using TMemoryStreamEx::TMemoryStreamEx;
    void Place(uint8_t* AMemory, int64_t ASize) {
      SetPointer(AMemory, FSize);
      SetSize(ASize);
    }
  };

  static void ThreadMain(void* ASelf);
  static void TouchMain(void* ASelf);
  void Touch();
  void Fill();
  int64_t NextNeed() const;           // input bytes the block must hold for the next load
  bool ReadyFor(int64_t ANeed) const;  // under FLock

  TStream& FInput;
  bool FDynamic;
  bool FHoldPrevious;
  int64_t FSlots;
  int64_t FSize;
  int64_t FGroup;   // FSlots x FSize: the new input of one load
  int64_t FGroups;  // the block holds this many groups in a ring, and in dynamic mode FSize more
  uint8_t* FMemAlloc = nullptr;  // what was allocated; the block starts at FMemPtr inside it
  uint8_t* FMemPtr = nullptr;
  std::vector<std::unique_ptr<TSlotView>> FMemData;
  std::vector<int64_t> FPositions;
  int64_t FLoads = 0;  // loads delivered
  bool FDone = false;
  bool FLastRead = false;

  // Shared with the reading thread.
  platform::TLock FLock;
  platform::TCondition FChanged;
  int64_t FNeed = 0;      // the load under way waits for the block to hold this many input bytes
  int64_t FFilled = 0;    // input bytes in the block
  int64_t FReleased = 0;  // loads whose memory may be read over (written by the loading thread)
  bool FEnded = false;    // the input reported its end or failed
  bool FStopping = false;
  std::exception_ptr FFailure;
  // Under FLock: set by the loading thread, called by the reading (and touching) thread.
  void (*FOnInput)(void*) = nullptr;
  void* FOnInputContext = nullptr;
  int64_t FTouched = 0;   // the ring's first bytes that the touching thread has been over; all: INT64_MAX
  platform::ThreadHandle FThread;
  platform::ThreadHandle FTouchThread;
};
