// read_error_test.cpp - a read that fails is a failure, never the end of the input: in process through
// the handle stream and a stream that fails part way, and end to end on a directory, a closed standard
// input and a non-blocking pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "buffers/stream.h"
#include "container/container_format.h"
#include "decoder/decode.h"
#include "encoder/encode.h"
#include "support/codec_fixture.h"
#include "support/harness.h"
#include "support/process.h"
#include "support/scripted_streams.h"

namespace {

std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Hands out its bytes in reads of at most 1 MiB and fails on read number AFailingRead (from 1), as an
// input whose device reports an I/O error there.
TScriptedInput failing_input(std::string AData, int32_t AFailingRead) {
  return TScriptedInput(std::move(AData),
                        {.Piece = [](int64_t) { return size_t{1} << 20; }, .FailAtRead = AFailingRead});
}

TEST(ReadErrorEncode, AFailedReadEndsTheRunAfterWhatWasWritten) {
  bind_standin();
  // Three windows: the first goes out once the second has been read in as its look-ahead.
  const std::string input = random_bytes(2 * CHUNKSIZE + 5 * 1048576, 11);
  const std::string whole = encode_bytes(input, 2);
  const struct {
    int32_t failing_read;
    size_t written;  // what must be out when the run fails
  } cases[] = {
      {1, 0},   // the first read
      {40, 0},  // inside the first window's look-ahead
      // after the first window went out: the open record, the raw block and its two check records
      {66, 8 + 8 + static_cast<size_t>(CHUNKSIZE) + 16},
  };
  for (const auto& c : cases) {
    TScriptedInput in = failing_input(input, c.failing_read);
    TMemoryStream out;
    try {
      Encode(in, out, 2);
      ADD_FAILURE() << "read " << c.failing_read << ": the run ended as if the input had ended";
    } catch (const EStreamError& failure) {
      EXPECT_STREQ(failure.what(), "Stream read error");
    }
    const std::string got = stream_bytes(out);
    EXPECT_EQ(got.size(), c.written) << "read " << c.failing_read;
    EXPECT_TRUE(whole.compare(0, got.size(), got) == 0) << "read " << c.failing_read << ": not a prefix";
  }
}

TEST(ReadErrorDecode, AFailedReadEndsTheRunAfterWhatWasWritten) {
  const std::string input = random_bytes(5 * 1048576, 12);
  const std::string container = le32(0) + le32(static_cast<int32_t>(input.size())) + input + le32(-1);
  TScriptedInput in = failing_input(container, 3);
  TMemoryStream out;
  EXPECT_THROW(Decode(in, out, 2), EStreamError);
  const std::string got = stream_bytes(out);
  EXPECT_TRUE(input.compare(0, got.size(), got) == 0);
  EXPECT_LT(got.size(), input.size());
}

// The handle stream on descriptors of the kinds that reach it as standard input.
TEST(ReadErrorHandle, FailuresRaiseAndOnlyTheEndReadsAsNothing) {
  uint8_t buffer[16];
  const std::string dir = make_scratch_dir("readdir");
  const int dir_fd = open(dir.c_str(), O_RDONLY);
  ASSERT_GE(dir_fd, 0);
  EXPECT_THROW(THandleStream(dir_fd).Read(buffer, sizeof buffer), EStreamError) << "a directory";
  close(dir_fd);
  EXPECT_THROW(THandleStream(dir_fd).Read(buffer, sizeof buffer), EStreamError) << "a closed descriptor";
  std::filesystem::remove_all(dir);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]);
  EXPECT_EQ(THandleStream(ends[0]).Read(buffer, sizeof buffer), 0) << "a pipe whose writer has gone";
  close(ends[0]);

  // A non-blocking pipe that is empty for a while is waited on, not taken for the end.
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(ends[1], "late", 4), 4);
    close(ends[1]);
  });
  THandleStream late(ends[0]);
  std::string got;
  for (int32_t n; (n = late.Read(buffer, sizeof buffer)) > 0;) got.append(reinterpret_cast<char*>(buffer), n);
  writer.join();
  close(ends[0]);
  EXPECT_EQ(got, "late");
}

TEST(ReadErrorCli, StandardInputThatCannotBeReadFailsWith217) {
  const std::string dir = make_scratch_dir("stdin-dir");
  // The line gives the system's reason, which it words on Windows in its own way.
  const struct {
    const char* name;
    ProcessOptions options;
    int error;
  } cases[] = {
      {"a directory", {.stdin_path = dir}, EISDIR},
      {"a closed descriptor", {.stdin_closed = true}, EBADF},
  };
  for (const auto& c : cases) {
    // A closed standard handle reads as an empty file under Windows.
    if (testing_windows_build() && c.options.stdin_closed) continue;
    for (const std::string mode : {"e", "d"}) {
      ProcessResult r = run_process({program_path("lzlift"), mode}, c.options);
      EXPECT_EQ(r.exit_code, 217) << c.name << ", " << mode;
      const std::string head = "lzlift: Stream read error: ";
      if (testing_windows_build()) {
        EXPECT_TRUE(r.err.rfind(head, 0) == 0 && r.err.size() > head.size() + 1 &&
                    r.err.find('\n') == r.err.size() - 1)
            << r.err;
      } else {
        EXPECT_EQ(r.err, head + std::strerror(c.error) + "\n") << c.name << ", " << mode;
      }
      EXPECT_EQ(r.out, "") << c.name << ", " << mode;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadErrorCli, ANonBlockingPipeIsReadToTheEnd) {
  if (testing_windows_build()) GTEST_SKIP() << "non-blocking pipes are a POSIX notion";
  std::string input = random_bytes(3 << 20, 13);
  const std::string stream = make_stream(std::string(300000, 'n') + random_bytes(2000, 14));
  input.insert(1 << 20, stream);
  input += random_bytes(18 << 20, 15);
  ProcessResult plain = run_process({program_path("lzlift"), "e"}, {.input = input});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ProcessResult nonblocking =
      run_process({program_path("lzlift"), "e"}, {.input = input, .stdin_nonblocking = true});
  EXPECT_EQ(nonblocking.exit_code, 0) << nonblocking.err;
  EXPECT_EQ(nonblocking.out.size(), plain.out.size());
  EXPECT_TRUE(nonblocking.out == plain.out);
  ProcessResult decoded =
      run_process({program_path("lzlift"), "d"}, {.input = plain.out, .stdin_nonblocking = true});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(decoded.out == input);
}

}  // namespace
