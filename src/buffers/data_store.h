// data_store.h - reads an input stream load by load into one memory block of FSlots slots of FSize
// bytes; in dynamic mode every slot also sees the FSize bytes after it (look-ahead), and the last
// slot's look-ahead is carried to the front by the next load.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "buffers/memory_stream_ex.h"

// Used by one thread. Owns the block and the views; the input stream stays the caller's.
class TDataStore {
 public:
  TDataStore(TStream& AInput, bool ADynamic, int32_t ASlots, int32_t ASize);
  ~TDataStore();
  TDataStore(const TDataStore&) = delete;
  TDataStore& operator=(const TDataStore&) = delete;

  // Delivers the next group of slots; after it, block byte j holds input byte Position(0) + j for
  // every j below the fill level.
  void Load();
  // Slot view AIndex (0 .. FSlots - 1, not tested); the view stays the store's.
  TMemoryStreamEx& Slot(int32_t AIndex) { return *FMemData[static_cast<size_t>(AIndex)]; }
  // Input offset of slot AIndex's first byte as of the last load.
  int64_t Position(int32_t AIndex) const { return FPositions[static_cast<size_t>(AIndex)]; }
  // No further load will deliver new input; the load that set it is the last one to process.
  bool Done() const { return FDone; }

 private:
  // Largest single read request; reads go straight into the block, so windows are never copied.
  static constexpr int32_t FReadSize = 1 << 20;

  void Fill(int64_t ABlockSize);

  TStream& FInput;
  bool FDynamic;
  int64_t FSlots;
  int64_t FSize;
  uint8_t* FMemPtr = nullptr;
  std::unique_ptr<TMemoryStreamEx> FMemStm;
  std::vector<std::unique_ptr<TMemoryStreamEx>> FMemData;
  std::vector<int64_t> FPositions;
  bool FDone = false;
  bool FFirstRead = true;
  bool FLastRead = false;
  bool FEndSeen = false;
};
