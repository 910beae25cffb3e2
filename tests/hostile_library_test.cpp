// hostile_library_test.cpp - libraries that change the bytes they are handed to read, abort, or end
// the process with exit(): each ends the run with 217 and one line, never with exit 0 and a wrong or
// missing output, and never by a signal. Real processes, on copies of the program beside the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/codec_fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// Before these were caught: a library that wrote into the compressed bytes it decoded made e exit 0
// with a container that did not restore the input (its checks were taken after the write); one that
// wrote into the decoded bytes it compressed made e exit 0 with containers that d refused; abort()
// ended e and d by SIGABRT with no line (in its constructor, --version too); exit(0) in the library ended e,
// d and --version with exit 0 and nothing written.
TEST(HostileLibrary, EveryWayToSpoilOrEndTheRunEndsItWith217AndOneLine) {
  const std::string root = make_scratch_dir("hostile");
  std::string first;
  const std::string input =
      stream_rich_input({.Count = 32, .FirstSize = 20000, .SizeStep = 1000, .Tail = "end"}, &first);
  const ProcessResult good = run_process({program_beside("standin", root), "e"}, {.input = input});
  ASSERT_EQ(good.exit_code, 0) << good.err;
  ASSERT_NE(good.out.find(first), std::string::npos) << "the container must hold streams to rebuild";

  const std::string wrote = "lzlift: The codec library wrote into the bytes it was given to read\n";
  const std::string ended = "lzlift: the codec library ended the process\n";
  struct Case {
    const char* variant;
    const char* mode;  // "e", "d" or "-V"
    std::string line;
  };
  const std::vector<Case> cases = {
      {"writesource", "e", wrote},
      {"writecompresssource", "e", wrote},
      {"writecompresssource", "d", wrote},
      {"abortcompress", "e", "lzlift: The codec library aborted while compressing\n"},
      {"abortcompress", "d", "lzlift: The codec library aborted while compressing\n"},
      {"abortdecompress", "e", "lzlift: The codec library aborted while decoding\n"},
      {"exitload", "e", ended},
      {"exitload", "d", ended},
      {"exitload", "-V", ended},
      {"exitcompress", "e", ended},
      {"exitcompress", "d", ended},
      {"exitdecompress", "e", ended},
      {"abortload", "e", "lzlift: The codec library aborted while it was loaded\n"},
      {"abortload", "d", "lzlift: The codec library aborted while it was loaded\n"},
      {"abortload", "-V", "lzlift: The codec library aborted while it was loaded\n"},
  };
  std::map<std::string, std::string> programs;
  for (const Case& c : cases) {
    if (!programs.contains(c.variant)) programs[c.variant] = program_beside(c.variant, root);
    const std::string& program = programs[c.variant];
    const std::string mode = c.mode;
    const std::string& fed = mode == "d" ? good.out : input;
    // What a sound run writes: what was written before the end must be the start of it.
    const std::string& right = mode == "d" ? input : good.out;
    // exit() from several threads at once once let one of them end the process with status 0 while
    // another reported (1 run in 10 of d on 15 processors): those cases run again on every processor.
    const bool exits = std::string(c.variant).rfind("exit", 0) == 0;
    for (int processors : {1, 4, 0}) {
      for (int run = 0; run < (exits && processors == 0 ? 40 : 1); run++) {
        SCOPED_TRACE(std::string(c.variant) + " " + mode + " on " + std::to_string(processors) +
                     " processors (0: all), run " + std::to_string(run));
        const ProcessResult r = run_process({program, mode}, {.input = fed, .processors = processors});
        EXPECT_EQ(r.signal_number, 0);
        EXPECT_EQ(r.exit_code, 217);
        EXPECT_EQ(r.err, c.line);
        if (mode == "-V") {
          EXPECT_EQ(r.out, "");
        } else {
          EXPECT_LT(r.out.size(), right.size());
          EXPECT_TRUE(right.compare(0, r.out.size(), r.out) == 0) << "what was written is a prefix";
        }
      }
    }
  }
  fs::remove_all(root);
}

}  // namespace
