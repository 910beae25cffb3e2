// parallel_recipe_test.cpp - the README's recipe for encoding on several processes or machines: GNU
// parallel cuts the input into pieces, encodes them side by side and joins the containers in order;
// one decode gives the input back. A stream that a cut runs through goes out unchanged, so at most one
// stream per cut is not kept. GNU parallel comes with scripts/install_deps.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "buffers/info.h"
#include "container/container_reader.h"
#include "support/process.h"

namespace {

// The streams kept in a container (joined containers too), counted by the program's own reader.
int64_t kept_streams(const std::string& AContainer) {
  TMemoryStream input;
  input.WriteBuffer(AContainer.data(), static_cast<int32_t>(AContainer.size()));
  input.SetPosition(0);
  TContainerReader reader(input);
  int64_t streams = 0;
  for (TItem item = reader.Next(); item.Kind != TItemKind::End; item = reader.Next()) {
    if (item.Kind == TItemKind::StreamGroup) {
      // The headers are checked; the next item passes over the body.
      TInfo info(DECINFCOUNT);
      reader.ReadGroupHeaders(item.Count, info);
      streams += item.Count;
    }
  }
  return streams;
}

TEST(ParallelRecipe, PiecesEncodedSideBySideJoinToTheInput) {
  if (testing_windows_build()) GTEST_SKIP() << "GNU parallel runs the Linux build";
  const std::string parallel = "/usr/bin/parallel";
  ASSERT_TRUE(std::filesystem::exists(parallel)) << "GNU parallel is needed: bash scripts/install_deps.sh";
  const std::string dir = make_scratch_dir("parallel");
  const ProcessResult sample =
      run_process({program_path("lzlift-mksample"), "--seed", "7", "--size", "8000000", "--archive"});
  ASSERT_EQ(sample.exit_code, 0) << sample.err;
  std::ofstream(dir + "/sample", std::ios::binary).write(sample.out.data(), static_cast<std::streamsize>(sample.out.size()));
  const ProcessResult whole = run_process({program_path("lzlift"), "e"}, {.input = sample.out});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const int64_t kept_whole = kept_streams(whole.out);
  ASSERT_GT(kept_whole, 50);
  // Four pieces of 2,000,000 bytes, in order (-k), cut at any byte (--recend '').
  const std::string command = parallel + " --pipe --block 2000000 --recend '' -k -j 4 " + program_path("lzlift") +
                              " e <" + dir + "/sample";
  const ProcessResult pieces = run_process({"/bin/sh", "-c", command});
  ASSERT_EQ(pieces.exit_code, 0) << pieces.err;
  EXPECT_EQ(pieces.err, "");
  const int64_t kept_pieces = kept_streams(pieces.out);
  EXPECT_LE(kept_pieces, kept_whole);
  EXPECT_GE(kept_pieces, kept_whole - 3) << "more than one stream lost per cut";
  const ProcessResult decoded = run_process({program_path("lzlift"), "d"}, {.input = pieces.out});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(decoded.out == sample.out) << "the joined containers do not decode to the input";
  std::filesystem::remove_all(dir);
}

}  // namespace
