// memory_budget.cpp - the default memory budget, from the memory the process may use.
#include "runtime/memory_budget.h"

#include "platform/platform.h"
#include "runtime/errors.h"

int64_t DefaultMemoryBudget(int64_t AFixedBytes) {
  constexpr int64_t GiB = int64_t{1} << 30;
  const int64_t usable = platform::physical_memory();
  if (usable <= 0 || usable >= 8 * GiB) return 4 * GiB;
  // Halving all of it left no room for the fixed buffers: under a limit the run failed where a
  // stream too large for the budget should have been given up.
  if (usable <= AFixedBytes) throw EOutOfMemory(Msg::TAKING_FIXED_BUFFERS);
  return (usable - AFixedBytes) / 2;
}
