// cli_test.cpp - the program run as a user runs it: the argument table, exit codes, closed pipes, the
// raw container path end to end, and the progress line on a terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_fixture.h"
#include "support/container_oracle.h"
#include "support/process.h"

namespace {

std::string lzlift() { return program_path("lzlift"); }

// The full path of PROGRAM found on the PATH, as a shell finds it; empty when it is not there.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return {};
}

// script(1), which gives a command a pseudo-terminal; empty when it is not on the PATH.
std::string script_program() { return find_on_path("script"); }
#define SKIP_WITHOUT_SCRIPT()                                                           \
  if (testing_windows_build()) GTEST_SKIP() << "the pseudo-terminal is a POSIX device"; \
  if (script_program().empty()) GTEST_SKIP() << "script(1) from util-linux is not on the PATH"

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Every argument list but a mode, as a table: the exit code, standard output, and standard error as a
// first line followed by the usage or not. -h and --help, -V and --version exit with 0; no argument
// prints the usage on standard error and exits with 2 (it exited with 0, so that `lzlift < game.pak >
// out` left an empty file and reported success); anything else (also "E", "-", "--", and a surplus
// argument after a mode) is a usage error: 2, one line naming the argument, then the usage, on
// standard error, and nothing on standard output. The companion tools follow the same conventions.
TEST(Cli, ArgumentsOtherThanAModeReadNothing) {
  enum class Out { Empty, Usage, Version };
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    Out out;
    std::string err_line;  // the first line on standard error, without its line end; "" for none
    bool err_usage;        // the usage follows on standard error
  };
  const auto wrong = [](const std::string& program, std::vector<std::string> args, const std::string& line) {
    return Case{program, std::move(args), 2, Out::Empty, program + ": " + line, true};
  };
  const std::vector<Case> cases = {
      {"lzlift", {}, 2, Out::Empty, "", true},
      {"lzlift", {"-h"}, 0, Out::Usage, "", false},
      {"lzlift", {"--help"}, 0, Out::Usage, "", false},
      {"lzlift", {"--version"}, 0, Out::Version, "", false},
      {"lzlift", {"-V"}, 0, Out::Version, "", false},
      wrong("lzlift", {"E"}, "unknown argument 'E' (the modes are lower case: e and d)"),
      wrong("lzlift", {"D"}, "unknown argument 'D' (the modes are lower case: e and d)"),
      wrong("lzlift", {"x"}, "unknown argument 'x'"),
      wrong("lzlift", {"-d"}, "unknown argument '-d'"),
      wrong("lzlift", {"-"}, "unknown argument '-'"),
      wrong("lzlift", {"--"}, "unknown argument '--'"),
      wrong("lzlift", {""}, "unknown argument ''"),
      wrong("lzlift", {"ed"}, "unknown argument 'ed'"),
      wrong("lzlift", {"-v"}, "unknown argument '-v'"),
      wrong("lzlift", {"--HELP"}, "unknown argument '--HELP'"),
      wrong("lzlift", {"e", "d"}, "surplus argument 'd' after 'e'"),
      wrong("lzlift", {"e", "e"}, "surplus argument 'e' after 'e'"),
      wrong("lzlift", {"e", "game.pak"}, "surplus argument 'game.pak' after 'e'"),
      wrong("lzlift", {"d", "-"}, "surplus argument '-' after 'd'"),
      wrong("lzlift", {"-h", "e"}, "surplus argument 'e' after '-h'"),
      wrong("lzlift", {"--version", "x"}, "surplus argument 'x' after '--version'"),
      wrong("lzlift", {"x", "e"}, "unknown argument 'x'"),
      {"lzlift-inspect", {"--version"}, 0, Out::Version, "", false},
      {"lzlift-inspect", {"-V"}, 0, Out::Version, "", false},
      wrong("lzlift-inspect", {"-V", "a"}, "surplus argument 'a' after '-V'"),
      {"lzlift-inspect", {"--help"}, 0, Out::Usage, "", false},
      {"lzlift-inspect", {"-h"}, 0, Out::Usage, "", false},
      wrong("lzlift-inspect", {}, "no file given"),
      wrong("lzlift-inspect", {"a", "b"}, "surplus argument 'b' after the file 'a'"),
      wrong("lzlift-inspect", {"--jsn", "a"}, "unknown option '--jsn'"),
      {"lzlift-mksample", {"--version"}, 0, Out::Version, "", false},
      {"lzlift-mksample", {"--help"}, 0, Out::Usage, "", false},
      {"lzlift-mksample", {"-h"}, 0, Out::Usage, "", false},
      wrong("lzlift-mksample", {}, "--seed is missing"),
      wrong("lzlift-mksample", {"--seed", "1", "--levels", "11"}, "--levels: 11 is not a level (-4..9)"),
      wrong("lzlift-mksample", {"--seed", "1", "--levels", "3,x"}, "--levels: x is not a level (-4..9)"),
      wrong("lzlift-mksample", {"--seed", "1", "--size", "1M"}, "--size: 1M is not a number of bytes"),
      wrong("lzlift-mksample", {"--seed", "x"}, "--seed: x is not a number"),
      wrong("lzlift-mksample", {"--seed", "1", "--plain", "noise"},
            "--plain: noise is not a kind (random, text, zeros or mixed)"),
      wrong("lzlift-mksample", {"--seed", "1", "--options", "other"},
            "--options: other is not fixed or foreign"),
      wrong("lzlift-mksample", {"--seed", "1", "--size"}, "--size needs a value"),
      wrong("lzlift-mksample", {"--seed", "1", "--bogus"}, "unknown argument '--bogus'"),
      wrong("lzlift-mksample", {"--seed", "1", "--one-stream"}, "--one-stream needs --plain"),
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {program_path(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown = c.program;
    for (const auto& a : c.args) shown += " '" + a + "'";
    SCOPED_TRACE(shown);
    const ProcessResult help = run_process({program_path(c.program), "--help"});
    ASSERT_EQ(help.exit_code, 0);
    const std::string& usage = help.out;
    ASSERT_EQ(usage.rfind("usage: " + c.program + " ", 0), 0u) << usage;
    ProcessResult r = run_process(argv, {.input = "some input that must stay unread"});
    EXPECT_EQ(r.signal_number, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.out == Out::Empty) {
      EXPECT_EQ(r.out, "");
    } else if (c.out == Out::Usage) {
      EXPECT_EQ(r.out, usage);
    }
    if (c.out == Out::Version) {
      const std::string head = c.program + " " + LZLIFT_VERSION + "\n";
      EXPECT_EQ(r.out.substr(0, head.size()), head);
      // Only lzlift itself names its library, on a second line.
      if (c.program != "lzlift") {
        EXPECT_EQ(r.out, head);
      }
    }
    const std::string err = (c.err_line.empty() ? "" : c.err_line + "\n") + (c.err_usage ? usage : "");
    EXPECT_EQ(r.err, err);
  }
  // A file that cannot be opened: the system's reason, and lzlift's exit code for a failed run, 217
  // (it once said only "cannot open", and then exited with 1).
  const ProcessResult missing = run_process({program_path("lzlift-inspect"), "/nonexistent/file"});
  EXPECT_EQ(missing.exit_code, 217);
  EXPECT_EQ(missing.out, "");
  if (!testing_windows_build()) {
    EXPECT_EQ(missing.err,
              std::string("lzlift-inspect: cannot open /nonexistent/file: ") + std::strerror(ENOENT) + "\n");
  } else {
    EXPECT_EQ(missing.err.rfind("lzlift-inspect: cannot open /nonexistent/file: ", 0), 0u) << missing.err;
  }
  // The usage tells both modes, the library lookup in both places, the exit codes and a pipe example.
  const std::string usage = run_process({lzlift(), "--help"}).out;
  for (const char* part :
       {"lzlift e <", "lzlift d <", "lzlift -V | --version", "oo2core_", "program's directory",
        "../lib/lzlift/", " 2 no or wrong arguments", "217", "| xz", "| lzlift d", "LZLIFT_THREADS=N"})
    EXPECT_NE(usage.find(part), std::string::npos) << part << " is missing from the usage:\n" << usage;
}

// Both modes refuse a terminal as standard output, as zstd and xz do, and d a terminal as standard
// input: one line, exit code 2, and not a byte of the input read (the shell's wc after lzlift counts
// it whole). Encode used to fill the terminal with the container's bytes, and d on a terminal waited
// for a container typed in, drawing its progress.
TEST(Cli, AModeRefusesATerminal) {
  SKIP_WITHOUT_SCRIPT();
  const std::string output_refused =
      "lzlift: refusing to write binary data to a terminal; send standard output to a file or a pipe\r\n";
  const std::string input_refused =
      "lzlift: refusing to read a container from a terminal; send it to standard input from a file or a "
      "pipe\r\n";
  struct Case {
    std::string command, expected;
  };
  const std::vector<Case> cases = {
      {"printf 12345 | { " + lzlift() + " e; echo \"exit $?\"; wc -c; }", output_refused + "exit 2\r\n5\r\n"},
      {"printf 12345 | { " + lzlift() + " d; echo \"exit $?\"; wc -c; }", output_refused + "exit 2\r\n5\r\n"},
      // Standard input the terminal, standard output a pipe.
      {lzlift() + " d | wc -c; echo \"exit ${PIPESTATUS[0]}\"", input_refused + "0\r\nexit 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ProcessResult r =
        run_process({script_program(), "-qec", "bash -c '" + c.command + "'", "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(Cli, EncodeOfEmptyInputIsTheEndMarker) {
  ProcessResult r = run_process({lzlift(), "e"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(4, '\xFF'));
  EXPECT_EQ(r.err, "");
}

TEST(Cli, DecodeOfEmptyInputFails) {
  ProcessResult r = run_process({lzlift(), "d"});
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lzlift: The input is empty: not a container\n");
}

// Standard output closed: a write error, 217 and its line. A pipe whose reader goes away (`lzlift e <
// big | head -c 100`): the run ends as cat does, killed by SIGPIPE, with nothing on standard error; it
// used to print "Stream write error: Broken pipe" and exit with 217.
TEST(Cli, ClosedStdoutEndsWith217AndAGoneReaderBySigpipe) {
  const std::string input = random_bytes(3 << 20, 7);
  for (const std::string mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    std::string feed =
        mode == "e" ? input : le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
    ProcessResult closed = run_process({lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::Closed});
    EXPECT_EQ(closed.exit_code, 217);
    EXPECT_EQ(closed.signal_number, 0);
    EXPECT_EQ(closed.err.rfind("lzlift: Stream write error: ", 0), 0u) << closed.err;
    ProcessResult gone = run_process(
        {lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::ReaderGoesAway, .stop_after = 1000});
    if (testing_windows_build()) {
      EXPECT_NE(gone.exit_code, 0);  // no such signal there: a failed write
    } else {
      EXPECT_EQ(gone.signal_number, SIGPIPE) << gone.exit_code << " " << gone.err;
      EXPECT_EQ(gone.err, "");
    }
    // What the reader took is the output's start.
    const std::string whole = run_process({lzlift(), mode}, {.input = feed}).out;
    EXPECT_TRUE(gone.out == whole.substr(0, 1000)) << "the reader got other bytes";
  }
  ProcessResult empty = run_process({lzlift(), "e"}, {.stdout_mode = StdoutMode::Closed});
  EXPECT_EQ(empty.exit_code, 217);
}

// LZLIFT_THREADS=N sets the worker count: the container is the same for any N, and d restores it
// with any N; a value that is no count is a usage error, as a bad ZSTD_NBTHREADS is to zstd, before
// anything is read.
TEST(Cli, ThreadCountFromTheEnvironment) {
  if (testing_windows_build())
    GTEST_SKIP() << "the program is started through env and sh, which cannot start a .exe";
  const std::string env = find_on_path("env");
  if (env.empty()) GTEST_SKIP() << "env is not on the PATH";
  ProcessResult sample =
      run_process({program_path("lzlift-mksample"), "--seed", "3", "--size", "3000000", "--archive"});
  ASSERT_EQ(sample.exit_code, 0);
  const ProcessResult reference = run_process({lzlift(), "e"}, {.input = sample.out});
  ASSERT_EQ(reference.exit_code, 0);
  for (const char* threads : {"1", "2", "3", "7", "0", ""}) {
    SCOPED_TRACE(std::string("LZLIFT_THREADS=") + threads);
    const std::string setting = std::string("LZLIFT_THREADS=") + threads;
    const ProcessResult encoded = run_process({env, setting, lzlift(), "e"}, {.input = sample.out});
    EXPECT_EQ(encoded.exit_code, 0) << encoded.err;
    EXPECT_TRUE(encoded.out == reference.out) << "the container depends on the worker count";
    const ProcessResult decoded = run_process({env, setting, lzlift(), "d"}, {.input = reference.out});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == sample.out);
  }
  for (const char* threads : {"x", "-1", "2x", "257", "99999", " 2", "1.5"}) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(mode) + " with LZLIFT_THREADS=" + threads);
      const ProcessResult r = run_process({find_on_path("sh"), "-c",
                                           "LZLIFT_THREADS='" + std::string(threads) + "' " + lzlift() + " " +
                                               mode + "; echo \"exit $?\"; wc -c"},
                                          {.input = "12345"});
      EXPECT_EQ(r.out, "exit 2\n5\n");
      EXPECT_EQ(r.err, std::string("lzlift: LZLIFT_THREADS is '") + threads +
                           "': give a number of workers from 1 to 256, or 0 for one per logical processor\n");
    }
  }
}

TEST(Cli, InputWithoutStreamsGoesOutAsWindowSizedRawBlocks) {
  struct Case {
    size_t size;
    std::vector<int32_t> blocks;
  };
  const std::vector<Case> cases = {{20, {20}},
                                   {33554432, {33554432}},
                                   {33554433, {33554432, 1}},
                                   {70000000, {33554432, 33554432, 2891136}}};
  for (const auto& c : cases) {
    const std::string input = random_bytes(c.size, static_cast<uint32_t>(c.size));
    ProcessResult r = run_process({lzlift(), "e"}, {.input = input});
    ASSERT_EQ(r.exit_code, 0) << c.size;
    std::string expected;
    size_t offset = 0;
    for (int32_t length : c.blocks) {
      expected += le32(0) + le32(length) + input.substr(offset, static_cast<size_t>(length));
      offset += static_cast<size_t>(length);
    }
    expected += le32(-1);
    EXPECT_TRUE(without_check_records(r.out) == expected)
        << "container differs for an input of " << c.size << " bytes";
  }
}

TEST(Cli, RandomInputsRoundTrip) {
  for (size_t size : {size_t{1}, size_t{4095}, size_t{65537}, size_t{1} << 22}) {
    const std::string input = random_bytes(size, static_cast<uint32_t>(size) * 31u);
    ProcessResult encoded = run_process({lzlift(), "e"}, {.input = input});
    ASSERT_EQ(encoded.exit_code, 0);
    ProcessResult decoded = run_process({lzlift(), "d"}, {.input = encoded.out});
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == input) << "round trip differs at size " << size;
  }
}

TEST(Cli, CutContainerFailsAndWritesOnlyAPrefix) {
  const std::string input = random_bytes(300000, 99);
  // Two raw blocks, so that cuts fall inside counts, lengths and data of each.
  const std::string container = le32(0) + le32(100000) + input.substr(0, 100000) + le32(0) + le32(200000) +
                                input.substr(100000) + le32(-1);
  for (size_t cut :
       {size_t{0}, size_t{2}, size_t{4}, size_t{7}, size_t{8}, size_t{5000}, size_t{100008}, size_t{100010},
        size_t{100016}, size_t{250000}, container.size() - 4, container.size() - 1}) {
    ProcessResult r = run_process({lzlift(), "d"}, {.input = container.substr(0, cut)});
    EXPECT_EQ(r.exit_code, 217) << cut;
    EXPECT_NE(r.err, "") << cut;
    EXPECT_TRUE(input.compare(0, r.out.size(), r.out) == 0 && r.out.size() <= input.size())
        << "output is not a prefix of the input at cut " << cut;
  }
  // Bytes after the end marker that begin no container: the container's output, then a failure.
  ProcessResult whole = run_process({lzlift(), "d"}, {.input = container + "trailing bytes"});
  EXPECT_EQ(whole.exit_code, 217);
  EXPECT_TRUE(whole.out == input);
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A sample dense in streams, most of which encode keeps.
std::string stream_rich_sample() {
  ProcessResult r =
      run_process({program_path("lzlift-mksample"), "--seed", "11", "--size", "6000000", "--archive"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Standard error of a run under a pseudo-terminal, as the terminal got it: one progress line after
// another, each starting with a carriage return so that it overwrites the one before, then spaces
// over the longest of them and a carriage return, so that the line is clean again; then, for a failed
// run, its one-line report.
testing::AssertionResult IsClearedProgress(const std::string& transcript, const std::string& mode,
                                           const std::string& streams_word, bool with_report) {
  size_t end = transcript.size();
  if (with_report) {
    end = transcript.rfind("\rlzlift: ");
    if (end == std::string::npos) return testing::AssertionFailure() << "no report: " << transcript;
    end++;
    const std::string report = transcript.substr(end);
    // The terminal turns the line end into CR LF.
    if (report.find('\r') != report.size() - 2 || report.substr(report.size() - 2) != "\r\n")
      return testing::AssertionFailure() << "not one line: '" << report << "'";
  }
  std::vector<std::string> pieces;
  const std::string shown = transcript.substr(0, end);
  for (size_t at = 0; at < shown.size();) {
    if (shown[at] != '\r') return testing::AssertionFailure() << "text outside a progress line: " << shown;
    const size_t next = shown.find('\r', at + 1);
    pieces.push_back(shown.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  // The last piece before the clear's closing carriage return is the clear itself.
  if (pieces.size() < 3 || !pieces.back().empty())
    return testing::AssertionFailure() << "no progress line and clear: " << shown;
  pieces.pop_back();
  const std::string clear = pieces.back();
  pieces.pop_back();
  size_t longest = 0;
  for (const std::string& line : pieces) {
    const std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
    if (text.rfind("lzlift " + mode + ": ", 0) != 0 || text.find(" in, ") == std::string::npos ||
        text.find(" out, ") == std::string::npos ||
        text.find(" streams " + streams_word) == std::string::npos)
      return testing::AssertionFailure() << "not a progress line: '" << line << "'";
    if (text.size() >= 80) return testing::AssertionFailure() << "wider than a terminal: '" << line << "'";
    longest = std::max(longest, text.size());
  }
  if (clear.size() < longest || clear.find_first_not_of(' ') != std::string::npos)
    return testing::AssertionFailure() << "the line is not cleared: '" << clear << "'";
  return testing::AssertionSuccess();
}

}  // namespace

// On pipes the program prints nothing while it works, whatever it keeps or rebuilds.
TEST(ProgressRoundTrip, NothingOnPipes) {
  const std::string sample = stream_rich_sample();
  ProcessResult encoded = run_process({lzlift(), "e"}, {.input = sample});
  ASSERT_EQ(encoded.exit_code, 0);
  EXPECT_EQ(encoded.err, "");
  ASSERT_GT(encoded.out.size(), sample.size() * 2) << "the sample should be mostly kept streams";
  ProcessResult decoded = run_process({lzlift(), "d"}, {.input = encoded.out});
  ASSERT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.err, "");
  EXPECT_TRUE(decoded.out == sample);
}

// With standard error on a pseudo-terminal (through script(1)) and standard output on a file, e and d
// show a progress line, clear it at the end, and write the very bytes that they write on pipes; a
// failing run clears the line before its report.
TEST(ProgressRoundTrip, LineOnATerminalLeavesTheOutputAlone) {
  SKIP_WITHOUT_SCRIPT();
  const std::string script = script_program();
  const std::string dir = make_scratch_dir("progress");
  const std::string sample = stream_rich_sample();
  ProcessResult piped = run_process({lzlift(), "e"}, {.input = sample});
  ASSERT_EQ(piped.exit_code, 0);
  write_whole_file(dir + "/sample", sample);
  write_whole_file(dir + "/cut", piped.out.substr(0, piped.out.size() / 2));

  struct Case {
    std::string mode, from, to, streams_word, expected;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"e", "sample", "container", "kept", piped.out, 0},
      {"d", "container", "restored", "rebuilt", sample, 0},
      {"d", "cut", "partial", "rebuilt", "", 217},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " < " + c.from);
    const std::string command = lzlift() + " " + c.mode + " <" + dir + "/" + c.from + " >" + dir + "/" + c.to;
    ProcessResult r = run_process({script, "-qec", command, "/dev/null"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(IsClearedProgress(r.out, c.mode, c.streams_word, c.exit_code != 0));
    const std::string written = read_whole_file(dir + "/" + c.to);
    if (c.exit_code == 0)
      EXPECT_TRUE(written == c.expected) << "the output differs from the run on pipes";
    else
      EXPECT_TRUE(sample.compare(0, written.size(), written) == 0) << "the output is not a prefix";
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The texts of the progress lines in a transcript, in order, without the spaces that overwrite a
// longer line before them.
std::vector<std::string> ProgressTexts(const std::string& transcript) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < transcript.size()) {
    const size_t next = transcript.find('\r', at + 1);
    std::string piece = transcript.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!piece.empty() && piece[0] == '\r') piece.erase(0, 1);
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (piece.rfind("lzlift ", 0) == 0) texts.push_back(piece);
    at = next;
  }
  return texts;
}

// "812 B", "32.0 MiB": as the progress line writes byte counts.
std::string shown_bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// Waits until the transcript file holds more than AFTER bytes and a progress line begins past them
// (a carriage return, then "lzlift "); false after a minute without one.
bool wait_for_progress_line(const std::string& transcript, size_t after = 0) {
  for (int waited = 0; waited < 6000; waited++) {
    const std::string shown = read_whole_file(transcript);
    if (shown.size() > after && shown.find("\rlzlift ", after) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs COMMAND under script(1) with a pseudo-terminal as its standard error, its transcript flushed
// to PID_FILE.typescript as it comes; COMMAND must write its process number to PID_FILE (by the shell
// that then becomes lzlift). Once a progress line has been drawn, calls AFTER_FIRST_LINE (if any) with
// the process and the transcript file, then sends SIGNAL_NUMBER and returns what script reports.
ProcessResult run_until_signal(const std::string& command, const std::string& pid_file, int signal_number,
                               const std::function<void(pid_t, const std::string&)>& after_first_line = {}) {
  ProcessResult r;
  const std::string transcript = pid_file + ".typescript";
  std::thread run([&] { r = run_process({script_program(), "-qefc", command, transcript}); });
  std::string pid;
  for (int waited = 0; waited < 1000 && pid.empty(); waited++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = read_whole_file(pid_file);
  }
  EXPECT_FALSE(pid.empty()) << "the run did not start";
  EXPECT_TRUE(wait_for_progress_line(transcript)) << "no progress line: " << read_whole_file(transcript);
  if (!pid.empty()) {
    if (after_first_line) after_first_line(static_cast<pid_t>(std::stol(pid)), transcript);
    EXPECT_EQ(kill(static_cast<pid_t>(std::stol(pid)), signal_number), 0);
  }
  run.join();
  return r;
}

// A shell command that writes its process number to PID_FILE and becomes lzlift in MODE.
std::string lzlift_with_pid(const std::string& pid_file, const std::string& mode, const std::string& from,
                            const std::string& to) {
  return "echo $$ >" + pid_file + ".new && mv " + pid_file + ".new " + pid_file + " && exec " + lzlift() +
         " " + mode + " <" + from + " >" + to;
}

}  // namespace

// With standard input a regular file, the line shows the share of it done, and "in" counts the input
// whose output is written: encode's windows one by one, never the bytes that the read-ahead has pulled
// (which showed nearly the whole input as "in" long before the run was done).
TEST(ProgressRoundTrip, AnInputFileShowsTheShareOfFinishedWork) {
  SKIP_WITHOUT_SCRIPT();
  const std::string script = script_program();
  const std::string dir = make_scratch_dir("progress-share");
  // Three windows of 32 MiB, dense in streams, so that the run lasts long enough for several lines.
  const std::string part = stream_rich_sample();
  std::string sample;
  while (sample.size() < 70000000) sample += part;
  write_whole_file(dir + "/sample", sample);
  constexpr double WINDOW = 33554432;

  struct Case {
    std::string mode, from, to, expected_file;
  };
  const std::vector<Case> cases = {{"e", "sample", "container", ""},
                                   {"d", "container", "restored", "sample"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string command = lzlift() + " " + c.mode + " <" + dir + "/" + c.from + " >" + dir + "/" + c.to;
    ProcessResult r = run_process({script, "-qec", command, "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string input = read_whole_file(dir + "/" + c.from);
    const auto total = static_cast<double>(input.size());
    if (!c.expected_file.empty()) {
      EXPECT_TRUE(read_whole_file(dir + "/" + c.to) == sample);
    }
    const std::vector<std::string> texts = ProgressTexts(r.out);
    ASSERT_FALSE(texts.empty()) << r.out;
    int64_t last_share = 0;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const std::string head = "lzlift " + c.mode + ": ";
      ASSERT_EQ(text.rfind(head, 0), 0u);
      const size_t percent = text.find("%, ", head.size());
      ASSERT_NE(percent, std::string::npos) << "no share for an input file";
      const int64_t share = std::stoll(text.substr(head.size(), percent - head.size()));
      EXPECT_GE(share, last_share) << "the share went back";
      EXPECT_LE(share, 100);
      last_share = share;
      const size_t in_end = text.find(" in, ", percent);
      ASSERT_NE(in_end, std::string::npos);
      const std::string in = text.substr(percent + 3, in_end - percent - 3);
      if (c.mode == "e") {
        // Only whole windows are ever done, and the share is theirs.
        bool window_end = in == shown_bytes(total) || in == "0 B";
        for (double k = 1; k * WINDOW < total; k++) window_end = window_end || in == shown_bytes(k * WINDOW);
        EXPECT_TRUE(window_end) << "'" << in << "' is not the end of a window";
        // "297 of 310 streams kept": the streams found so far and those kept of them.
        const size_t of = text.find(" of ", in_end);
        const size_t kept = text.find(" streams kept", in_end);
        ASSERT_NE(of, std::string::npos) << "the streams found are not shown";
        ASSERT_NE(kept, std::string::npos);
        const size_t from = text.rfind(' ', of - 1) + 1;
        EXPECT_LE(std::stoll(text.substr(from, of - from)), std::stoll(text.substr(of + 4, kept - of - 4)));
      }
    }
  }
  // Standard output that takes nothing: the first window's container, more than the write-behind
  // holds, is never all handed over, so no input is done, however far the read-ahead got.
  const std::string fifo = dir + "/stalled";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int never_read = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(never_read, 0);
  const ProcessResult stalled =
      run_until_signal(lzlift_with_pid(dir + "/pid", "e", dir + "/sample", fifo), dir + "/pid", SIGTERM);
  close(never_read);
  EXPECT_EQ(stalled.exit_code, 128 + SIGTERM) << stalled.out;
  const std::vector<std::string> texts = ProgressTexts(stalled.out);
  ASSERT_FALSE(texts.empty()) << stalled.out;
  EXPECT_EQ(texts.back().rfind("lzlift e: 0%, 0 B in, ", 0), 0u) << texts.back();
  std::filesystem::remove_all(dir);
}

// Ctrl-C (SIGINT) or a request to terminate (SIGTERM) while the line is shown: the line is cleared,
// then the signal ends the process as it would have without the line (script reports 128 + signal).
// It used to be left on the terminal. Both modes run on endless input: zeros are endless raw data for
// e, and endless raw blocks of length 0 for d.
TEST(ProgressRoundTrip, AnInterruptClearsTheLineAndEndsTheRunByItsSignal) {
  SKIP_WITHOUT_SCRIPT();
  const std::string script = script_program();
  struct Case {
    std::string mode, streams_word;
    int signal_number;
  };
  const std::vector<Case> cases = {{"e", "kept", SIGINT}, {"d", "rebuilt", SIGTERM}, {"e", "kept", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.signal_number));
    const std::string dir = make_scratch_dir("progress-interrupt");
    const ProcessResult r = run_until_signal(lzlift_with_pid(dir + "/pid", c.mode, "/dev/zero", "/dev/null"),
                                             dir + "/pid", c.signal_number);
    EXPECT_EQ(r.exit_code, 128 + c.signal_number) << r.out;
    EXPECT_TRUE(IsClearedProgress(r.out, c.mode, c.streams_word, false));
    std::filesystem::remove_all(dir);
  }
}

namespace {

// Sets the size of the terminal that process PID has as its standard error, as resizing the window
// does: the terminal then sends its processes SIGWINCH.
void resize_terminal_of(pid_t pid, int columns) {
  const std::string terminal = "/proc/" + std::to_string(pid) + "/fd/2";
  const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << terminal;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  EXPECT_EQ(ioctl(fd, TIOCSWINSZ, &size), 0);
  close(fd);
}

}  // namespace

// The line is as wide as the terminal lets it be, asked of the terminal and again when it is resized:
// never as wide as the terminal, so that it never wraps; the share and the time left stay, the other
// fields go first. It used to be cut at 80 columns whatever the terminal, and to wrap on a narrower one,
// leaving a stale line at every redraw.
TEST(ProgressRoundTrip, TheLineFitsTheTerminalAndFollowsItsResizing) {
  SKIP_WITHOUT_SCRIPT();
  const std::string dir = make_scratch_dir("progress-width");
  const std::string part = stream_rich_sample();
  std::string sample;
  while (sample.size() < 70000000) sample += part;
  write_whole_file(dir + "/sample", sample);
  for (int columns : {30, 44, 200}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    const std::string command = "stty cols " + std::to_string(columns) + " rows 24; exec " + lzlift() +
                                " e <" + dir + "/sample >" + dir + "/container";
    const ProcessResult r = run_process({script_program(), "-qec", command, "/dev/null"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> texts = ProgressTexts(r.out);
    ASSERT_FALSE(texts.empty()) << r.out;
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      EXPECT_LT(text.size(), static_cast<size_t>(columns));
      EXPECT_NE(text.find("%"), std::string::npos) << "the share is gone";
    }
    // A wide terminal drops nothing: once the speed is known, every field is there.
    if (columns == 200) {
      for (const std::string& text : texts) {
        if (text.find("/s") != std::string::npos) {
          EXPECT_NE(text.find(" out, "), std::string::npos) << text;
        }
      }
    }
  }
  // Resized while it runs (endless input): lines drawn after the resize fit the new width.
  const ProcessResult resized = run_until_signal(
      "stty cols 150 rows 24; " + lzlift_with_pid(dir + "/pid", "e", "/dev/zero", "/dev/null"), dir + "/pid",
      SIGTERM, [&](pid_t pid, const std::string& transcript) {
        const size_t before = read_whole_file(transcript).size();
        resize_terminal_of(pid, 40);
        // Two more lines: the first may have begun before the resize.
        size_t seen = before;
        for (int lines = 0; lines < 2; lines++) {
          EXPECT_TRUE(wait_for_progress_line(transcript, seen + 1));
          seen = read_whole_file(transcript).rfind("\rlzlift ");
        }
        ASSERT_GT(seen, before);
      });
  EXPECT_EQ(resized.exit_code, 128 + SIGTERM) << resized.out;
  const std::vector<std::string> all = ProgressTexts(resized.out);
  ASSERT_FALSE(all.empty());
  EXPECT_GE(all.front().size(), 40u) << "the first line should use the 150 columns: " << all.front();
  EXPECT_LT(all.back().size(), 40u) << "the line does not follow the resize: " << all.back();
  std::filesystem::remove_all(dir);
}

// Decode's share moves with the bytes restored, inside a block as well: a window's stream group can
// stand for 32 MiB, and the share used to move only when a whole block was written (12% to 31% in one
// step). The output goes to a reader that takes 1 MiB at a time, so that the run takes long enough
// for many redraws; the shares seen must be more than the blocks' ends could give.
TEST(ProgressRoundTrip, DecodesShareMovesWithTheBytesRestored) {
  SKIP_WITHOUT_SCRIPT();
  const std::string dir = make_scratch_dir("progress-decode");
  const std::string part = stream_rich_sample();
  std::string sample;
  while (sample.size() < 70000000) sample += part;
  const ProcessResult encoded = run_process({lzlift(), "e"}, {.input = sample});
  ASSERT_EQ(encoded.exit_code, 0);
  write_whole_file(dir + "/container", encoded.out);
  const ProcessResult listed =
      run_process({program_path("lzlift-inspect"), "--json", dir + "/container"}, {.processors = 1});
  const size_t at = listed.out.find("\"blocks\":");
  ASSERT_NE(at, std::string::npos) << listed.out << listed.err;
  const int64_t blocks = std::stoll(listed.out.substr(at + 9));
  const std::string slow_reader =
      "while :; do n=$(dd bs=1048576 count=1 iflag=fullblock status=none | tee -a " + dir +
      "/restored | wc -c); [ \"$n\" -gt 0 ] || break; sleep 0.05; done";
  const ProcessResult r = run_process(
      {script_program(), "-qec",
       "bash -c '" + lzlift() + " d <" + dir + "/container | { " + slow_reader + "; }'", "/dev/null"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(read_whole_file(dir + "/restored") == sample);
  std::vector<int64_t> shares;
  for (const std::string& text : ProgressTexts(r.out)) {
    const size_t percent = text.find("%, ");
    ASSERT_NE(percent, std::string::npos) << text;
    const int64_t share = std::stoll(text.substr(text.find(": ") + 2));
    if (!shares.empty()) {
      EXPECT_GE(share, shares.back()) << "the share went back: " << text;
    }
    shares.push_back(share);
  }
  shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
  EXPECT_GT(static_cast<int64_t>(shares.size()), blocks + 2)
      << shares.size() << " shares for " << blocks << " blocks: the share moves by whole blocks";
  std::filesystem::remove_all(dir);
}
