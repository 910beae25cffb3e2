// process.h - runs a built program as a user does: real processes on real pipes, exit code and
// standard error captured.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;         // -1 when the process did not exit normally
  int signal_number = 0;      // the signal that ended it, 0 when it exited
  std::string out;            // what it wrote to standard output
  std::string err;            // what it wrote to standard error
};

enum class StdoutMode {
  Capture,        // read everything it writes
  Closed,         // standard output is a closed descriptor
  ReaderGoesAway  // a pipe whose reader closes after reading `stop_after` bytes
};

struct ProcessOptions {
  std::string input;                         // fed to standard input, then closed
  bool stdin_closed = false;                 // standard input is a closed descriptor instead
  StdoutMode stdout_mode = StdoutMode::Capture;
  size_t stop_after = 0;
  std::string working_directory;             // empty: the test's own
};

// argv[0] is the program's path. Never throws for a failing program; asserts on set-up failures.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The path of a built program in the build's bin/ folder.
std::string bin_path(const std::string& name);

// A fresh empty scratch directory below the system's temporary folder; removed by the caller or left.
std::string make_scratch_dir(const std::string& label);
