// processor_counts.h - the processor counts that the suites run encode and decode on: one, the fewest
// that run side by side, an odd count, and more workers than most windows have jobs for. What either
// mode writes must not depend on which of them it runs on.
#pragma once

#include <cstdint>
#include <span>

namespace lzlift_test {

inline constexpr int32_t PROCESSOR_COUNTS[] = {1, 2, 3, 8};
// The same without the one processor, for the tests that compare every run with the one-processor run.
inline constexpr std::span<const int32_t> SEVERAL_PROCESSORS = std::span(PROCESSOR_COUNTS).subspan(1);

}  // namespace lzlift_test
