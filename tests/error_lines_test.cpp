// error_lines_test.cpp - every failure a user can meet, end to end: the built program on real pipes,
// its whole line on standard error, its exit code, and what it wrote to standard output before it
// stopped (nothing, or a prefix of the right output). Every row runs under Windows too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/codec_fixture.h"
#include "support/encode_fixture.h"
#include "support/harness.h"
#include "support/process.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;
using namespace container_parts;

using lzlift_test::text;

// Which program runs: the build's own, beside the stand-in, or a copy of it in a folder of its own
// with one of the test libraries, or with none.
enum class Program { Built, NoLibrary, Model, FaultCompress };

// In a row's line, where the system's message for an error goes ("No space left on device"). The
// Windows build words its messages in its own way: there any text stands for it.
const std::string SYSTEM_MESSAGE = "\x01";

struct Row {
  const char* name;
  const char* mode;
  Program program;
  std::string input;
  ProcessOptions options;  // the input is taken from `input`
  int exit_code;
  std::string err;  // SYSTEM_MESSAGE stands for the message of `error`
  int error = 0;
  // Standard output must begin with `out_at_least` and be a prefix of `out_at_most`. They differ only
  // where how far the writer got before the run stopped depends on timing.
  std::string out_at_least;
  std::string out_at_most;
};

std::string program_in(Program AProgram, const fs::path& root) {
  if (AProgram == Program::Built) return program_path("lzlift");
  const char* variant = AProgram == Program::NoLibrary ? "none"
                        : AProgram == Program::Model   ? "model"
                                                       : "faultcompress";
  const fs::path dir = root / variant;
  fs::create_directories(dir);
  fs::copy_file(program_path("lzlift"), dir / program_file_name("lzlift"));
  if (AProgram != Program::NoLibrary) fs::copy_file(testlib_path(variant), dir / library_file_name(7));
  return (dir / program_file_name("lzlift")).string();
}

// Whether ALine is AExpected with the system's message for AError in place of SYSTEM_MESSAGE.
testing::AssertionResult IsLine(const std::string& ALine, const std::string& AExpected, int AError) {
  const size_t at = AExpected.find(SYSTEM_MESSAGE);
  if (at == std::string::npos) {
    if (ALine == AExpected) return testing::AssertionSuccess();
  } else if (!testing_windows_build()) {
    std::string expected = AExpected;
    expected.replace(at, SYSTEM_MESSAGE.size(), std::strerror(AError));
    if (ALine == expected) return testing::AssertionSuccess();
  } else {
    const std::string head = AExpected.substr(0, at), tail = AExpected.substr(at + SYSTEM_MESSAGE.size());
    if (ALine.size() > head.size() + tail.size() && ALine.rfind(head, 0) == 0 &&
        ALine.compare(ALine.size() - tail.size(), tail.size(), tail) == 0 &&
        ALine.find('\n', head.size()) == ALine.size() - tail.size() + tail.find('\n'))
      return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the line is '" << ALine << "', expected '" << AExpected << "'";
}

TEST(ErrorLines, EachFailurePrintsItsLineExitsWith217AndKeepsWhatWasWritten) {
  bind_standin();
  const fs::path root = make_scratch_dir("error-lines");

  const std::string random = [] {
    const std::vector<uint8_t> v = lzlift_test::make_data(lzlift_test::DataKind::random, 3 << 20, 5);
    return std::string(v.begin(), v.end());
  }();
  const std::string random_container = raw_block(random) + end();

  // A raw block, then a group of one replaced stream between two gaps.
  const std::string decoded = text(5000, 1);
  const std::string stream = make_stream(decoded);
  const std::string group = one_stream_group(decoded, "GAP", "ab");
  const std::string container = raw_block("RAW!") + group + end();
  const std::string restored = "RAW!GAP" + stream + "ab";
  ASSERT_EQ(decode_bytes(container, 2).out, restored);
  const size_t group_header = 4 + 5 + 8;  // count, one option and size, total

  // Input with a stream for encode to verify, which compresses.
  const std::string with_stream = std::string(300, 'q') + stream + std::string(300, 'r');
  const std::string with_stream_encoded = encode_bytes(with_stream, 2);
  ASSERT_NE(with_stream_encoded.find(decoded), std::string::npos) << "encode must replace the stream";

  // The group headers that decode refuses before it reads any data.
  const std::string one_option = std::string("\x08", 1);
  auto malformed = [&](std::vector<int32_t> sizes, int64_t total, std::string options = "") {
    std::string s = raw_block("RAW!") + le32(static_cast<int32_t>(sizes.size()));
    for (size_t i = 0; i < sizes.size(); i++)
      s += (i < options.size() ? options.substr(i, 1) : one_option) + le32(sizes[i]);
    return s + le64(total) + std::string(64, 'd');
  };

  const std::string dir = make_scratch_dir("error-lines-stdin");
  const std::string write_error = "lzlift: Stream write error: " + SYSTEM_MESSAGE + "\n";
  const std::string read_error = "lzlift: Stream read error: " + SYSTEM_MESSAGE + "\n";
  const auto truncated = [](const std::string& AWhere) {
    return "lzlift: Truncated container: the input ends " + AWhere + "\n";
  };
  const auto foreign = [](const std::string& AWhere, const std::string& AFormat) {
    return "lzlift: " + AWhere + " is " + AFormat + " data, not a container: decompress it first\n";
  };
  // The first bytes of each format, then bytes that read as nothing whole.
  const std::string tail(40, 'x');
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"xz", std::string("\xFD"
                         "7zXZ\0\0\x04",
                         8)},
      {"zstd", std::string("\x28\xB5\x2F\xFD\x24\x00", 6)},
      {"gzip", std::string("\x1F\x8B\x08\x00", 4)},
      {"bzip2", "BZh91AY&SY"},
      {"lz4", std::string("\x04\x22\x4D\x18\x64", 5)},
      {"7z", std::string("7z\xBC\xAF\x27\x1C", 6)},
  };
  // Two of encode's containers joined, the second cut inside its stream group's decoded bytes.
  const std::string joined = with_stream_encoded + with_stream_encoded.substr(0, 8 + group_header + 100);
  const std::string fault = "lzlift: Fault inside the codec library while compressing\n";
  const ProcessOptions closed = {.stdout_mode = StdoutMode::Closed};

  std::vector<Row> rows = {
      {"closed stdout", "e", Program::Built, random, closed, 217, write_error, EBADF, "", ""},
      {"closed stdout", "d", Program::Built, random_container, closed, 217, write_error, EBADF, "", ""},
      // A reader that goes away ends the run by SIGPIPE, with no line: cli_test.cpp has that case.
      {"a full disk",
       "e",
       Program::Built,
       random,
       {.stdout_path = "/dev/full"},
       217,
       write_error,
       ENOSPC,
       "",
       ""},
      {"a full disk",
       "d",
       Program::Built,
       random_container,
       {.stdout_path = "/dev/full"},
       217,
       write_error,
       ENOSPC,
       "",
       ""},
      {"cut inside a block header",
       "d",
       Program::Built,
       raw_block("RAW!") + le32(1).substr(0, 2),
       {},
       217,
       truncated("after block 1 (raw block), before the end marker"),
       0,
       "RAW!",
       "RAW!"},
      {"cut after the open record",
       "d",
       Program::Built,
       with_stream_encoded.substr(0, 10),
       {},
       217,
       truncated("before the first block"),
       0,
       "",
       ""},
      {"cut before the end marker",
       "d",
       Program::Built,
       raw_block("RAW!"),
       {},
       217,
       truncated("after block 1 (raw block), before the end marker"),
       0,
       "RAW!",
       "RAW!"},
      {"cut inside a raw block",
       "d",
       Program::Built,
       raw_block("RAW!").substr(0, 10),
       {},
       217,
       truncated("inside block 1 (raw block)"),
       0,
       "",
       "RA"},
      {"cut inside a group's data",
       "d",
       Program::Built,
       raw_block("RAW!") + group.substr(0, group_header + decoded.size() / 2),
       {},
       217,
       truncated("inside block 2 (stream group 1)"),
       0,
       "RAW!",
       "RAW!"},
      {"cut inside a group's headers",
       "d",
       Program::Built,
       raw_block("RAW!") + group.substr(0, 7),
       {},
       217,
       truncated("inside block 2 (stream group 1)"),
       0,
       "RAW!",
       "RAW!"},
      // The rebuilt stream may or may not be out when the cut in the gap after it is found.
      {"cut inside a gap",
       "d",
       Program::Built,
       raw_block("RAW!") + group.substr(0, group.size() - 1),
       {},
       217,
       truncated("inside block 2 (stream group 1)"),
       0,
       "RAW!",
       "RAW!GAP" + stream + "a"},
      {"the second of joined containers cut short",
       "d",
       Program::Built,
       joined,
       {},
       217,
       truncated("inside block 2 (stream group 2)"),
       0,
       with_stream,
       with_stream},
      {"an empty input",
       "d",
       Program::Built,
       "",
       {},
       217,
       "lzlift: The input is empty: not a container\n",
       0,
       "",
       ""},
      {"an input of three bytes",
       "d",
       Program::Built,
       "abc",
       {},
       217,
       "lzlift: The input is not a container: it is only 3 bytes long\n",
       0,
       "",
       ""},
      {"a negative first count",
       "d",
       Program::Built,
       le32(-2) + raw_block("RAW!") + end(),
       {},
       217,
       "lzlift: The input is not a container: its first count is -2, where a container begins with 0, a "
       "stream "
       "count or the end marker -1\n",
       0,
       "",
       ""},
      {"bytes after the end marker",
       "d",
       Program::Built,
       container + "junk",
       {},
       217,
       "lzlift: What follows the end marker of container 1 is not a container: it begins with 6A 75 6E 6B, "
       "not "
       "with a container's open check record\n",
       0,
       restored,
       restored},
      {"a few bytes after the end marker",
       "d",
       Program::Built,
       container + "j",
       {},
       217,
       "lzlift: What follows the end marker of container 1 is not a container: it begins with 6A, not with a "
       "container's open check record\n",
       0,
       restored,
       restored},
      {"a zstd frame after an empty container",
       "d",
       Program::Built,
       end() + end() + formats[1].second + tail,
       {},
       217,
       foreign("What follows the end marker of container 2", "zstd"),
       0,
       "",
       ""},
      {"a text file",
       "d",
       Program::Built,
       "root:x:0:0:root:/root:/bin/bash\n",
       {},
       217,
       "lzlift: The input is not a container: it begins with 72 6F 6F 74, and what follows is no stream "
       "group's "
       "headers\n",
       0,
       "",
       ""},
      {"a stream of size 0",
       "d",
       Program::Built,
       malformed({0}, 0),
       {},
       217,
       "lzlift: Malformed stream group 1: stream 0 of stream group 1 has a size of 0\n",
       0,
       "RAW!",
       "RAW!"},
      {"a negative size",
       "d",
       Program::Built,
       malformed({100, -5}, 95),
       {},
       217,
       "lzlift: Malformed stream group 1: stream 1 of stream group 1 has a size of -5\n",
       0,
       "RAW!",
       "RAW!"},
      {"sizes that sum to 2^31",
       "d",
       Program::Built,
       malformed({1 << 30, 1 << 30}, int64_t{1} << 31),
       {},
       217,
       "lzlift: Malformed stream group 1: its sizes add up to 2^31 bytes or more\n",
       0,
       "RAW!",
       "RAW!"},
      {"an option value of no codec and level",
       "d",
       Program::Built,
       malformed({10, 20}, 30, "\x08\x1A"),
       {},
       217,
       "lzlift: Unknown option value 26 of stream 1 of stream group 1: no codec and level of this "
       "program's\n",
       0,
       "RAW!",
       "RAW!"},
      {"a total that is not the sum",
       "d",
       Program::Built,
       malformed({10, 20}, 31),
       {},
       217,
       "lzlift: Malformed stream group 1: its total of 31 bytes is not the sum of its sizes, 30\n",
       0,
       "RAW!",
       "RAW!"},
      {"a replaced stream without a library",
       "d",
       Program::NoLibrary,
       container,
       {},
       217,
       "lzlift: Cannot rebuild stream 0 of stream group 1: the codec library is not loaded\n",
       0,
       "RAW!",
       "RAW!"},
      // The model library's compress returns 0 for a stream of one byte.
      {"a rebuild that fails",
       "d",
       Program::Model,
       raw_block("RAW!") + one_stream_group("Z", "GAP", "ab") + end(),
       {},
       217,
       "lzlift: Cannot rebuild stream 0 of stream group 1: the codec library returned 0\n",
       0,
       "RAW!GAP",
       "RAW!GAP"},
      // A fault ends the run at once: what was still in the write-behind buffer is lost.
      {"a fault in compress",
       "e",
       Program::FaultCompress,
       with_stream,
       {},
       217,
       fault,
       0,
       "",
       with_stream_encoded},
      {"a fault in compress", "d", Program::FaultCompress, container, {}, 217, fault, 0, "", restored},
      {"standard input that is a directory",
       "e",
       Program::Built,
       "",
       {.stdin_path = dir},
       217,
       read_error,
       EISDIR,
       "",
       ""},
      {"standard input that is a directory",
       "d",
       Program::Built,
       "",
       {.stdin_path = dir},
       217,
       read_error,
       EISDIR,
       "",
       ""},
  };
  // Usage errors: exit code 2, the line and the usage, nothing read or written.
  const std::string usage = run_process({program_path("lzlift"), "--help"}).out;
  ASSERT_EQ(usage.rfind("usage: lzlift ", 0), 0u);
  rows.push_back({"a mode in capitals",
                  "E",
                  Program::Built,
                  random,
                  {},
                  2,
                  "lzlift: unknown argument 'E' (the modes are lower case: e and d)\n" + usage,
                  0,
                  "",
                  ""});
  rows.push_back(
      {"a dash", "-", Program::Built, random, {}, 2, "lzlift: unknown argument '-'\n" + usage, 0, "", ""});
  // Compressed data fed to decode as it is, and after a container.
  for (const auto& [format, magic] : formats) {
    rows.push_back({"compressed data",
                    "d",
                    Program::Built,
                    magic + tail,
                    {},
                    217,
                    foreign("The input", format),
                    0,
                    "",
                    ""});
    rows.push_back({"compressed data after a container",
                    "d",
                    Program::Built,
                    container + magic + tail,
                    {},
                    217,
                    foreign("What follows the end marker of container 1", format),
                    0,
                    restored,
                    restored});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << ", " << row.mode << ", " << row.input.substr(0, 4));
    ProcessOptions options = row.options;
    options.input = row.input;
    const ProcessResult r = run_process({program_in(row.program, root), row.mode}, options);
    EXPECT_EQ(r.signal_number, 0);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_TRUE(IsLine(r.err, row.err, row.error));
    EXPECT_GE(r.out.size(), row.out_at_least.size());
    EXPECT_TRUE(r.out.compare(0, row.out_at_least.size(), row.out_at_least) == 0)
        << "standard output does not begin with the " << row.out_at_least.size() << " bytes written before";
    EXPECT_TRUE(row.out_at_most.compare(0, r.out.size(), r.out) == 0 &&
                r.out.size() <= row.out_at_most.size())
        << "standard output (" << r.out.size() << " bytes) is not a prefix of the right output";
    fs::remove_all(root);
    fs::create_directories(root);
  }
  fs::remove_all(root);
  fs::remove_all(dir);
  unbind_codec();
}

}  // namespace
