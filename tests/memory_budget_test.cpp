// memory_budget_test.cpp - the default memory budget follows what the process may use: half of it
// below 8 GiB, and a limit on the process's address space counts as the machine's memory does.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "buffers/memory_budget.h"
#include "platform/platform.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

TEST(MemoryBudget, IsHalfOfWhatTheProcessMayUseBelowEightGiB) {
  const int64_t usable = platform::physical_memory();
  ASSERT_GT(usable, 0);
  const int64_t expected = usable < 8192 * MiB ? std::max(usable / 2, 256 * MiB) : 4096 * MiB;
  EXPECT_EQ(DefaultMemoryBudget(), expected);
}

// Under ulimit -v 1 GiB the budget was 4 GiB on a large machine, and decode read ahead into memory
// the process could not have, failing where it could have waited.
TEST(MemoryBudget, FollowsALimitOnTheAddressSpace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    limit.rlim_cur = static_cast<rlim_t>(1024 * MiB);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    const int64_t expected = std::max(static_cast<int64_t>(limit.rlim_cur) / 2, 256 * MiB);
    ::_exit(platform::physical_memory() == static_cast<int64_t>(limit.rlim_cur) && DefaultMemoryBudget() == expected
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
