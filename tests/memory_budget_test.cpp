// memory_budget_test.cpp - the default memory budget follows what the process may use: below 8 GiB
// half of what is left after the run's fixed needs, a limit on the process's address space counting
// as the machine's memory does, and a limit below the fixed needs a failure before anything runs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/memory_budget.h"
#include "support/sanitizers.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t FIXED = 212 * MiB;

constexpr bool ADDRESS_SPACE_LIMITABLE = !UNDER_ADDRESS_SANITIZER;

// On this machine, whatever its memory: the budget is positive and at most 4 GiB; below 8 GiB the
// fixed needs and the budget leave at least the budget again of what the process may use (so a run
// never counts on memory it cannot have); and larger fixed needs never give a larger budget.
TEST(MemoryBudget, FitsBesideTheFixedNeedsInWhatTheProcessMayUse) {
  const int64_t usable = platform::physical_memory();
  ASSERT_GT(usable, 0);
  const int64_t budget = DefaultMemoryBudget(FIXED);
  EXPECT_GT(budget, 0);
  EXPECT_LE(budget, 4096 * MiB);
  if (usable < 8192 * MiB) {
    EXPECT_LE(FIXED + 2 * budget, usable);
  } else {
    EXPECT_EQ(budget, 4096 * MiB);
  }
  for (const int64_t more : {FIXED + 1, 2 * FIXED, 4 * FIXED})
    EXPECT_LE(DefaultMemoryBudget(more), budget) << more;
}

// Runs ACheck in a child process under an address-space limit of ALimit bytes; its exit code.
int under_limit(int64_t ALimit, const std::function<bool()>& ACheck) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    limit.rlim_cur = static_cast<rlim_t>(ALimit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) ::_exit(3);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    ::_exit(ACheck() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Under ulimit -v 1 GiB the budget was once 4 GiB on a large machine, and decode read ahead into
// memory the process could not have. Then it was half the limit, which left no room for encode's
// 192 MiB of fixed buffers: under 384 or 448 MiB a stream too large for the budget failed the run
// instead of being given up. Below the fixed needs nothing can run: the budget fails at once.
TEST(MemoryBudget, UnderALimitOnTheAddressSpaceTheFixedNeedsComeFirst) {
  for (int64_t limit : {1024 * MiB, 448 * MiB, 384 * MiB, 256 * MiB}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(under_limit(limit,
                          [limit] {
                            return platform::physical_memory() == limit &&
                                   DefaultMemoryBudget(FIXED) == (limit - FIXED) / 2;
                          }),
              0);
  }
  // Under the address sanitizer the child cannot even raise the failure below such a limit: its
  // allocator ends the process instead.
  if (!ADDRESS_SPACE_LIMITABLE) return;
  for (int64_t limit : {FIXED, 150 * MiB}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(under_limit(limit,
                          [] {
                            try {
                              DefaultMemoryBudget(FIXED);
                            } catch (const EOutOfMemory&) {
                              return true;
                            }
                            return false;
                          }),
              0);
  }
}

// The edge of the 4 GiB budget, one MiB either side of 8 GiB of usable memory: below it the budget
// is half of what is left, and so already near 4 GiB; from it on, 4 GiB. Needs a machine with more
// than 8 GiB, since a limit can only lower what the process may use.
TEST(MemoryBudget, FourGiBFromEightGiBOfUsableMemoryOn) {
  if (!ADDRESS_SPACE_LIMITABLE) GTEST_SKIP() << "the address sanitizer's shadow passes any such limit";
  if (platform::physical_memory() < 8193 * MiB) GTEST_SKIP() << "a machine of 8 GiB or less";
  for (int64_t limit : {8191 * MiB, 8192 * MiB, 8193 * MiB}) {
    SCOPED_TRACE(limit);
    const int64_t expected = limit < 8192 * MiB ? (limit - FIXED) / 2 : 4096 * MiB;
    EXPECT_EQ(under_limit(limit,
                          [limit, expected] {
                            return platform::physical_memory() == limit &&
                                   DefaultMemoryBudget(FIXED) == expected;
                          }),
              0);
  }
}

}  // namespace
