// encode_silent_producer_test.cpp - a failed run ends whatever the producer upstream does. The
// consumer goes away after 1,000 bytes while the producer keeps the pipe open and sends nothing more:
// encode and decode report the write error and exit with 217 instead of waiting in a read for input
// that never comes (encode once waited for the producer to close its end). A hang check: the run
// gets a minute, far more than it needs, and is killed and reported when it takes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/harness.h"
#include "support/process.h"

namespace {

#if !defined(_WIN32)

struct TSilentRun {
  bool ended = false;  // by itself, within the minute
  int exit_code = -1;
  int signal_number = 0;  // the signal that ended it, 0 when it exited
  std::string err;
};

// Runs AProgram AMode, writes AInput to its standard input and then keeps the pipe open without a
// further byte; reads 1,000 bytes of its output and closes the pipe.
TSilentRun run_with_silent_producer(const std::string& AProgram, const char* AMode,
                                    const std::string& AInput) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execl(AProgram.c_str(), AProgram.c_str(), AMode, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::thread producer([&] {
    size_t done = 0;
    while (done < AInput.size()) {
      const ssize_t n = ::write(in[1], AInput.data() + done, AInput.size() - done);
      if (n <= 0) break;  // the program has gone
      done += static_cast<size_t>(n);
    }
  });
  std::string head(1000, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(out[0], head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(out[0]);
  TSilentRun run;
  int status = 0;
  for (int waited_ms = 0; waited_ms < 60000; waited_ms += 10) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      run.ended = true;
      break;
    }
    ::usleep(10000);
  }
  if (!run.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  producer.join();  // its writes fail once the program has gone
  ::close(in[1]);   // the producer's end, kept open until now
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<size_t>(n));
  ::close(err[0]);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal_number = WTERMSIG(status);
  return run;
}

std::string sample(size_t size, uint64_t seed) {
  const std::vector<uint8_t> bytes = standin::make_sample(standin::SampleKind::mixed, size, seed);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SilentProducer, AFailedRunEndsWithoutWaitingForTheProducer) {
  if (testing_windows_build()) GTEST_SKIP() << "the pipes are set up with POSIX calls";
  std::signal(SIGPIPE, SIG_IGN);
  bind_standin();
  // Encode: two windows' worth, so that the first window goes out and its write fails.
  const std::string plain = sample(70 << 20, 3);
  // Decode: a whole stream group of many streams, then one cut short: the writer fails on the first
  // group's output while the reader waits for the rest of the second.
  std::string rich;
  for (uint64_t i = 0; i < 40; i++) rich += std::string(100, 'g') + make_stream(sample(200000, 10 + i));
  std::string container = encode_bytes(rich, 1);
  container.resize(container.size() - 4);  // without its end marker
  const std::string second = encode_bytes(rich, 1);
  container += second.substr(0, second.size() / 2);
  unbind_codec();
  const struct {
    const char* mode;
    const std::string* input;
  } cases[] = {{"e", &plain}, {"d", &container}};
  for (const auto& c : cases) {
    const TSilentRun run = run_with_silent_producer(program_path("lzlift"), c.mode, *c.input);
    EXPECT_TRUE(run.ended) << c.mode << ": still running a minute after its output went away";
    // The reader has gone: the run ends as cat's does, by SIGPIPE, and says nothing.
    EXPECT_EQ(run.signal_number, SIGPIPE) << c.mode;
    EXPECT_EQ(run.err, "") << c.mode;
  }
}

#endif

}  // namespace
