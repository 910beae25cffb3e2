// main.cpp - the entry point: binds the codec library, runs the mode the single argument names, and
// turns any failure that nothing caught into exit code 217 with one line on standard error.
//
// Besides the two modes it answers --version on standard output and, with no argument or with -h or
// --help, prints its usage on standard error. Every other argument still does nothing: no byte is read
// or written and the exit code is 0, so callers that rely on that keep working.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "buffers/counting_stream.h"
#include "buffers/stream.h"
#include "codec/oodle_dll.h"
#include "decoder/decode.h"
#include "driver/progress.h"
#include "encoder/encode.h"
#include "platform/platform.h"

namespace {

constexpr int EXIT_FAILURE_CODE = 217;

#if defined(_WIN32)
#define LZLIFT_LIBRARY_NAMES "oo2core_4_win64.dll ... oo2core_7_win64.dll"
#else
#define LZLIFT_LIBRARY_NAMES "oo2core_4_linux64.so ... oo2core_7_linux64.so"
#endif

constexpr const char* USAGE =
    "usage: lzlift e < input > container\n"
    "       lzlift d < container > output\n"
    "       lzlift --version\n"
    "\n"
    "  e  encode: every Oodle stream that can be rebuilt bit for bit is replaced by\n"
    "     its decoded bytes, which a general compressor then shrinks well\n"
    "  d  decode: the container back into the original input, byte for byte\n"
    "\n"
    "Reads standard input and writes standard output; on a terminal a progress line\n"
    "is shown on standard error, on pipes nothing is printed. The Oodle core library\n"
    "(" LZLIFT_LIBRARY_NAMES
    ") is looked for in this\n"
    "program's directory, then in ../lib/lzlift/ next to it (/usr/lib/lzlift/ for\n"
    "/usr/bin/lzlift), never elsewhere; without it e replaces no stream.\n"
    "Exit codes: 0 success (also when no mode is given), 217 failure (one line on\n"
    "standard error says why).\n"
    "\n"
    "  lzlift e < game.pak | xz -9 > game.pak.lzl.xz\n"
    "  xz -dc game.pak.lzl.xz | lzlift d > game.pak\n";

// The progress line of the mode that runs, if any; a failure report clears it first.
std::atomic<TProgress*> g_progress{nullptr};

// The one place where the process ends with a failure: the progress line cleared, one line on
// standard error, exit code 217. Any thread; the first to come ends the process and any other waits
// for that, so that there is one report. Nothing is flushed: what the pipeline still held is lost.
[[noreturn]] void fail(const char* what) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) platform::sleep_ms(1000);
  }
  if (TProgress* progress = g_progress.load(std::memory_order_acquire)) progress->Finish();
  platform::report_error(std::string("lzlift: ") + what);
  // Worker threads may still be running; end at once without running global destructors under them.
  platform::exit_now(EXIT_FAILURE_CODE);
}

// Runs one mode between the standard handles, with counting streams around them for the progress
// line: ARun(input, output, counters). The progress line is cleared when this returns or throws, so
// before any failure is reported.
template <class TRun>
void RunMode(const char* AMode, const char* AStreamsWord, TRun ARun) {
  THandleStream input(platform::std_input_handle());
  THandleStream output(platform::std_output_handle());
  TProgress progress(AMode, AStreamsWord, platform::regular_file_remaining(platform::std_input_handle()));
  TCountingStream countedInput(input, progress.Counters.BytesRead);
  TCountingStream countedOutput(output, progress.Counters.BytesOut);
  g_progress.store(&progress, std::memory_order_release);
  try {
    ARun(countedInput, countedOutput, progress.Counters);
  } catch (...) {
    g_progress.store(nullptr, std::memory_order_release);
    throw;
  }
  g_progress.store(nullptr, std::memory_order_release);
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process();
  OodleDLL::SetCompressFaultEnd(fail);
  try {
    OodleDLL::Init();
    if (argc == 1) {
      platform::write_error_text(USAGE);
    } else if (argc == 2) {
      const char* mode = argv[1];
      if (std::strcmp(mode, "e") == 0) {
        RunMode("e", "kept", [](TStream& AInput, TStream& AOutput, TProgressCounters& ACounters) {
          TEncodeProgress observer(ACounters);
          Encode(AInput, AOutput, 0, &observer);
        });
      } else if (std::strcmp(mode, "d") == 0) {
        RunMode("d", "rebuilt", [](TStream& AInput, TStream& AOutput, TProgressCounters& ACounters) {
          TDecodeProgress observer(ACounters);
          Decode(AInput, AOutput, 0, &observer);
        });
      } else if (std::strcmp(mode, "-h") == 0 || std::strcmp(mode, "--help") == 0) {
        platform::write_error_text(USAGE);
      } else if (std::strcmp(mode, "--version") == 0) {
        const std::string version = "lzlift " LZLIFT_VERSION "\n";
        THandleStream output(platform::std_output_handle());
        output.WriteBuffer(version.data(), static_cast<int32_t>(version.size()));
      }
    }
  } catch (const std::bad_alloc&) {
    fail(Msg::OUT_OF_MEMORY);
  } catch (const std::exception& failure) {
    fail(failure.what());
  } catch (...) {
    fail(Msg::UNKNOWN_FAILURE);
  }
  OodleDLL::Deinit();
  return 0;
}
