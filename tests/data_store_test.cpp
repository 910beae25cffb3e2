// data_store_test.cpp - the input window store: the windows, the look-ahead and the carry between loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "buffers/data_store.h"
#include "buffers/page_buffer.h"
#include "platform/platform.h"
#include "support/scripted_streams.h"

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int32_t CHUNK = 33554432;

uint8_t pattern_byte(int64_t offset) {
  return static_cast<uint8_t>((static_cast<uint64_t>(offset) * 2654435761u) >> 13);
}

// An input of ALength pattern bytes that hands out at most AMaxPiece bytes per read, like a slow pipe.
TScriptedInput pattern_source(int64_t ALength, int32_t AMaxPiece) {
  return TScriptedInput(ALength, pattern_byte,
                        {.Piece = [AMaxPiece](int64_t) { return static_cast<size_t>(AMaxPiece); }});
}

struct LoadState {
  int64_t position;
  int64_t size;
  bool done;
};

// Loads until done, releasing each window before the next load, and checks every delivered byte
// against the pattern.
std::vector<LoadState> load_all(TDataStore& store) {
  std::vector<LoadState> states;
  int64_t loads = 0;
  while (!store.Done()) {
    store.Release(loads);
    store.Load();
    loads++;
    TMemoryStreamEx& slot = store.Slot();
    const int64_t start = store.Position();
    for (int64_t j = 0; j < slot.GetSize(); j += 4093)
      if (slot.Memory()[j] != pattern_byte(start + j)) ADD_FAILURE() << "byte " << start + j << " is wrong";
    if (slot.GetSize() > 0 && slot.Memory()[slot.GetSize() - 1] != pattern_byte(start + slot.GetSize() - 1))
      ADD_FAILURE() << "last byte of the window is wrong";
    states.push_back({start, slot.GetSize(), store.Done()});
    if (states.size() > 100) break;
  }
  return states;
}

TEST(DataStore, EncodeConfigurationLoadTable) {
  struct Case {
    int64_t length;
    std::vector<LoadState> expected;
  };
  const std::vector<Case> cases = {
      {0, {{0, 0, false}, {CHUNK, 0, true}}},
      {10 * MiB, {{0, 10 * MiB, false}, {CHUNK, 0, true}}},
      {32 * MiB, {{0, 32 * MiB, false}, {CHUNK, 0, true}}},
      {40 * MiB, {{0, 40 * MiB, false}, {CHUNK, 8 * MiB, true}}},
      {64 * MiB, {{0, 64 * MiB, false}, {CHUNK, 32 * MiB, false}, {2 * CHUNK, 0, true}}},
      {70 * MiB, {{0, 64 * MiB, false}, {CHUNK, 38 * MiB, false}, {2 * CHUNK, 6 * MiB, true}}},
  };
  for (int32_t piece : {65536, 7}) {
    for (const auto& c : cases) {
      if (piece == 7 && c.length > 40 * MiB)
        continue;  // a trickle of 7 bytes a read is slow; 40 MiB shows it
      TScriptedInput source = pattern_source(c.length, piece);
      TDataStore store(source, CHUNK);
      std::vector<LoadState> got = load_all(store);
      ASSERT_EQ(got.size(), c.expected.size()) << c.length << " bytes, pieces of " << piece;
      for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(got[k].position, c.expected[k].position) << c.length << " load " << k;
        EXPECT_EQ(got[k].size, c.expected[k].size) << c.length << " load " << k;
        EXPECT_EQ(got[k].done, c.expected[k].done) << c.length << " load " << k;
      }
    }
  }
}

// With windows read ahead, the block is a ring: every wrap of a window's look-ahead must still be
// contiguous and hold the right bytes.
TEST(DataStore, ReadAheadRingDeliversEveryWindowAndItsLookAhead) {
  TScriptedInput source = pattern_source(7500, 333);
  TDataStore store(source, 1000, 2);
  const std::vector<LoadState> got = load_all(store);
  const std::vector<LoadState> expected = {{0, 2000, false},    {1000, 2000, false}, {2000, 2000, false},
                                           {3000, 2000, false}, {4000, 2000, false}, {5000, 2000, false},
                                           {6000, 1500, false}, {7000, 500, true}};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); k++) {
    EXPECT_EQ(got[k].position, expected[k].position) << "load " << k;
    EXPECT_EQ(got[k].size, expected[k].size) << "load " << k;
    EXPECT_EQ(got[k].done, expected[k].done) << "load " << k;
  }
}

// A read that fails is raised by the load that needs its bytes, not before.
TEST(DataStore, AFailedReadIsRaisedByTheLoadThatNeedsItsBytes) {
  // Pattern bytes whose read fails from offset 2,500 on.
  TScriptedInput source(int64_t{1} << 40, pattern_byte, {.FailAtOffset = 2500});
  TDataStore store(source, 1000, 1);
  store.Load();  // bytes 0 .. 1,999
  EXPECT_EQ(store.Slot().GetSize(), 2000);
  EXPECT_THROW(store.Load(), EStreamError);  // needs bytes up to 2,999
}

TEST(DataStore, SlotPositionSurvivesALoadUnlessBeyondTheNewSize) {
  TScriptedInput source = pattern_source(3 * 1000 + 500, 1000);
  TDataStore store(source, 1000);
  store.Load();  // 2,000 bytes
  store.Slot().SetPosition(700);
  store.Release(1);
  store.Load();  // 2,000 bytes again
  EXPECT_EQ(store.Slot().GetPosition(), 700);
  store.Slot().SetPosition(1800);
  store.Release(2);
  store.Load();  // 1,500 bytes
  EXPECT_EQ(store.Slot().GetSize(), 1500);
  EXPECT_EQ(store.Slot().GetPosition(), 1500);
}

// A window that is not released keeps its bytes while later windows load; a release from another
// thread (the write-behind's, in encode) lets the load that waits for its room go on.
TEST(DataStore, AWindowKeptUntilItsReleaseIsNotReadOver) {
  TScriptedInput source = pattern_source(10000, 333);
  TDataStore store(source, 1000, 1);  // a ring of three windows
  store.Load();
  const uint8_t* first = store.Slot().Memory();
  store.Load();  // window 0 is kept; windows 1 and 2 fill the rest of the ring
  EXPECT_EQ(store.Position(), 1000);
  bool intact = false;
  std::thread releaser([&] {
    // The third load waits for window 0's room; give the reading thread time to go wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    intact = true;
    for (int64_t j = 0; j < 1000; j++) intact = intact && first[j] == pattern_byte(j);
    store.Release(1);
  });
  store.Load();
  releaser.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(store.Position(), 2000);
  ASSERT_EQ(store.Slot().GetSize(), 2000);
  for (int64_t j = 0; j < 2000; j++) ASSERT_EQ(store.Slot().Memory()[j], pattern_byte(2000 + j)) << j;
}

void write_first_byte(void* AMemory) { *static_cast<volatile uint8_t*>(AMemory) = 0; }

// Nothing handed a window may change it: from its load to its release its whole pages, and its
// look-ahead's, are readable only once a call into the library may see them, so that a write faults
// there (the codec library once changed
// the compressed bytes it decoded, after which the checks taken from the window no longer matched
// the input). Released, the pages are the reading thread's again: the ring goes round three times.
TEST(DataStore, AWindowIsReadableOnlyFromItsLoadToItsRelease) {
  const auto page = static_cast<int32_t>(platform::page_size());
  const int32_t size = 16 * page;
  TScriptedInput source = pattern_source(int64_t{size} * 9 + size / 2 + 100, 5000);
  TDataStore store(source, size, 1);  // a ring of three windows
  const uint8_t* before = nullptr;
  for (int64_t loads = 1; !store.Done(); loads++) {
    SCOPED_TRACE(loads);
    store.Load();
    const uint8_t* window = store.Slot().Memory();
    const int64_t view = store.Slot().GetSize();
    if (view >= page) {
      // Offered, and sealed by the next call into the library: a window no call sees costs nothing.
      // (Later windows were sealed already as the look-ahead of the one before.)
      if (loads == 1) {
        EXPECT_FALSE(ReadOnlyPages::Covers(window, 1));
      }
      EXPECT_TRUE(ReadOnlyPages::Seal(window, static_cast<size_t>(view / page * page)));
      const void* address = nullptr;
      uint8_t* target = const_cast<uint8_t*>(window) + view / 2 / page * page;
      EXPECT_EQ(platform::call_with_fault_guard(write_first_byte, target, &address),
                platform::GuardedCall::Faulted);
      EXPECT_EQ(address, target);
    }
    if (view % page != 0) {
      EXPECT_FALSE(ReadOnlyPages::Covers(window + view / page * page, 1)) << "a page's tail";
    }
    // The window before is kept until now.
    if (before != nullptr) {
      EXPECT_TRUE(ReadOnlyPages::Covers(before, static_cast<size_t>(size)));
    }
    store.Release(loads - 1);
    if (before != nullptr) {
      EXPECT_FALSE(ReadOnlyPages::Covers(before, 1));
    }
    for (int64_t j = 0; j < view; j += 997) ASSERT_EQ(window[j], pattern_byte(store.Position() + j)) << j;
    before = view > 0 ? window : nullptr;
  }
  EXPECT_EQ(store.Position(), int64_t{size} * 9);  // the load after the one that met the end
}

}  // namespace
