// info.cpp - the record table: rows of unsigned 32-bit cells, one after another in a memory stream
// whose write position is always the end of the last row.
#include "buffers/info.h"

#include <cassert>

namespace {
constexpr int64_t CELL_BYTES = sizeof(uint32_t);
}

TInfo::TInfo(int32_t AParameters) : FParameters(AParameters) { assert(AParameters > 0); }

// The storage's memory is fetched anew on every call, since an Add may have moved it. Workers call
// this concurrently; it only reads fields that do not change while they run.
uint32_t* TInfo::Cell(int32_t Index, int32_t Parameter) const {
  assert(Parameter >= 0 && Parameter < FParameters);
  auto* cells = reinterpret_cast<uint32_t*>(FInfo.Memory());
  return cells + (static_cast<int64_t>(Index) * FParameters + Parameter);
}

void TInfo::Add() {
  // Cells of rows removed or reset earlier may still lie here; the new row starts as zeros.
  const uint32_t zero = 0;
  FInfo.SetPosition(static_cast<int64_t>(FCount) * FParameters * CELL_BYTES);
  for (int32_t i = 0; i < FParameters; ++i) FInfo.WriteBuffer(&zero, CELL_BYTES);
  ++FCount;
}

bool TInfo::IsRow(int32_t Index) const { return Index >= 0 && Index < FCount; }

void TInfo::Insert(int32_t Parameter, uint32_t Value) { Update(FCount - 1, Parameter, Value); }

uint32_t TInfo::Get(int32_t Index, int32_t Parameter) const {
  if (!IsRow(Index)) return 0;
  return *Cell(Index, Parameter);
}

void TInfo::Update(int32_t Index, int32_t Parameter, uint32_t Value) {
  if (IsRow(Index)) *Cell(Index, Parameter) = Value;
}

void TInfo::Remove() {
  if (FCount == 0) return;
  --FCount;
  FInfo.SetPosition(static_cast<int64_t>(FCount) * FParameters * CELL_BYTES);
}

void TInfo::Reset() {
  FCount = 0;
  FInfo.SetPosition(0);
}
