// data_store.h - reads an input stream load by load into a ring of windows of FSize bytes, each
// window seen with the FSize bytes after it (its look-ahead). A thread of its own reads the input
// straight into the ring, ahead of the loads and as far as the caller has released the windows
// before, so a load copies nothing but, now and then, a look-ahead that wraps around the ring;
// another touches the ring's pages once, ahead of the first reads. From its load to its release a
// window's bytes (and its look-ahead's) are offered as readable only (ReadOnlyPages), sealed before
// the codec library is next called, so that nothing handed a window, the library least of all, can
// change what was read.
#pragma once

#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "buffers/memory_stream_ex.h"
#include "platform/platform.h"
#include "runtime/phase_clock.h"

// Loaded by one thread. Owns the block, the view and the reading thread; the input stream stays the
// caller's, and only the reading thread reads it, from construction to destruction.
class TDataStore {
 public:
  // The ring holds AAhead windows more than the two a load needs (its window and its look-ahead):
  // windows kept beyond the current one until their Release, and windows read ahead.
  TDataStore(TStream& AInput, int32_t ASize, int32_t AAhead = 0);
  ~TDataStore();
  TDataStore(const TDataStore&) = delete;
  TDataStore& operator=(const TDataStore&) = delete;

  // Delivers the next window. After it, window memory byte j holds input byte Position() + j for
  // every j below the view's size, and the view's whole pages are offered as readable only until the
  // load is released (when the window size is a multiple of the page size; see ReadOnlyPages). It waits for
  // the input, and for the releases that give the ring room for the window and its look-ahead: a release that
  // only the loading thread could make, and has not, would make it wait forever. A failure of the input's
  // Read is raised by the load that needs the bytes it would have read.
  void Load();
  // The memory of the first ALoads loads may be read over (the current one's too: its caller is done
  // with it; its look-ahead, the next load's window, stays). Any thread; nothing for what is released
  // already.
  void Release(int64_t ALoads);
  // The run fails with AFailure (a failure outside the store, such as the output's): the load that
  // waits, and every load after it, raises it at once. Any thread.
  void Fail(std::exception_ptr AFailure);
  // True when the next Load would deliver without waiting (false when it would raise the input's
  // failure). Loading thread.
  bool NextLoadReady();
  // ANotify(AContext) is called on the reading thread whenever the block has taken more input or
  // the input has ended, so that a loading thread that waits for other things too can look at
  // NextLoadReady again. It must not wait, nor call the store. Null: nobody.
  void SetOnInput(void (*ANotify)(void*), void* AContext);
  // The reading and touching threads' processor time is charged to TPhase::Reading of AClock from
  // now on (null: to nobody). AClock must outlive the store.
  void SetPhaseClock(TPhaseClock* AClock) { FClock.store(AClock, std::memory_order_release); }
  // The window view; the view stays the store's. Its memory moves from load to load; its position
  // survives a load unless beyond the new size.
  TMemoryStreamEx& Slot() { return *FMemData; }
  // Input offset of the window's first byte as of the last load.
  int64_t Position() const { return FPosition; }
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
  void ProtectView(int64_t ALoad, int64_t AFill);  // under FLock
  void UnprotectReleased();                        // under FLock
  int64_t NextNeed() const;                        // input bytes the block must hold for the next load
  bool ReadyFor(int64_t ANeed) const;              // under FLock

  TStream& FInput;
  int64_t FSize;
  int64_t FGroups;               // the block holds this many windows in a ring, and FSize more
  uint8_t* FMemAlloc = nullptr;  // what was allocated; the block starts at FMemPtr inside it
  uint8_t* FMemPtr = nullptr;
  std::unique_ptr<TSlotView> FMemData;
  int64_t FPosition;
  int64_t FLoads = 0;  // loads delivered
  bool FDone = false;
  bool FLastRead = false;

  // Shared with the reading thread.
  platform::TLock FLock;
  platform::TCondition FChanged;
  int64_t FNeed = 0;      // the load under way waits for the block to hold this many input bytes
  int64_t FFilled = 0;    // input bytes in the block
  int64_t FReleased = 0;  // loads whose memory may be read over
  bool FEnded = false;    // the input reported its end or failed
  bool FStopping = false;
  std::exception_ptr FFailure;
  std::exception_ptr FFailed;  // given by Fail
  // Under FLock: set by the loading thread, called by the reading (and touching) thread.
  void (*FOnInput)(void*) = nullptr;
  void* FOnInputContext = nullptr;
  std::atomic<TPhaseClock*> FClock{nullptr};  // set by the owner, read by both threads
  int64_t FTouched = 0;  // the ring's first bytes that the touching thread has been over; all: INT64_MAX
  platform::ThreadHandle FThread;
  platform::ThreadHandle FTouchThread;

  // Under FLock, written by Load and Release. Region r < FGroups is the ring's window r, region FGroups
  // the look-ahead copy at the block's end. For each: the pieces of it offered as readable only
  // (offset in the region, size) and the last load whose view holds it; once that load is released the region
  // is made writable again, before the reading thread may write there.
  struct TRegion {
    std::vector<std::pair<int64_t, int64_t>> Pieces;
    int64_t LastLoad = -1;
  };
  bool FProtecting = false;  // the window size and the block allow whole pages: set at construction
  std::vector<TRegion> FRegions;
};
