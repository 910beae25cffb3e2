// memory_budget.cpp - the default memory budget, from the machine's physical memory.
#include "buffers/memory_budget.h"

#include <algorithm>

#include "platform/platform.h"

int64_t DefaultMemoryBudget() {
  constexpr int64_t GiB = int64_t{1} << 30;
  const int64_t physical = platform::physical_memory();
  if (physical > 0 && physical < 8 * GiB) return std::max<int64_t>(physical / 2, 256 << 20);
  return 4 * GiB;
}
