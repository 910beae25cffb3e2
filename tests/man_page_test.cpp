// man_page_test.cpp - the figures of the manual page are the program's own: its cost bounds from the
// limits encode runs with (trial decodes, the scanner's walks, compress tries), its window, its fixed
// memory needs, its exit codes and its options from what the program does. The page once gave an old
// cost bound (4,096 bytes per byte plus 1 GiB) and said that a container has no checksum, long after
// both had changed; later it gave the bound on a stream's decoded length as "above 64 MiB and more
// than 4,096 times its compressed length" where encode gives up only past 4,096 times plus 64 MiB, and
// the check as the CRC-32 of a block's bytes alone where it runs from the first input byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "encoder/encode.h"
#include "runtime/memory_budget.h"
#include "support/process.h"
#include "tasks/work_queue.h"

namespace {

std::string read_file(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page as a reader sees its words: lines joined by spaces, groff's escaped minus signs plain.
std::string page_text() {
  std::string page = read_file(std::string(LZLIFT_SOURCE_DIR) + "/doc/lzlift.1");
  std::string text;
  for (size_t at = 0; at < page.size(); at++) {
    if (page.compare(at, 2, "\\-") == 0) {
      text += '-';
      at++;
    } else {
      text += page[at] == '\n' ? ' ' : page[at];
    }
  }
  return text;
}

// 4096 as "4,096".
std::string grouped(int64_t AValue) {
  std::string digits = std::to_string(AValue);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// A whole number of MiB or GiB, as the page writes sizes: "512 MiB", "1 GiB".
std::string size_text(int64_t ABytes) {
  if (ABytes % (int64_t{1} << 30) == 0) return grouped(ABytes >> 30) + " GiB";
  EXPECT_EQ(ABytes % (int64_t{1} << 20), 0) << ABytes << " bytes is no whole number of MiB";
  return grouped(ABytes >> 20) + " MiB";
}

TEST(ManPage, FiguresAreTheProgramsOwn) {
  const std::string page = page_text();
  ASSERT_FALSE(page.empty()) << "doc/lzlift.1 not found";
  const TEncodeLimits limits;
  const std::vector<std::string> figures = {
      // The cost bounds, the decisions' half and the whole of a window's trial decodes.
      "more than " + grouped(limits.BoundPerByte) + " times its compressed length plus " +
          size_text(limits.BoundAllowance),
      grouped(limits.WorkPerWindowByte / 2) + " bytes per byte of the window plus " +
          size_text(limits.WorkAllowance / 2),
      grouped(limits.WorkPerWindowByte) + " bytes per byte of the window plus " +
          size_text(limits.WorkAllowance),
      // The scanner's walks and the compress tries, counted in units, not bytes: "64 Mi".
      grouped(limits.WalkPerByte) + " per byte of the piece plus " + grouped(limits.WalkAllowance >> 20) +
          " Mi",
      grouped(limits.VerifyPerByte) + " level-8 equivalents per byte a stream takes in the input",
      "an allowance of " + grouped(limits.VerifyAllowance >> 20) + " Mi per window",
      "windows of " + size_text(CHUNKSIZE),
      // The fixed needs beside the budget.
      size_text(TWorkQueue::STACK_SIZE) + " of stack per worker thread and " + size_text(PROCESS_BASE_BYTES) +
          " for the rest of the process",
      // The check after each block: a running CRC-32, not one of the block alone.
      "the CRC-32 of the input from its first byte through the last byte that block stands for",
      // The default budget, on a machine with memory enough for it.
      "a budget of 4 GiB, or, when the process may use less than 8 GiB",
  };
  for (const std::string& figure : figures)
    EXPECT_NE(page.find(figure), std::string::npos) << "the page lacks '" << figure << "'";
  EXPECT_LE(DefaultMemoryBudget(0), int64_t{4} << 30);
  for (const char* stale : {"no checksum", "exits with 0: it reads nothing", "prints nothing about it"})
    EXPECT_EQ(page.find(stale), std::string::npos) << "the page still says '" << stale << "'";
}

// Every option and exit code that the program's usage names is on the page, and the page's exit
// codes are the ones the program gives.
TEST(ManPage, NamesWhatTheUsageNames) {
  const std::string page = page_text();
  const ProcessResult help = run_process({program_path("lzlift"), "--help"});
  ASSERT_EQ(help.exit_code, 0);
  for (const char* item : {"-h", "--help", "-V", "--version", "../lib/lzlift/", "oo2core_"}) {
    EXPECT_NE(help.out.find(item), std::string::npos) << item;
    EXPECT_NE(page.find(item), std::string::npos) << "the page lacks " << item;
  }
  for (const char* code : {".B 0 ", ".B 2 ", ".B 217 "})
    EXPECT_NE(page.find(code), std::string::npos) << code;
  EXPECT_EQ(run_process({program_path("lzlift"), "x"}).exit_code, 2);
  EXPECT_EQ(run_process({program_path("lzlift"), "d"}).exit_code, 217);
}

}  // namespace
