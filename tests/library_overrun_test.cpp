// library_overrun_test.cpp - a library that writes past the end of the buffer it is given: the slack
// after every buffer absorbs it, the guard in the slack catches it, and the run ends with 217 and one
// line, never by a corrupted heap. Real processes, on copies of the program beside the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/codec_fixture.h"
#include "support/process.h"
#include "support/processor_counts.h"

namespace {

namespace fs = std::filesystem;

// A library that wrote 64 bytes past its buffer ended e by SIGABRT ("malloc(): corrupted top size")
// and d likewise ("realloc(): invalid next size").
TEST(LibraryOverrun, AWritePastTheBufferEndsTheRunWith217AndOneLine) {
  const std::string root = make_scratch_dir("overrun");
  const std::string input = stream_rich_input({.Count = 6, .Tail = "end"});
  const std::string overrun = program_beside("overrun", root);
  const char* line = "lzlift: The codec library wrote past the end of the buffer it was given\n";
  // Encode: its size discovery decompresses.
  const ProcessResult encoded = run_process({overrun, "e"}, {.input = input});
  EXPECT_EQ(encoded.signal_number, 0);
  EXPECT_EQ(encoded.exit_code, 217);
  EXPECT_EQ(encoded.err, line);
  // Decode: its rebuild compresses.
  const ProcessResult good = run_process({program_beside("standin", root), "e"}, {.input = input});
  ASSERT_EQ(good.exit_code, 0);
  for (int processors : lzlift_test::PROCESSOR_COUNTS) {
    SCOPED_TRACE(processors);
    const ProcessResult decoded = run_process({overrun, "d"}, {.input = good.out, .processors = processors});
    EXPECT_EQ(decoded.signal_number, 0);
    EXPECT_EQ(decoded.exit_code, 217);
    EXPECT_EQ(decoded.err, line);
    EXPECT_TRUE(input.compare(0, decoded.out.size(), decoded.out) == 0) << "what was written is a prefix";
  }
  fs::remove_all(root);
}

}  // namespace
