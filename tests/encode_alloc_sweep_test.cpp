// encode_alloc_sweep_test.cpp - allocation failure anywhere ends a run cleanly: this test binary's
// operator new fails the n-th allocation of a run, for every n over the run, on encode and decode of
// a small stream-rich input on one and on several processors. Each n gives the exact container (or
// output), or a failure whose text begins with "Out of memory", which the program reports as one line
// with exit code 217; never a crash, a hang or, under the sanitizers, a corruption. Allocations made
// inside the codec library are the library's business and are never failed here. (Memory that the
// program takes with malloc is tried by the ulimit sweep of the benchmarks.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "runtime/errors.h"
#include "standin/standin_codec.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/harness.h"
#include "support/processor_counts.h"

// The thread sanitizer's runtime defines operator new itself; that build runs the sweep as a skip.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LZLIFT_NO_NEW_REPLACEMENT 1
#endif
#endif

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_fail_at{0};  // 0: count only
thread_local int t_in_library = 0;

bool allocation_fails() {
  if (!g_armed.load(std::memory_order_relaxed) || t_in_library > 0) return false;
  const int64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == g_fail_at.load(std::memory_order_relaxed);
}

[[maybe_unused]] void* allocate(size_t size, bool nothrow) {
  if (allocation_fails()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

#if !defined(LZLIFT_NO_NEW_REPLACEMENT)
void* operator new(size_t size) { return allocate(size, false); }
void* operator new[](size_t size) { return allocate(size, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

int32_t library_compress(int32_t codec, const void* src, int32_t len, void* dst, int32_t level,
                         const TOodleLZ_CompressOptions* options, const void*, int32_t) {
  t_in_library++;
  standin::CompressOptions copy;
  std::memcpy(&copy, options, sizeof copy);
  const int32_t r = standin::compress(codec, src, len, dst, level, &copy);
  t_in_library--;
  return r;
}

int32_t library_decompress(const void* comp, int32_t comp_size, void* raw, int32_t raw_len, int32_t, int32_t,
                           int32_t, void*, int32_t, void*, void*, void*, int32_t, int32_t) {
  t_in_library++;
  const int32_t r = standin::decompress(comp, comp_size, raw, raw_len);
  t_in_library--;
  return r;
}

std::string stream_rich() {
  return stream_rich_input({.Count = 5,
                            .FirstSize = 3000,
                            .SizeStep = 2500,
                            .GapBase = 20,
                            .GapByte = 'q',
                            .Seed = 40,
                            .MixedKinds = true,
                            .OtherEvery = 4,
                            .Tail = "tail"});
}

// Runs ARun with the n-th allocation failing; returns "" when it succeeded, else the failure's text.
// Any failure that is not about memory fails the test.
template <class TRun>
std::string run_failing_at(int64_t n, TRun ARun) {
  g_count = 0;
  g_fail_at = n;
  g_armed = true;
  std::string failure;
  try {
    ARun();
  } catch (const std::bad_alloc&) {
    failure = Msg::OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "(empty)";
  }
  g_armed = false;
  return failure;
}

class AllocationSweep : public ::testing::Test {
 protected:
  void SetUp() override { OodleDLL::Bind(library_compress, library_decompress); }
  void TearDown() override { unbind_codec(); }
};

TEST_F(AllocationSweep, EveryFailedAllocationGivesTheExactResultOrOutOfMemory) {
#if defined(LZLIFT_NO_NEW_REPLACEMENT)
  GTEST_SKIP() << "this build's sanitizer owns operator new; the sweep runs in the other builds";
#endif
  const std::string input = stream_rich();
  for (int32_t processors : lzlift_test::PROCESSOR_COUNTS) {
    const std::string container = encode_bytes(input, processors);
    // Kept streams go out decoded, larger than they came: a container of raw blocks only is not.
    ASSERT_GT(container.size(), input.size() + 1000) << "the input must hold streams that are kept";
    const struct {
      const char* mode;
      std::string expected;
      std::function<std::string()> run;
    } modes[] = {
        {"encode", container, [&] { return encode_bytes(input, processors); }},
        {"decode", input,
         [&] {
           TMemoryStream in;
           load_stream(in, container);
           TMemoryStream out;
           Decode(in, out, processors);
           return stream_bytes(out);
         }},
    };
    for (const auto& m : modes) {
      // The allocations of one clean run.
      g_count = 0;
      g_fail_at = 0;
      g_armed = true;
      EXPECT_EQ(m.run(), m.expected) << m.mode;
      g_armed = false;
      const int64_t total = g_count.load();
      ASSERT_GT(total, 0) << m.mode;
      int failed = 0;
      // With several workers the allocations of a run come in changing orders; a few beyond the
      // count of the clean run cover runs that allocate more.
      for (int64_t n = 1; n <= total + 8; n++) {
        std::string out;
        const std::string failure = run_failing_at(n, [&] { out = m.run(); });
        if (failure.empty()) {
          EXPECT_TRUE(out == m.expected) << m.mode << ", " << processors << " processors: allocation " << n
                                         << " failed unseen and changed the result";
        } else {
          failed++;
          EXPECT_EQ(failure.rfind(Msg::OUT_OF_MEMORY, 0), 0u)
              << m.mode << ", " << processors << " processors, allocation " << n << ": " << failure;
        }
      }
      EXPECT_GT(failed, 0) << m.mode << ": the sweep must reach the run's allocations";
    }
  }
}

}  // namespace
