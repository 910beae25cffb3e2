// memory_budget.h - the memory that one run of either mode may take beyond its fixed buffers.
#pragma once

#include <cstdint>

// 4 GiB, or half the machine's physical memory when it has less than 8 GiB (at least 256 MiB).
int64_t DefaultMemoryBudget();
