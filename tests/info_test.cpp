// info_test.cpp - the record table: rows of zeros, cells, removal of the last row, reset with old
// cells left behind, growth, and workers updating their own rows at the same time.
#include "buffers/info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/test_seed.h"
#include "tasks/threading.h"

namespace {

using Rows = std::vector<std::vector<uint32_t>>;

// Every row and cell of the table equals the model, and rows just outside it read as 0.
void expect_table(const TInfo& Table, const Rows& Model, int32_t Columns) {
  ASSERT_EQ(Table.Count(), static_cast<int32_t>(Model.size()));
  for (int32_t r = 0; r < Table.Count(); ++r)
    for (int32_t c = 0; c < Columns; ++c)
      ASSERT_EQ(Table.Get(r, c), Model[r][c]) << "row " << r << " column " << c;
  for (int32_t c = 0; c < Columns; ++c) {
    EXPECT_EQ(Table.Get(-1, c), 0u);
    EXPECT_EQ(Table.Get(Table.Count(), c), 0u);
  }
}

// Adds a row and fills every cell with a value telling row and column apart.
void add_row(TInfo& Table, Rows& Model, int32_t Columns, uint32_t Tag) {
  Table.Add();
  Model.emplace_back(Columns, 0);
  for (int32_t c = 0; c < Columns; ++c) {
    const uint32_t value = Tag * 16 + static_cast<uint32_t>(c) + 1;
    Table.Insert(c, value);
    Model.back()[c] = value;
  }
}

TEST(Info, NewTableIsEmpty) {
  TInfo table(ENCINFCOUNT);
  EXPECT_EQ(table.Count(), 0);
  expect_table(table, {}, ENCINFCOUNT);
  table.Remove();
  EXPECT_EQ(table.Count(), 0);
}

TEST(Info, InsertSetsOneCellOfTheLastRow) {
  TInfo table(ENCINFCOUNT);
  table.Add();
  table.Insert(OriginalSize, 7);
  EXPECT_EQ(table.Get(0, OriginalSize), 7u);
  EXPECT_EQ(table.Get(0, ActualPosition), 0u);
  table.Add();
  table.Insert(Corrupted, 0xFFFFFFFFu);
  expect_table(table, {{0, 0, 7, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xFFFFFFFFu}}, ENCINFCOUNT);
  table.Update(0, Option, 0x8C);
  EXPECT_EQ(table.Get(0, Option), 0x8Cu);
  EXPECT_EQ(table.Get(1, Option), 0u);
}

// The storage still holds the cells of rows removed or reset; a new row must not show them.
TEST(Info, RowsAddedOverOldCellsStartAsZeros) {
  struct Case {
    const char* name;
    void (*drop)(TInfo&);
    int32_t rows_left;
  };
  const Case cases[] = {
      {"Reset", [](TInfo& t) { t.Reset(); }, 0},
      {"Remove last", [](TInfo& t) { t.Remove(); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInfo table(DECINFCOUNT);
    Rows model;
    for (uint32_t tag = 1; tag <= 3; ++tag) add_row(table, model, DECINFCOUNT, tag);
    c.drop(table);
    ASSERT_EQ(table.Count(), c.rows_left);
    table.Add();
    for (int32_t col = 0; col < DECINFCOUNT; ++col) EXPECT_EQ(table.Get(c.rows_left, col), 0u);
    table.Insert(Option1, 99);
    EXPECT_EQ(table.Get(c.rows_left, Option1), 99u);
    EXPECT_EQ(table.Count(), c.rows_left + 1);
  }
}

// Every call that names a row takes an index that is not one the same way: it reads as 0 and
// changes nothing. Update asserted there while Get returned 0, so a release build wrote outside the
// table where a debug build stopped.
TEST(Info, IndexesOutsideTheTableReadZeroAndChangeNothing) {
  TInfo table(DECINFCOUNT);
  Rows model;
  for (uint32_t tag = 0; tag < 3; ++tag) add_row(table, model, DECINFCOUNT, tag);
  for (int32_t index : {-1, 3, 1000, INT32_MIN}) {
    SCOPED_TRACE(index);
    table.Update(index, Option1, 0xDEADBEEFu);
    expect_table(table, model, DECINFCOUNT);
  }
  TInfo empty(DECINFCOUNT);
  empty.Update(0, Option1, 0xDEADBEEFu);
  EXPECT_EQ(empty.Count(), 0);
  empty.Insert(Size1, 5);  // no last row
  empty.Add();
  EXPECT_EQ(empty.Get(0, Size1), 0u);
}

// Random sequences of every operation against a plain model; enough rows that the storage moves.
TEST(Info, MatchesAModelOverRandomOperations) {
  const lzlift_test::TTestSeed seed;
  std::mt19937 random(seed.Value);
  TInfo table(ENCINFCOUNT);
  Rows model;
  uint32_t tag = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t op = random() % 100;
    if (op < 60 || model.empty()) {
      add_row(table, model, ENCINFCOUNT, ++tag);
    } else if (op < 75) {
      const auto index = static_cast<int32_t>(random() % model.size());
      const auto column = static_cast<int32_t>(random() % ENCINFCOUNT);
      const uint32_t value = random();
      table.Update(index, column, value);
      model[index][column] = value;
    } else if (op < 99) {
      table.Remove();
      model.pop_back();
    } else {
      expect_table(table, model, ENCINFCOUNT);
      table.Reset();
      model.clear();
    }
    if (step % 1000 == 0) expect_table(table, model, ENCINFCOUNT);
  }
  expect_table(table, model, ENCINFCOUNT);
  // Grow well past anything before, so the storage moves while rows are being added.
  for (int i = 0; i < 100000; ++i) add_row(table, model, ENCINFCOUNT, ++tag);
  expect_table(table, model, ENCINFCOUNT);
}

// Workers read every row and update only the rows they claim, all at once; the owner sees every
// result after waiting for them.
TEST(Info, WorkersUpdateTheirOwnRowsConcurrently) {
  constexpr int32_t ROWS = 5000;
  constexpr int TASKS = 6;
  TInfo table(ENCINFCOUNT);
  for (int32_t r = 0; r < ROWS; ++r) {
    table.Add();
    table.Insert(UnpackedSize, static_cast<uint32_t>(r) * 3);
  }
  std::atomic<int32_t> claims{-1};
  std::atomic<int32_t> misread{0};
  std::vector<std::unique_ptr<TTask>> tasks;
  std::vector<TTask*> pointers;
  for (int i = 0; i < TASKS; ++i) {
    tasks.push_back(std::make_unique<TTask>());
    pointers.push_back(tasks.back().get());
    tasks.back()->Perform([&] {
      for (int32_t row = ++claims; row < ROWS; row = ++claims) {
        const int32_t other = (row * 7919) % ROWS;
        if (table.Get(other, UnpackedSize) != static_cast<uint32_t>(other) * 3) ++misread;
        if (table.Get(ROWS, UnpackedSize) != 0) ++misread;
        table.Update(row, Option, table.Get(row, UnpackedSize) + 1);
      }
    });
    tasks.back()->Start();
  }
  WaitForAll(pointers);
  EXPECT_EQ(misread.load(), 0);
  for (int32_t r = 0; r < ROWS; ++r) {
    ASSERT_EQ(table.Get(r, Option), static_cast<uint32_t>(r) * 3 + 1) << "row " << r;
    ASSERT_EQ(table.Get(r, Corrupted), 0u) << "row " << r;
  }
}

}  // namespace
