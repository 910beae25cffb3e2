// process.h - runs a built program as a user does: real processes on real pipes, exit code and
// standard error captured.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;     // -1 when the process did not exit normally
  int signal_number = 0;  // the signal that ended it, 0 when it exited
  std::string out;        // what it wrote to standard output
  std::string err;        // what it wrote to standard error
};

enum class StdoutMode {
  Capture,        // read everything it writes
  Closed,         // standard output is a closed descriptor
  ReaderGoesAway  // a pipe whose reader closes after reading `stop_after` bytes
};

struct ProcessOptions {
  std::string input;               // fed to standard input, then closed
  bool stdin_closed = false;       // standard input is a closed descriptor instead
  std::string stdin_path;          // standard input is this file or directory opened for reading instead
  bool stdin_nonblocking = false;  // the pipe on standard input is in non-blocking mode
  StdoutMode stdout_mode = StdoutMode::Capture;
  std::string stdout_path;  // standard output is this file opened for writing instead (/dev/full)
  size_t stop_after = 0;
  std::string working_directory;  // empty: the test's own
  int processors = 0;             // > 0: it may run on only that many processors (affinity)
};

// argv[0] is the program's path. Never throws for a failing program; asserts on set-up failures.
// With LZLIFT_TEST_RUNNER set, the runner is started with argv as its arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Which build the end-to-end suites run. By default the programs of this build, directly. Variables
// of the test process (the programs themselves read none) point the same test bodies at another build:
//   LZLIFT_TEST_BIN_DIR      the folder of the programs and the stand-in library (default: bin/)
//   LZLIFT_TEST_TESTLIB_DIR  the folder of the broken and simplified library files (default: testlibs/)
//   LZLIFT_TEST_PLATFORM     "win64" for the Windows build: lzlift.exe, oo2core_N_win64.dll, no links
//   LZLIFT_TEST_RUNNER       a program that runs each of them, e.g. "wine"; run_process puts it first
bool testing_windows_build();

// The path of a built file in the bin/ folder, as named.
std::string bin_path(const std::string& name);
// The path of a built program in the bin/ folder: "lzlift" is lzlift.exe in the Windows build.
std::string program_path(const std::string& name);
// The program's file name alone, as program_path names it.
std::string program_file_name(const std::string& name);
// The codec library's file name for a version digit: oo2core_7_linux64.so or oo2core_7_win64.dll.
std::string library_file_name(int version);
// A test library variant ("nodecompress", "notalib", "faulting", "model") in the testlibs/ folder.
std::string testlib_path(const std::string& variant);

// A fresh empty scratch directory below the system's temporary folder; removed by the caller or left.
std::string make_scratch_dir(const std::string& label);

// A copy of the program in a folder of its own below root, with the library variant (as testlib_path
// names it, or "standin" for the stand-in itself) beside it as its codec library; returns its path.
std::string program_beside(const std::string& variant, const std::string& root);
