// main.cpp - the entry point: binds the codec library, runs the mode the single argument names, and
// turns any failure that nothing caught into exit code 217 with one line on standard error.
//
// Exactly "e" or "d" runs a mode. -h and --help print the usage on standard output, and -V and
// --version the version and the codec library; both exit with 0. No argument prints the usage on
// standard error and exits with 2, so that a script that forgot the mode never takes an empty output
// for a success. Anything else, surplus arguments after a mode included, is a usage error: nothing is
// read or written, one line naming the argument and the usage go to standard error, and the exit code
// is 2. A mode whose standard output is a terminal is refused the same way, as is d with a terminal
// as standard input, and a value of LZLIFT_THREADS that is no worker count.
//
// A run whose standard output is a pipe that its reader has closed (`lzlift e < big | head -c 100`)
// ends as cat does there: killed by SIGPIPE, with nothing printed.
#include <atomic>
#include <cstdlib>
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
constexpr int EXIT_USAGE_CODE = 2;
constexpr int32_t MAX_THREADS = 256;  // the most workers LZLIFT_THREADS may ask for

constexpr const char* INPUT_IS_TERMINAL =
    "refusing to read a container from a terminal; send it to standard input from a file or a pipe";

#if defined(_WIN32)
#define LZLIFT_LIBRARY_NAMES "oo2core_4_win64.dll ... oo2core_7_win64.dll"
#else
#define LZLIFT_LIBRARY_NAMES "oo2core_4_linux64.so ... oo2core_7_linux64.so"
#endif

constexpr const char* USAGE =
    "usage: lzlift e < input > container\n"
    "       lzlift d < container > output\n"
    "       lzlift -V | --version\n"
    "       lzlift -h | --help\n"
    "\n"
    "  e  encode: every Oodle stream that can be rebuilt bit for bit is replaced by\n"
    "     its decoded bytes, which a general compressor then shrinks well\n"
    "  d  decode: the container back into the original input, byte for byte; joined\n"
    "     containers (cat a.lzl b.lzl) give the inputs joined\n"
    "\n"
    "Reads standard input and writes standard output, never a terminal; on a terminal\n"
    "a progress line is shown on standard error, on pipes nothing is printed. The\n"
    "Oodle core library (" LZLIFT_LIBRARY_NAMES
    ") is looked for\n"
    "in this program's directory, then in ../lib/lzlift/ next to it (/usr/lib/lzlift/\n"
    "for /usr/bin/lzlift), never elsewhere; without it e replaces no stream.\n"
    "--version tells which library was loaded, or why none was.\n"
    "LZLIFT_THREADS=N runs N workers (0, the default: one per logical processor);\n"
    "the container is the same for any N.\n"
    "Exit codes: 0 success; 2 no or wrong arguments, a bad LZLIFT_THREADS, or a\n"
    "terminal as standard output (or as d's standard input); 217 failure (one line\n"
    "on standard error says why).\n"
    "\n"
    "  lzlift e < game.pak | xz -9 > game.pak.lzl.xz\n"
    "  xz -dc game.pak.lzl.xz | lzlift d > game.pak\n";

// What the command line asks for.
enum class TCommand { Encode, Decode, Usage, Help, Version, Wrong };

// The command of the argument list; for a wrong one, AWhy_out names the argument at fault.
TCommand ParseCommand(int argc, char** argv, std::string& AWhy_out) {
  if (argc <= 1) return TCommand::Usage;
  const std::string first = argv[1];
  TCommand command = TCommand::Wrong;
  if (first == "e")
    command = TCommand::Encode;
  else if (first == "d")
    command = TCommand::Decode;
  else if (first == "-h" || first == "--help")
    command = TCommand::Help;
  else if (first == "-V" || first == "--version")
    command = TCommand::Version;
  if (command == TCommand::Wrong) {
    AWhy_out = Msg::UnknownArgument(first);
  } else if (argc > 2) {
    AWhy_out = Msg::SurplusArgument(argv[2], first);
    command = TCommand::Wrong;
  }
  return command;
}

// The worker count that LZLIFT_THREADS asks for: 0 (one per logical processor) when it is not set or
// empty, else a whole number from 0 to MAX_THREADS in decimal digits. Anything else is false, with
// AWhy_out saying why.
bool ThreadsFromEnvironment(int32_t& AThreads_out, std::string& AWhy_out) {
  AThreads_out = 0;
  const char* value = std::getenv("LZLIFT_THREADS");
  if (value == nullptr || *value == '\0') return true;
  const std::string text = value;
  int64_t threads = 0;
  bool number = text.size() <= 4;
  for (char c : text) {
    if (c < '0' || c > '9') number = false;
    if (number) threads = threads * 10 + (c - '0');
  }
  if (!number || threads > MAX_THREADS) {
    AWhy_out = "LZLIFT_THREADS is '" + text + "': give a number of workers from 1 to " +
               std::to_string(MAX_THREADS) + ", or 0 for one per logical processor";
    return false;
  }
  AThreads_out = static_cast<int32_t>(threads);
  return true;
}

// A failure to write standard output, after which a closed pipe ends the run by its signal.
bool IsWriteError(const char* AWhat) { return std::string(AWhat).rfind(Msg::STREAM_WRITE_ERROR, 0) == 0; }

// Writes AText to standard output; false, after a line on standard error, when it could not be written.
bool WriteOutputText(const std::string& AText) {
  try {
    THandleStream output(platform::std_output_handle());
    output.WriteBuffer(AText.data(), static_cast<int32_t>(AText.size()));
    return true;
  } catch (const EStreamError& failure) {
    if (platform::output_reader_gone()) platform::end_by_broken_pipe();
    platform::report_error(std::string("lzlift: ") + failure.what());
    return false;
  }
}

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
  // Nobody reads the output any more: end as cat does, by the signal, without a line.
  if (IsWriteError(what) && platform::output_reader_gone()) platform::end_by_broken_pipe();
  platform::report_error(std::string("lzlift: ") + what);
  // Worker threads may still be running; end at once without running global destructors under them.
  platform::exit_now(EXIT_FAILURE_CODE);
}

// Runs one mode between the standard handles, with counting streams around them for the progress
// line: ARun(input, output, counters). The progress line is cleared when this returns or throws, so
// before any failure is reported.
template <class TRun>
void RunMode(const char* AMode, const char* AStreamsWord, bool AFound, TRun ARun) {
  THandleStream input(platform::std_input_handle());
  THandleStream output(platform::std_output_handle());
  TProgress progress(AMode, AStreamsWord, platform::regular_file_remaining(platform::std_input_handle()),
                     AFound);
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
  int status = 0;
  try {
    OodleDLL::Init();
    std::string wrong;
    const TCommand command = ParseCommand(argc, argv, wrong);
    const bool mode = command == TCommand::Encode || command == TCommand::Decode;
    int32_t threads = 0;
    if (mode && !ThreadsFromEnvironment(threads, wrong)) {
      platform::write_error_text("lzlift: " + wrong + "\n");
      status = EXIT_USAGE_CODE;
    } else if (mode && platform::output_is_terminal()) {
      platform::write_error_text(std::string("lzlift: ") + Msg::OUTPUT_IS_TERMINAL + "\n");
      status = EXIT_USAGE_CODE;
    } else if (command == TCommand::Decode && platform::input_is_terminal()) {
      platform::write_error_text(std::string("lzlift: ") + INPUT_IS_TERMINAL + "\n");
      status = EXIT_USAGE_CODE;
    } else if (mode) {
      // Only where someone watches: on pipes nothing is printed.
      if (!OodleDLL::DLLLoaded && platform::error_is_terminal())
        platform::write_error_text(
            "lzlift: " +
            Msg::NoLibraryWarning(OodleDLL::WhyNotLoaded(), command == TCommand::Encode ? 'e' : 'd') + "\n");
      if (command == TCommand::Encode) {
        RunMode("e", "kept", true,
                [threads](TStream& AInput, TStream& AOutput, TProgressCounters& ACounters) {
                  TEncodeProgress observer(ACounters);
                  Encode(AInput, AOutput, threads, &observer);
                });
      } else {
        RunMode("d", "rebuilt", false,
                [threads](TStream& AInput, TStream& AOutput, TProgressCounters& ACounters) {
                  TDecodeProgress observer(ACounters);
                  Decode(AInput, AOutput, threads, &observer);
                });
      }
    } else if (command == TCommand::Usage) {
      platform::write_error_text(USAGE);
      status = EXIT_USAGE_CODE;
    } else if (command == TCommand::Help) {
      if (!WriteOutputText(USAGE)) status = EXIT_FAILURE_CODE;
    } else if (command == TCommand::Version) {
      if (!WriteOutputText("lzlift " LZLIFT_VERSION "\ncodec library: " + OodleDLL::DescribeLibrary() + "\n"))
        status = EXIT_FAILURE_CODE;
    } else {
      platform::write_error_text("lzlift: " + wrong + "\n" + USAGE);
      status = EXIT_USAGE_CODE;
    }
  } catch (const std::bad_alloc&) {
    fail(Msg::OUT_OF_MEMORY);
  } catch (const std::exception& failure) {
    fail(failure.what());
  } catch (...) {
    fail(Msg::UNKNOWN_FAILURE);
  }
  OodleDLL::Deinit();
  return status;
}
