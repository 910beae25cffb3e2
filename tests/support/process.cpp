// process.cpp - running built programs on pipes for the end-to-end tests.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef LZLIFT_BIN_DIR
// Finds the built programs and libraries through environment variables, with compile-time folders
// as the fallback, and runs a program as a child process. run_process forks; the child connects
// its standard streams to pipes, files or nothing and then executes the program. The parent feeds
// the input and collects both outputs in a single poll loop, and reaps the child once both outputs
// have ended.
#define LZLIFT_BIN_DIR "."
#endif
#ifndef LZLIFT_TESTLIB_DIR
#define LZLIFT_TESTLIB_DIR "."
#endif

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  // A variable that is set but empty counts as unset and gives the fallback.
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

bool testing_windows_build() { return setting("LZLIFT_TEST_PLATFORM", "") == "win64"; }

std::string bin_path(const std::string& name) {
  return setting("LZLIFT_TEST_BIN_DIR", LZLIFT_BIN_DIR) + "/" + name;
}

std::string program_file_name(const std::string& name) {
  return testing_windows_build() ? name + ".exe" : name;
}

std::string program_path(const std::string& name) { return bin_path(program_file_name(name)); }

std::string library_file_name(int version) {
  const std::string digit = std::to_string(version);
  return testing_windows_build() ? "oo2core_" + digit + "_win64.dll" : "oo2core_" + digit + "_linux64.so";
}

std::string testlib_path(const std::string& variant) {
  return setting("LZLIFT_TEST_TESTLIB_DIR", LZLIFT_TESTLIB_DIR) + "/" + variant +
         (testing_windows_build() ? ".dll" : ".so");
}

std::string make_scratch_dir(const std::string& label) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/lzlift-" + label + "-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated copy
  // of the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::string(buffer.data());
}

std::string program_beside(const std::string& variant, const std::string& root) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(root) / variant;
  fs::create_directories(dir);
  // copy_file raises an error when the target exists, so each variant can be set up only once
  // below the same root.
  fs::copy_file(program_path("lzlift"), dir / program_file_name("lzlift"));
  const std::string library = variant == "standin" ? bin_path(library_file_name(7)) : testlib_path(variant);
  // Whatever the variant, the copy gets the version 7 file name.
  fs::copy_file(library, dir / library_file_name(7));
  return (dir / program_file_name("lzlift")).string();
}

ProcessResult run_process(const std::vector<std::string>& program_argv, const ProcessOptions& options) {
  // Writing to a child that has stopped reading must fail with EPIPE instead of ending the test
  // process. The setting stays in force for the whole process after the call.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv = program_argv;
  const std::string runner = setting("LZLIFT_TEST_RUNNER", "");
  if (!runner.empty()) argv.insert(argv.begin(), runner);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdin_closed) {
      close(0);
    } else if (!options.stdin_path.empty()) {
      int fd = open(options.stdin_path.c_str(), O_RDONLY);
      // The child reports set-up failures through its exit code: 124 for a redirection, 125 for
      // the processor set, 126 for the working directory, 127 for a failed exec. _exit skips the
      // exit handlers and buffered output inherited from the test process.
      if (fd < 0 || dup2(fd, 0) < 0) _exit(124);
      close(fd);
    } else {
      dup2(in_pipe[0], 0);
      if (options.stdin_nonblocking) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    }
    if (options.stdout_mode == StdoutMode::Closed) {
      close(1);
    } else if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(124);
      close(fd);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // A write end of the input pipe left open here would keep the program from ever seeing the end
    // of its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // An ignored signal stays ignored across exec, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    // The redirected files were opened before this, so their relative paths start from the test's
    // directory; a relative program path is looked up from the new one.
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
    if (options.processors > 0) {
      // The first processors of the test's own set; a runner such as Wine passes the set on.
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(125);
      int taken = 0;
      // With processors 2, 3 and 5 allowed and two wanted, 2 and 3 are chosen. When fewer are
      // allowed than wanted, all of them are taken.
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < options.processors; cpu++) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &chosen);
          taken++;
        }
      }
      if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(125);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (runner.empty()) {
      execv(args[0], args.data());
    } else {
      execvp(args[0], args.data());  // the runner may be a bare name found on the PATH
    }
    _exit(127);
  }
  // The parent gives up the child's ends. If it kept the write ends of the output pipes, their
  // reads would never report end of file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_closed || !options.stdin_path.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  // A blocking write could deadlock: the parent stuck on a full input pipe while the child is
  // stuck on a full output pipe that nobody reads.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  size_t fed = 0;
  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  if (in_fd >= 0 && options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // Only the outputs keep the loop going, so a program that ends without reading all its input
  // does not hold it up.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < n; i++) {
      // Hang-ups and errors also set revents, so the read or write below runs and finds the end of
      // the pipe.
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + fed, options.input.size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        // Counting the rest as fed makes the next test close the pipe. EAGAIN only means that the
        // pipe is full, and the write is tried again after the next poll.
        if (w < 0 && errno != EAGAIN) fed = options.input.size();  // the program stopped reading
        if (fed == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else if (fds[i].fd == out_fd) {
        size_t want = sizeof buffer;
        if (options.stdout_mode == StdoutMode::ReaderGoesAway)
          want = std::min(want, options.stop_after - result.out.size());
        // A stop_after of 0 makes want 0, which counts as the end and closes the pipe without
        // reading anything.
        ssize_t r = want == 0 ? 0 : read(out_fd, buffer, want);
        if (r > 0) result.out.append(buffer, static_cast<size_t>(r));
        if (r <= 0 ||
            (options.stdout_mode == StdoutMode::ReaderGoesAway && result.out.size() >= options.stop_after)) {
          close(out_fd);
          out_fd = -1;
        }
      } else if (fds[i].fd == err_fd) {
        ssize_t r = read(err_fd, buffer, sizeof buffer);
        if (r > 0) {
          result.err.append(buffer, static_cast<size_t>(r));
        } else {
          close(err_fd);
          err_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  // waitpid is repeated when a signal interrupts it, so that the status is the child's own.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal_number = WTERMSIG(status);
  return result;
}
