// memory_budget.h - the memory that one run of either mode may take beyond its fixed buffers.
#pragma once

#include <cstdint>

// Address space that a run takes whatever its input, beside the buffers and worker stacks it names:
// the program, its libraries, the other threads' stacks and the allocator's own.
constexpr int64_t PROCESS_BASE_BYTES = int64_t{32} << 20;

// 4 GiB, or, when the process may use less than 8 GiB (the machine's physical memory, or less under
// a limit on its address space), half of what is left of that after AFixedBytes, the memory the run
// needs whatever its input. Fails with EOutOfMemory when nothing is left, before the run has begun.
int64_t DefaultMemoryBudget(int64_t AFixedBytes);
