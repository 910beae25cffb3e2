// buffer_pool_test.cpp - the work-buffer pool on its own: one rule for what fits (any request up to
// the limit fits the empty pool, whatever the limit), waits that end when another thread gives memory
// back, and the wake-up that tells a thread waiting beside other work.
#include "tasks/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/errors.h"
#include "tasks/wakeup.h"

namespace {

const int64_t GRAIN = TBufferPool::Rounded(1);

// Encode once admitted a request when it was within the limit, while the pool rounded it up to the
// grain first: with a limit that is not a multiple of the grain, a request just under the limit was
// never granted, and encode waited for ever. Every size around every multiple of the grain, for
// limits on and off the grain: a request fits exactly when it is within the limit, and then the
// empty pool grants it at once, with a buffer no larger than the limit.
TEST(BufferPool, EveryRequestUpToTheLimitFitsTheEmptyPool) {
  ASSERT_EQ(GRAIN, 1 << 18);
  const int64_t limits[] = {3 * GRAIN, 3 * GRAIN + 1, 3 * GRAIN + GRAIN / 2, 4 * GRAIN - 1, GRAIN / 3, 1};
  for (int64_t limit : limits) {
    for (int64_t k = 0; k <= limit / GRAIN + 1; k++) {
      for (int64_t size : {k * GRAIN - 1, k * GRAIN, k * GRAIN + 1, limit - 1, limit, limit + 1}) {
        if (size < 1) continue;
        SCOPED_TRACE("limit " + std::to_string(limit) + ", size " + std::to_string(size));
        TBufferPool pool(limit);
        const bool within = size <= limit;
        EXPECT_EQ(pool.Fits(size), within);
        EXPECT_EQ(pool.Counted(size) <= limit, within);
        EXPECT_GE(pool.Counted(size), size);
        EXPECT_LE(pool.Counted(size), TBufferPool::Rounded(size));
        TPoolBuffer tried = pool.TryTake(size);
        EXPECT_EQ(static_cast<bool>(tried), within);
        if (!within) {
          EXPECT_THROW(pool.Take(size), EOutOfMemory);
          continue;
        }
        EXPECT_GE(tried.Size(), size);
        EXPECT_LE(tried.Size(), limit);
        tried.Data()[size - 1] = 1;
        tried.Release();
        // The buffer given back is granted again, and so is a fresh one of the same size.
        TPoolBuffer again = pool.Take(size);
        EXPECT_GE(again.Size(), size);
        EXPECT_LE(pool.Peak(), limit);
      }
    }
  }
}

// Room beside the buffers in use: headroom is kept free, kept buffers are freed to make room, and a
// full pool grants nothing until a buffer comes back.
TEST(BufferPool, GrantsOnlyWhatFitsBesideTheBuffersInUse) {
  TBufferPool pool(4 * GRAIN + 100);
  TPoolBuffer a = pool.TryTake(GRAIN, 3 * GRAIN);
  ASSERT_TRUE(a);
  EXPECT_FALSE(pool.TryTake(GRAIN, 3 * GRAIN));
  TPoolBuffer b = pool.TryTake(GRAIN, 2 * GRAIN);
  ASSERT_TRUE(b);
  TPoolBuffer c = pool.TryTake(2 * GRAIN);
  ASSERT_TRUE(c);
  EXPECT_FALSE(pool.TryTake(1));
  // Three kept buffers, then one request as large as the limit: they are freed to make room.
  a.Release();
  b.Release();
  c.Release();
  TPoolBuffer whole = pool.TryTake(4 * GRAIN + 100);
  ASSERT_TRUE(whole);
  EXPECT_LE(pool.Peak(), 4 * GRAIN + 100);
}

// A pool that is full, then freed from another thread: the Take that waits returns, and the wake-up
// given to the pool is signalled by the buffer that comes back.
TEST(BufferPool, AFullPoolFreedFromAnotherThreadWakesItsWaiters) {
  TWakeup wake;
  TBufferPool pool(2 * GRAIN + 7, &wake);
  TPoolBuffer first = pool.Take(GRAIN - 5);
  TPoolBuffer second = pool.Take(GRAIN);
  ASSERT_FALSE(pool.TryTake(1));
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    TPoolBuffer buffer = pool.Take(2 * GRAIN + 7);
    taken = true;
  });
  const uint64_t seen = wake.Seen();
  std::thread freer([&] {
    platform::sleep_ms(20);
    first.Release();
    platform::sleep_ms(20);
    second.Release();
  });
  // The wake-up comes with the first buffer back, before the waiter can have what it needs.
  wake.WaitPast(seen);
  freer.join();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_LE(pool.Peak(), 2 * GRAIN + 7);
}

// Many threads contend for a pool that holds two of their buffers at once: every Take returns, and
// the pool never holds more than its limit.
TEST(BufferPool, ContendedTakesAllFinishWithinTheLimit) {
  const int64_t limit = 2 * GRAIN + GRAIN / 2;
  TBufferPool pool(limit);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; i++) {
        TPoolBuffer buffer = pool.Take((t % 2 == 0 ? GRAIN : GRAIN + GRAIN / 4) + i);
        buffer.Data()[0] = static_cast<uint8_t>(i);
      }
      done++;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(pool.Peak(), limit);
}

}  // namespace
