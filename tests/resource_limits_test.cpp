// resource_limits_test.cpp - the program under limits that the system sets on the process: a limit
// on the file size is a write error, never a signal. Real processes, started by the shell with the
// limit set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/codec_fixture.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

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
  return run_process({"/bin/sh", "-c", "ulimit " + ALimit + " && exec \"$0\" \"$1\" < \"$2\" > \"$3\"", AProgram,
                      AMode, AIn.string(), AOut.string()});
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

}  // namespace
