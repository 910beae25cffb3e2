// cli_test.cpp - the program run as a user runs it: the argument table, exit codes, closed pipes, the
// raw container path end to end, and the progress line on a terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Every argument list but a mode, as a table: the exit code, standard output, and standard error as a
// first line followed by the usage or not. No argument, -h and --help, -V and --version exit with 0;
// anything else (also "E", "-", "--", and a surplus argument after a mode) is a usage error: 2, one
// line naming the argument, then the usage, on standard error, and nothing on standard output. They
// used to do nothing and exit with 0, so that `lzlift e game.pak | xz` wrote an empty container and
// reported success. The companion tools follow the same conventions.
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
      {"lzlift", {}, 0, Out::Empty, "", true},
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
      wrong("lzlift-mksample", {"--seed", "1", "--options", "other"}, "--options: other is not fixed or foreign"),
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
  // A file that cannot be opened: the system's reason, exit code 1 (it once said only "cannot open").
  const ProcessResult missing = run_process({program_path("lzlift-inspect"), "/nonexistent/file"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  if (!testing_windows_build()) {
    EXPECT_EQ(missing.err, std::string("lzlift-inspect: cannot open /nonexistent/file: ") + std::strerror(ENOENT) + "\n");
  } else {
    EXPECT_EQ(missing.err.rfind("lzlift-inspect: cannot open /nonexistent/file: ", 0), 0u) << missing.err;
  }
  // The usage tells both modes, the library lookup in both places, the exit codes and a pipe example.
  const std::string usage = run_process({lzlift(), "--help"}).out;
  for (const char* part : {"lzlift e <", "lzlift d <", "lzlift -V | --version", "oo2core_", "program's directory",
                           "../lib/lzlift/", " 2 wrong arguments", "217", "| xz", "| lzlift d"})
    EXPECT_NE(usage.find(part), std::string::npos) << part << " is missing from the usage:\n" << usage;
}

// Both modes refuse a terminal as standard output, as zstd and xz do: one line, exit code 2, and not a
// byte of the input read (the shell's wc after lzlift counts it whole). Encode used to fill the
// terminal with the container's bytes.
TEST(Cli, AModeRefusesToWriteToATerminal) {
  if (testing_windows_build()) GTEST_SKIP() << "the pseudo-terminal is a POSIX device";
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/script")) << "script(1) from util-linux is needed";
  for (const std::string mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    const std::string command = "printf 12345 | { " + lzlift() + " " + mode + "; echo \"exit $?\"; wc -c; }";
    const ProcessResult r = run_process({"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(r.out,
              "lzlift: refusing to write binary data to a terminal; send standard output to a file or a pipe\r\n"
              "exit 2\r\n5\r\n");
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

TEST(Cli, ClosedOrAbandonedStdoutEndsWith217) {
  const std::string input = random_bytes(3 << 20, 7);
  for (const std::string mode : {"e", "d"}) {
    std::string feed =
        mode == "e" ? input : le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
    ProcessResult closed = run_process({lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::Closed});
    EXPECT_EQ(closed.exit_code, 217) << mode;
    EXPECT_EQ(closed.signal_number, 0) << mode;
    ProcessResult gone = run_process(
        {lzlift(), mode}, {.input = feed, .stdout_mode = StdoutMode::ReaderGoesAway, .stop_after = 1000});
    EXPECT_EQ(gone.exit_code, 217) << mode;
    EXPECT_EQ(gone.signal_number, 0) << mode;
  }
  ProcessResult empty = run_process({lzlift(), "e"}, {.stdout_mode = StdoutMode::Closed});
  EXPECT_EQ(empty.exit_code, 217);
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
    EXPECT_TRUE(without_check_records(r.out) == expected) << "container differs for an input of " << c.size << " bytes";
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
  if (testing_windows_build()) GTEST_SKIP() << "the pseudo-terminal is a POSIX device";
  const std::string script = "/usr/bin/script";
  ASSERT_TRUE(std::filesystem::exists(script)) << "script(1) from util-linux is needed";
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

// Runs COMMAND under script(1) with a pseudo-terminal as its standard error; COMMAND must write its
// process number to PID_FILE (by the shell that then becomes lzlift). Once the first progress lines
// have had the time to show, sends it SIGNAL_NUMBER and returns what script reports.
ProcessResult run_until_signal(const std::string& command, const std::string& pid_file, int signal_number) {
  ProcessResult r;
  std::thread run([&] { r = run_process({"/usr/bin/script", "-qec", command, "/dev/null"}); });
  std::string pid;
  for (int waited = 0; waited < 1000 && pid.empty(); waited++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = read_whole_file(pid_file);
  }
  EXPECT_FALSE(pid.empty()) << "the run did not start";
  // Long enough for the first lines, whose drawing starts at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (!pid.empty()) {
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
  if (testing_windows_build()) GTEST_SKIP() << "the pseudo-terminal is a POSIX device";
  const std::string script = "/usr/bin/script";
  ASSERT_TRUE(std::filesystem::exists(script)) << "script(1) from util-linux is needed";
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
  const std::vector<Case> cases = {{"e", "sample", "container", ""}, {"d", "container", "restored", "sample"}};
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
  if (testing_windows_build()) GTEST_SKIP() << "the pseudo-terminal is a POSIX device";
  const std::string script = "/usr/bin/script";
  ASSERT_TRUE(std::filesystem::exists(script)) << "script(1) from util-linux is needed";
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
