// data_store.cpp - the input window store.
#include "buffers/data_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TDataStore::TDataStore(TStream& AInput, bool ADynamic, int32_t ASlots, int32_t ASize)
    : FInput(AInput), FDynamic(ADynamic), FSlots(ASlots), FSize(ASize) {
  int64_t block = (FDynamic ? FSlots + 1 : FSlots) * FSize;
  FMemPtr = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block)));
  if (FMemPtr == nullptr) throw EOutOfMemory(Msg::TAKING_INPUT_WINDOW);
  try {
    FMemStm = std::make_unique<TMemoryStreamEx>(FMemPtr, block);
    FMemStm->SetSize(block);
    FPositions.resize(static_cast<size_t>(FSlots));
    for (int64_t i = 0; i < FSlots; i++) {
      FMemData.push_back(
          std::make_unique<TMemoryStreamEx>(FMemPtr + i * FSize, FDynamic ? 2 * FSize : FSize));
      FPositions[static_cast<size_t>(i)] = i * FSize - FSlots * FSize;
    }
  } catch (...) {
    FMemData.clear();
    FMemStm.reset();
    std::free(FMemPtr);
    throw;
  }
}

TDataStore::~TDataStore() {
  FMemData.clear();
  FMemStm.reset();
  std::free(FMemPtr);
}

void TDataStore::Fill(int64_t ABlockSize) {
  FEndSeen = false;
  while (FMemStm->GetPosition() < ABlockSize) {
    const int64_t fill = FMemStm->GetPosition();
    auto want = static_cast<int32_t>(std::min<int64_t>(ABlockSize - fill, FReadSize));
    int32_t got = FInput.Read(FMemPtr + fill, want);
    if (got <= 0) {
      FEndSeen = true;
      return;
    }
    FMemStm->SetPosition(fill + got);
  }
}

void TDataStore::Load() {
  for (auto& position : FPositions) position += FSlots * FSize;
  if (FDynamic) {
    const int64_t block = (FSlots + 1) * FSize;
    if (FFirstRead) {
      FMemStm->SetPosition(0);
      FFirstRead = false;
    } else {
      int64_t fill = FMemStm->GetPosition();
      int64_t carried = std::min(FSize, std::max<int64_t>(fill - FSlots * FSize, 0));
      std::memcpy(FMemPtr, FMemPtr + FSlots * FSize, static_cast<size_t>(carried));
      FMemStm->SetPosition(carried);
    }
    if (FLastRead) FDone = true;
    Fill(block);
    if (FEndSeen) FLastRead = true;
    int64_t fill = FMemStm->GetPosition();
    for (int64_t i = 0; i < FSlots; i++)
      FMemData[static_cast<size_t>(i)]->SetSize(std::min(2 * FSize, std::max<int64_t>(fill - i * FSize, 0)));
  } else {
    FMemStm->SetPosition(0);
    Fill(FSlots * FSize);
    if (FEndSeen) FDone = true;
    int64_t fill = FMemStm->GetPosition();
    for (int64_t i = 0; i < FSlots; i++)
      FMemData[static_cast<size_t>(i)]->SetSize(std::min(FSize, std::max<int64_t>(fill - i * FSize, 0)));
  }
}
