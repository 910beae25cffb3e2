// info.h - a table of records of unsigned 32-bit cells, kept row after row in one growable stream.
#pragma once

#include <cstdint>

#include "buffers/stream.h"

// Columns of the record table in encode mode.
enum TEncInf : int32_t {
  ActualPosition = 0,
  StorePosition = 1,
  OriginalSize = 2,
  UnpackedSize = 3,
  Checksum = 4,
  Option = 5,
  Corrupted = 6
};
constexpr int32_t ENCINFCOUNT = 7;

// Columns of the record table in decode mode: a stream's decoded size and its option byte.
enum TDecInf : int32_t { Size1 = 0, Option1 = 1 };
constexpr int32_t DECINFCOUNT = 2;

// One contract for every row index: an index that is not a row (negative, or Count() or more) reads
// as 0 and changes nothing; no call touches memory outside the table for it. Parameter must be a
// column (0 to AParameters - 1): the callers name columns by the enumerations above.
//
// Only one thread adds, inserts, removes and resets, and only while no worker runs; workers Get any
// row and Update only the rows they claimed, while the storage does not move.
class TInfo {
 public:
  explicit TInfo(int32_t AParameters);

  void Add();
  void Insert(int32_t Parameter, uint32_t Value);                 // a cell of the last row, if any
  uint32_t Get(int32_t Index, int32_t Parameter) const;           // 0 when Index is not a row
  void Update(int32_t Index, int32_t Parameter, uint32_t Value);  // nothing when Index is not a row
  void Remove();                                                  // the last row, when there is one
  void Reset();                                                   // keeps the storage's memory
  int32_t Count() const { return FCount; }

 private:
  bool IsRow(int32_t Index) const;
  uint32_t* Cell(int32_t Index, int32_t Parameter) const;

  TMemoryStream FInfo;
  int32_t FParameters;
  int32_t FCount = 0;
};
