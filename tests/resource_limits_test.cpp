// resource_limits_test.cpp - the program under limits that the system sets on the process: a limit
// on the file size is a write error, never a signal; under a limit on the address space a stream too
// large for the budget is given up and the run ends 0, and below the fixed needs the run fails at once
// with one line. Real processes, started by the shell with the limit set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/codec_fixture.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

// The sanitizers reserve far more address space than any limit that these tests set.
constexpr bool ADDRESS_SPACE_LIMITABLE = !UNDER_ADDRESS_SANITIZER && !UNDER_THREAD_SANITIZER;

std::string read_file(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// Runs "AProgram AMode < AIn > AOut" in a shell after "ulimit ALimit".
ProcessResult run_limited(const std::string& ALimit, const std::string& AProgram, const char* AMode,
                          const fs::path& AIn, const fs::path& AOut) {
  return run_process({"/bin/sh", "-c", "ulimit " + ALimit + " && exec \"$0\" \"$1\" < \"$2\" > \"$3\"",
                      AProgram, AMode, AIn.string(), AOut.string()});
}

// Under ulimit -f, e and d were ended by SIGXFSZ with no line; a full disk gave 217 and a line. Now
// the limit is a write error too, and what was written is a prefix of the whole output.
TEST(ResourceLimits, AFileSizeLimitIsAWriteError) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows build has no file-size limit to set";
  const fs::path root = make_scratch_dir("limits");
  bind_standin();
  const std::string input = stream_rich_input({.Count = 8}) + lzlift_test::text(1 << 20, 3);
  const std::string program = program_path("lzlift");
  const ProcessResult container = run_process({program, "e"}, {.input = input});
  ASSERT_EQ(container.exit_code, 0) << container.err;
  write_file(root / "input", input);
  write_file(root / "container", container.out);
  struct Case {
    const char* mode;
    const char* in;
    const std::string& whole;
  };
  for (const Case& c : {Case{"e", "input", container.out}, Case{"d", "container", input}}) {
    SCOPED_TRACE(c.mode);
    const ProcessResult r = run_limited("-f 256", program, c.mode, root / c.in, root / "out");
    EXPECT_EQ(r.signal_number, 0);
    EXPECT_EQ(r.exit_code, 217);
    EXPECT_EQ(r.err.rfind("lzlift: Stream write error", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string out = read_file(root / "out");
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), c.whole.size());
    EXPECT_TRUE(c.whole.compare(0, out.size(), out) == 0) << "what was written is a prefix";
  }
  unbind_codec();
  fs::remove_all(root);
}

// A 6 KB input holding one stream of 64 MiB of zeros. The budget was half the limit, with no room
// for encode's 192 MiB of fixed buffers: under 384 and 448 MiB the run failed with "Out of memory
// while taking a work buffer" where the stream should have been given up. Now it is given up on any
// limit from 256 MiB, on one processor and on all, and decode under the same limit gives the input
// back; below the fixed needs encode fails at once, with one line.
TEST(ResourceLimits, UnderAnAddressSpaceLimitAStreamTooLargeIsGivenUp) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows build has no address-space limit to set";
  if (!ADDRESS_SPACE_LIMITABLE) GTEST_SKIP() << "the sanitizers need more address space than the limits";
  const fs::path root = make_scratch_dir("limits");
  bind_standin();
  const std::string input = "head" + make_stream(std::string(64 << 20, '\0')) + "tail";
  unbind_codec();
  ASSERT_LT(input.size(), 1u << 16);
  write_file(root / "input", input);
  const std::string program = program_path("lzlift");
  for (int mib : {256, 384, 448, 640}) {
    for (int processors : {1, 0}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB, " + (processors == 1 ? "one processor" : "all processors"));
      const std::string limit = "-v " + std::to_string(mib * 1024);
      const std::string pin = processors == 1 ? "taskset -c 0 " : "";
      ProcessResult e =
          run_process({"/bin/sh", "-c", "ulimit " + limit + " && exec " + pin + "\"$0\" e < \"$1\" > \"$2\"",
                       program, (root / "input").string(), (root / "container").string()});
      EXPECT_EQ(e.exit_code, 0) << e.err;
      EXPECT_EQ(e.err, "");
      const ProcessResult d = run_limited(limit, program, "d", root / "container", root / "out");
      EXPECT_EQ(d.exit_code, 0) << d.err;
      EXPECT_TRUE(read_file(root / "out") == input);
    }
  }
  const ProcessResult below =
      run_limited("-v " + std::to_string(200 * 1024), program, "e", root / "input", root / "c");
  EXPECT_EQ(below.exit_code, 217);
  EXPECT_EQ(below.err.rfind("lzlift: Out of memory", 0), 0u) << below.err;
  EXPECT_EQ(std::count(below.err.begin(), below.err.end(), '\n'), 1) << below.err;
  fs::remove_all(root);
}

// A library that runs out of memory itself made decode say only "the codec library failed". Now a
// probe right after the failed call tells that the process is short of memory.
TEST(ResourceLimits, ALibraryShortOfMemorySaysSo) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows build has no address-space limit to set";
  if (!ADDRESS_SPACE_LIMITABLE) GTEST_SKIP() << "the sanitizers need more address space than the limits";
  const fs::path root = make_scratch_dir("limits");
  const std::string input = stream_rich_input({.Count = 3});
  const ProcessResult container = run_process({program_path("lzlift"), "e"}, {.input = input});
  ASSERT_EQ(container.exit_code, 0) << container.err;
  write_file(root / "container", container.out);
  const std::string hoarding = program_beside("hoard", root.string());
  const ProcessResult d =
      run_limited("-v " + std::to_string(1024 * 1024), hoarding, "d", root / "container", root / "out");
  EXPECT_EQ(d.exit_code, 217);
  EXPECT_EQ(
      d.err,
      "lzlift: Cannot rebuild stream 0 of stream group 1: the codec library failed (the process is short of "
      "memory)\n");
  // Without the shortage the same failure says only that the library failed.
  const ProcessResult plain = run_process({hoarding, "d"}, {.input = container.out, .processors = 1});
  EXPECT_EQ(plain.exit_code, 217);
  EXPECT_EQ(plain.err, "lzlift: Cannot rebuild stream 0 of stream group 1: the codec library returned 0\n");
  fs::remove_all(root);
}

}  // namespace
