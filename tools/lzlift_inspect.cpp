// lzlift_inspect.cpp - lists a container as `xz --list` lists an .xz file (inspect_container.cpp), or
// shows what encode finds in any other file and what it does with each stream: the encode pipeline
// itself runs, with an observer, and its container is only counted.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/counting_stream.h"
#include "buffers/stream.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "encoder/level_order.h"
#include "inspect_container.h"
#include "platform/platform.h"

namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when TCandidateOutcome grows. The names go into the JSON lines without escaping, so a new
// one must hold no quote or backslash.
const char* outcome_name(TCandidateOutcome AOutcome) {
  switch (AOutcome) {
    case TCandidateOutcome::DecodeFailed: return "decode-failed";
    case TCandidateOutcome::NotLarger: return "not-larger";
    case TCandidateOutcome::Decoded: return "decoded";
    case TCandidateOutcome::Overlapped: return "overlapped";
    case TCandidateOutcome::Unverified: return "unverified";
    case TCandidateOutcome::Kept: return "kept";
    case TCandidateOutcome::OverBudget: return "over-budget";
  }
  // Reached only by a value that matches none of the cases above; the caller still gets a
  // printable string, not a null pointer.
  return "unknown";
}

// The (codec, level) pairs of a mask of tries (LevelBit), codec by codec and lowest level first,
// joined by ASeparator: as option values (the level itself for codec 8) with AValues, else as the
// level for codec 8 and CODEC:LEVEL for the others.
std::string level_list(uint64_t AMask, const char* ASeparator, bool AValues) {
  std::string text;
  // k is an index into CODEC_IDS, not a codec number; index 0 is codec 8, which is why k == 0
  // decides the short form below.
  for (int32_t k = 0; k < CODEC_COUNT; k++) {
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
      const int32_t option = OptionValue(k, level);
      // Level 0 is passed over even if its bit is set, so a mask holding nothing else gives an
      // empty string.
      if (level == 0 || (AMask & LevelBit(option)) == 0) continue;
      if (!text.empty()) text += ASeparator;
      // The condition is AValues || k == 0 as a whole. With AValues the result is bare integers,
      // which the JSON output can put between square brackets as they are.
      text += AValues || k == 0 ? std::to_string(option)
                                : std::to_string(CODEC_IDS[k]) + ":" + std::to_string(level);
    }
  }
  return text;
}

class TPrinter : public TEncodeObserver {
 public:
  // AJson: a record per stream; else, with ARows, a table row per stream.
  TPrinter(bool AJson, bool ARows) : FJson(AJson), FRows(ARows) {
    if (!FJson && FRows)
      std::printf("%14s %12s %12s %5s %12s %5s %5s  %s\n", "offset", "compressed", "bound", "class",
                  "decoded", "codec", "level", "outcome");
  }
  void OnCandidate(const TCandidateReport& r) override {
    Found++;
    if (r.Decoded > r.Compressed) {
      const auto w = static_cast<size_t>(r.Offset / CHUNKSIZE);
      if (Windows.size() <= w) Windows.resize(w + 1);
      Windows[w].Decoded++;
      if (r.Outcome == TCandidateOutcome::Kept) {
        Windows[w].Kept++;
      } else {
        Windows[w].TriedByLost |= r.LevelsTried;
      }
    }
    if (r.Decoded > 0 && r.Outcome != TCandidateOutcome::NotLarger) Decoded++;
    if (r.Outcome == TCandidateOutcome::OverBudget) OverBudget++;
    if (r.Outcome == TCandidateOutcome::Kept) {
      Kept++;
      KeptCompressed += r.Compressed;
      KeptDecoded += r.Decoded;
      if (IsKnownOption(r.Level)) KeptPerLevel[WorkSlot(r.Level)]++;
    }
    // A kept stream's codec and level; 0 and 0 for the others.
    const bool kept = r.Outcome == TCandidateOutcome::Kept && IsKnownOption(r.Level);
    const int32_t codec = kept ? CodecIdOf(r.Level) : 0, level = kept ? LevelOf(r.Level) : 0;
    if (FJson) {
      // "option" is the value the container records; "tried" the option values tried.
      std::printf(
          "{\"offset\":%lld,\"compressed\":%d,\"bound\":%d,\"class\":%d,\"decoded\":%d,\"codec\":%d,"
          "\"level\":%d,\"option\":%d,\"outcome\":\"%s\",\"tried\":[%s],\"type\":\"stream\"}\n",
          static_cast<long long>(r.Offset), r.Compressed, r.Bound, r.Class, r.Decoded, codec, level, r.Level,
          outcome_name(r.Outcome), level_list(r.LevelsTried, ",", true).c_str());
    } else if (FRows) {
      char codecText[8] = "-", levelText[8] = "-";
      if (kept) {
        std::snprintf(codecText, sizeof codecText, "%d", codec);
        std::snprintf(levelText, sizeof levelText, "%d", level);
      }
      std::printf("%14lld %12d %12d %5d %12d %5s %5s  %s\n", static_cast<long long>(r.Offset), r.Compressed,
                  r.Bound, r.Class, r.Decoded, codecText, levelText, outcome_name(r.Outcome));
    }
  }
  void OnWindowTimes(double AScanSeconds, double AVerifySeconds) override {
    ScanSeconds += AScanSeconds;
    VerifySeconds += AVerifySeconds;
  }
  void OnWindowProcessorTimes(const TProcessorTimes& ATimes) override {
    WindowTimes.push_back(ATimes);
    RunTimes.Add(ATimes);
  }
  void OnStats(const TEncodeStats& AStats) override { Stats = AStats; }
  std::vector<TProcessorTimes> WindowTimes;  // in the order the windows ended
  TProcessorTimes RunTimes;                  // their sums
  TEncodeStats Stats;
  // Per window: the streams decoded, those kept, and the levels tried by those not kept.
  struct TWindowTally {
    int64_t Decoded = 0, Kept = 0;
    uint64_t TriedByLost = 0;
  };
  std::vector<TWindowTally> Windows;
  double ScanSeconds = 0, VerifySeconds = 0;
  int64_t Found = 0, Decoded = 0, Kept = 0, KeptCompressed = 0, KeptDecoded = 0, OverBudget = 0;
  std::array<int64_t, WORK_SLOTS> KeptPerLevel{};  // by WorkSlot

 private:
  bool FJson;
  bool FRows;
};

// The processor times of one window (AWindow from 1) or of the run (AWindow 0): a row of the table,
// or a JSON object on a line of its own.
void print_processor_times(const TProcessorTimes& t, size_t AWindow, bool AJson) {
  const std::string name = AWindow > 0 ? std::to_string(AWindow) : "all";
  if (AJson) {
    std::printf(
        "{\"processor_times\":{\"window\":%s,\"wall\":%.3f,\"workers\":%d,\"reading\":%.3f,"
        "\"scan\":%.3f,\"sizing\":%.3f,\"verification\":%.3f,\"writing\":%.3f,\"other\":%.3f,"
        "\"waiting\":%.3f,\"end_wall\":%.3f,\"end_waiting\":%.3f,\"stalled\":%.3f,\"blocked\":%.3f,\"longest_"
        "verification\":%.3f},\"type\":\"processor_times\"}\n",
        AWindow > 0 ? name.c_str() : "\"all\"", t.WallSeconds, t.Workers, t.Reading, t.Scan, t.Sizing,
        t.Verification, t.Writing, t.Other, t.Waiting, t.EndWallSeconds, t.EndWaiting, t.Stalled, t.Blocked,
        t.LongestVerification);
  } else {
    std::printf("%6s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
                name.c_str(), t.WallSeconds, t.Scan, t.Sizing, t.Verification, t.Writing, t.Reading, t.Other,
                t.Waiting, t.EndWallSeconds, t.EndWaiting, t.Stalled, t.Blocked, t.LongestVerification);
  }
}

constexpr const char* USAGE =
    "usage: lzlift-inspect [-v] [--json] [--list] FILE\n"
    "       lzlift-inspect -V | --version\n"
    "       lzlift-inspect -h | --help\n"
    "\n"
    "FILE (- for standard input) that is a container of lzlift e, or containers\n"
    "joined, is listed as xz --list lists an .xz file: the input it restores, its\n"
    "containers and blocks, the streams it keeps per codec and level, its check\n"
    "version and its ratio (container bytes to restored bytes). The checks' CRCs are\n"
    "not compared: lzlift d does that. --list reads FILE as a container even when it\n"
    "does not begin as one (a container written before containers held checks).\n"
    "\n"
    "Any other FILE goes through lzlift's encoder, and for every place where an Oodle\n"
    "stream was recognised it tells its offset, lengths, codec class and what\n"
    "`lzlift e` does with it (kept, with its codec and level; unverified,\n"
    "decode-failed, over-budget, ...), then a summary with the compressions per\n"
    "codec and level. The container is only counted, never written.\n"
    "\n"
    "On a terminal the output is one line of summary. Elsewhere it is the full\n"
    "report, a row per stream of an input file.\n"
    "  -v      everything: a row per block of a container (and its streams per\n"
    "          codec and level), or per stream of an input, and the processor\n"
    "          time of each phase window by window\n"
    "  --json  one JSON record per line, each with a \"type\": \"block\" per block\n"
    "          or \"stream\" per stream, \"processor_times\" per window and for the\n"
    "          run, and a \"summary\" last\n"
    "\n"
    "The codec library is looked for as lzlift looks for it: beside this program,\n"
    "then in ../lib/lzlift/ next to its directory.\n"
    "Exit codes: 0 success; 2 no or wrong arguments; 217 the file cannot be read, or\n"
    "it is a damaged container (one line on standard error says why).\n";

constexpr int EXIT_USAGE_CODE = 2;
constexpr int EXIT_FAILURE_CODE = 217;

// Wrong arguments: one line that says what is wrong, the usage on standard error, exit code 2.
int usage_error(const std::string& ALine) {
  platform::write_error_text("lzlift-inspect: " + ALine + "\n" + USAGE);
  return EXIT_USAGE_CODE;
}

// Writes AText to standard output raw, as the program's own texts: the C library's stdout would end
// the line with CR LF on Windows. 0, or 217 when it could not be written.
int write_output(const std::string& AText) {
  const auto length = static_cast<int32_t>(AText.size());
  return platform::write_handle(platform::std_output_handle(), AText.data(), length) == length
             ? 0
             : EXIT_FAILURE_CODE;
}

// The bytes read ahead to tell a container from other input, then the rest of the stream.
class TPrefixedStream : public TStream {
 public:
  TPrefixedStream(TStream& AStream, const uint8_t* APrefix, int32_t ACount)
      : FStream(AStream), FCount(ACount) {
    std::memcpy(FPrefix, APrefix, static_cast<size_t>(ACount));
  }
  int32_t Read(void* ABuffer, int32_t ACount) override {
    if (FAt < FCount) {
      const int32_t n = std::min(ACount, FCount - FAt);
      std::memcpy(ABuffer, FPrefix + FAt, static_cast<size_t>(n));
      FAt += n;
      return n;
    }
    return FStream.Read(ABuffer, ACount);
  }

 protected:
  const char* ClassName() const override { return "TPrefixedStream"; }

 private:
  TStream& FStream;
  uint8_t FPrefix[8];
  int32_t FCount;
  int32_t FAt = 0;
};

// Up to ACount bytes of AInput's start, fewer only at its end.
int32_t read_start(TStream& AInput, uint8_t* ABytes, int32_t ACount) {
  int32_t got = 0;
  while (got < ACount) {
    const int32_t n = AInput.Read(ABytes + got, ACount - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

struct TScanOptions {
  std::string Name;
  bool Json = false;
  bool Verbose = false;
  bool OneLine = false;  // on a terminal without -v
};

// "FILE: 626 streams found, 443 kept (codec 8: 300, 9: 143); 12.0 MiB replaced by 40.0 MiB".
void print_scan_line(const TScanOptions& AOptions, const TPrinter& APrinter, int64_t AContainerBytes) {
  std::array<int64_t, CODEC_COUNT> keptPerCodec{};
  for (int32_t k = 0; k < CODEC_COUNT; k++)
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++)
      keptPerCodec[static_cast<size_t>(k)] += APrinter.KeptPerLevel[WorkSlot(OptionValue(k, level))];
  const std::string perCodec = KeptPerCodecText(keptPerCodec);
  std::string overBudget;
  if (APrinter.OverBudget > 0) overBudget = ", " + std::to_string(APrinter.OverBudget) + " over budget";
  std::printf("%s: %lld streams found, %lld kept%s%s; container %lld bytes\n", AOptions.Name.c_str(),
              static_cast<long long>(APrinter.Decoded), static_cast<long long>(APrinter.Kept),
              perCodec.c_str(), overBudget.c_str(), static_cast<long long>(AContainerBytes));
}

// The summary record of a scan.
void print_scan_summary_json(const TScanOptions& AOptions, const TPrinter& printer, int64_t AContainerBytes) {
  std::string perLevel;
  for (int32_t k = 0; k < CODEC_COUNT; k++) {
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
      const int64_t n = level == 0 ? 0 : printer.KeptPerLevel[WorkSlot(OptionValue(k, level))];
      if (n == 0) continue;
      if (!perLevel.empty()) perLevel += ",";
      perLevel += "{\"codec\":" + std::to_string(CODEC_IDS[k]) + ",\"level\":" + std::to_string(level) +
                  ",\"streams\":" + std::to_string(n) + "}";
    }
  }
  std::string name;
  for (unsigned char c : AOptions.Name) {
    if (c == '"' || c == '\\') name += '\\';
    if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      name += escaped;
    } else {
      name += static_cast<char>(c);
    }
  }
  std::printf(
      "{\"type\":\"summary\",\"file\":\"%s\",\"kind\":\"input\",\"found\":%lld,\"decoded\":%lld,"
      "\"kept\":%lld,\"over_budget\":%lld,\"kept_compressed\":%lld,\"kept_decoded\":%lld,"
      "\"container_bytes\":%lld,\"kept_levels\":[%s]}\n",
      name.c_str(), static_cast<long long>(printer.Found), static_cast<long long>(printer.Decoded),
      static_cast<long long>(printer.Kept), static_cast<long long>(printer.OverBudget),
      static_cast<long long>(printer.KeptCompressed), static_cast<long long>(printer.KeptDecoded),
      static_cast<long long>(AContainerBytes), perLevel.c_str());
}

// Runs the encoder over AInput and prints what it found and did.
void run_scan(TStream& AInput, const TScanOptions& AOptions) {
  const bool verbose = AOptions.Verbose;
  const bool rows = !AOptions.OneLine;
  std::atomic<int64_t> containerBytes{0};
  TCountingStream container(containerBytes);  // the container is counted, not kept
  TPrinter printer(AOptions.Json, rows);
  Encode(AInput, container, 0, &printer);
  if (AOptions.Json) {
    for (size_t w = 0; w < printer.WindowTimes.size(); w++)
      print_processor_times(printer.WindowTimes[w], w + 1, true);
    print_processor_times(printer.RunTimes, 0, true);
    print_scan_summary_json(AOptions, printer, containerBytes.load());
    return;
  }
  if (AOptions.OneLine) {
    print_scan_line(AOptions, printer, containerBytes.load());
    return;
  }
  {
    std::printf("%sstreams found %lld, decoded %lld, kept %lld\n", rows ? "\n" : "",
                static_cast<long long>(printer.Found), static_cast<long long>(printer.Decoded),
                static_cast<long long>(printer.Kept));
    std::printf("kept streams replace %lld compressed bytes by %lld decoded bytes\n",
                static_cast<long long>(printer.KeptCompressed), static_cast<long long>(printer.KeptDecoded));
    std::printf("container size %lld bytes\n", static_cast<long long>(containerBytes.load()));
    std::printf("time: scan and size discovery %.3f s, verification %.3f s\n", printer.ScanSeconds,
                printer.VerifySeconds);
    const TProcessorTimes& run = printer.RunTimes;
    std::printf(
        "processor time: scan %.2f s, sizing %.2f s, verification %.2f s, writing %.2f s, reading %.2f s, "
        "other %.2f s; workers waiting %.2f s (at the windows' ends %.2f s), stalled in jobs %.2f s (blocked "
        "%.2f s) of %d workers x %.2f s; the dearest verification job %.2f s\n",
        run.Scan, run.Sizing, run.Verification, run.Writing, run.Reading, run.Other, run.Waiting,
        run.EndWaiting, run.Stalled, run.Blocked, run.Workers, run.WallSeconds, run.LongestVerification);
    if (verbose) {
      std::printf("%6s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "window", "wall s", "scan",
                  "sizing", "verify", "writing", "reading", "other", "waiting", "end wall", "end wait",
                  "stalled", "blocked", "longest");
      for (size_t w = 0; w < printer.WindowTimes.size(); w++)
        print_processor_times(printer.WindowTimes[w], w + 1, false);
    }
    const TEncodeStats& st = printer.Stats;
    if (printer.OverBudget > 0)
      std::printf("over budget: %lld streams given up unsized (trial-decode work or memory budget)\n",
                  static_cast<long long>(printer.OverBudget));
    std::printf(
        "trial decodes: %lld for %lld sized candidates (%.1f each), %lld made in all (%lld speculative, "
        "%lld candidates sized and thrown away); compressions %lld\n",
        static_cast<long long>(st.WalkDecodes), static_cast<long long>(st.Sized),
        st.Sized > 0 ? static_cast<double>(st.WalkDecodes) / static_cast<double>(st.Sized) : 0.0,
        static_cast<long long>(st.Decodes), static_cast<long long>(st.Decodes - st.WalkDecodes),
        static_cast<long long>(st.ThrownAway), static_cast<long long>(st.Compressions));
    double equivalents = 0;
    std::printf("%6s %6s %8s %12s %16s\n", "codec", "level", "kept", "compressions", "bytes compressed");
    std::array<int64_t, CODEC_COUNT> keptPerCodec{};
    for (int32_t k = 0; k < CODEC_COUNT; k++) {
      for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++) {
        const size_t at = WorkSlot(OptionValue(k, level));
        keptPerCodec[static_cast<size_t>(k)] += printer.KeptPerLevel[at];
        if (st.LevelCompressions[at] == 0 && printer.KeptPerLevel[at] == 0) continue;
        // Every codec's try costs what codec 8's does at that level.
        equivalents += Level8Equivalents(level, st.LevelBytes[at]);
        std::printf("%6d %6d %8lld %12lld %16lld\n", CODEC_IDS[k], level,
                    static_cast<long long>(printer.KeptPerLevel[at]),
                    static_cast<long long>(st.LevelCompressions[at]),
                    static_cast<long long>(st.LevelBytes[at]));
      }
    }
    std::printf("kept per codec:");
    for (int32_t k = 0; k < CODEC_COUNT; k++)
      std::printf(" %d: %lld", CODEC_IDS[k], static_cast<long long>(keptPerCodec[static_cast<size_t>(k)]));
    std::printf("\n");
    std::printf(
        "verification work: %.0f bytes in level-8 equivalents (at the codec's published speeds), "
        "%.2f compressions per kept stream; idle workers made %lld more (%lld bytes in level-8 "
        "equivalents) that no decision needed\n",
        equivalents,
        printer.Kept > 0 ? static_cast<double>(st.Compressions) / static_cast<double>(printer.Kept) : 0.0,
        static_cast<long long>(st.SpeculativeCompressions),
        static_cast<long long>(st.SpeculativeEquivalents));
    bool lost = false;
    for (const auto& w : printer.Windows) lost = lost || w.Decoded > w.Kept;
    if (lost) {
      std::printf("%6s %8s %8s %9s  %s\n", "window", "decoded", "kept", "not kept",
                  "levels they tried (CODEC:LEVEL beyond codec 8)");
      for (size_t w = 0; w < printer.Windows.size(); w++) {
        const auto& t = printer.Windows[w];
        if (t.Decoded == 0) continue;
        std::printf("%6zu %8lld %8lld %9lld  %s\n", w + 1, static_cast<long long>(t.Decoded),
                    static_cast<long long>(t.Kept), static_cast<long long>(t.Decoded - t.Kept),
                    t.Decoded > t.Kept ? level_list(t.TriedByLost, " ", false).c_str() : "-");
      }
    }
    std::printf(
        "memory: budget %lld MiB, work buffers at most %lld MiB, decoded bytes of a window at most %lld "
        "MiB\n",
        static_cast<long long>(st.MemoryBudget >> 20), static_cast<long long>(st.WorkBuffersPeak >> 20),
        static_cast<long long>(st.StorePeak >> 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_process();
  bool json = false, verbose = false, list = false;
  std::string path;
  bool have_path = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool alone = argc == 2;
    if (arg == "-V" || arg == "--version" || arg == "-h" || arg == "--help") {
      if (!alone)
        return usage_error("surplus argument '" + std::string(argv[i == 1 ? 2 : 1]) + "' after '" + argv[1] +
                           "'");
      if (arg == "-h" || arg == "--help") return write_output(USAGE);
      return write_output("lzlift-inspect " LZLIFT_VERSION "\n");
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option '" + arg + "'");
    } else if (!have_path) {
      path = arg;
      have_path = true;
    } else {
      return usage_error("surplus argument '" + arg + "' after the file '" + path + "'");
    }
  }
  if (!have_path) return usage_error("no file given");
  platform::FileHandle handle =
      path == "-" ? platform::std_input_handle() : platform::open_file_for_reading(path);
  if (handle == platform::INVALID_FILE_HANDLE) {
    platform::write_error_text("lzlift-inspect: cannot open " + path + ": " + platform::last_io_error() +
                               "\n");
    return EXIT_FAILURE_CODE;
  }
  int status = 0;
  OodleDLL::Init();
  try {
    THandleStream file(handle);
    uint8_t start[8];
    const int32_t got = read_start(file, start, sizeof start);
    TPrefixedStream input(file, start, got);
    const std::string name = path == "-" ? "(standard input)" : path;
    const bool oneLine = !verbose && !json && platform::output_is_terminal();
    if (list || LooksLikeContainer(start, got)) {
      ListContainers(input, {.Name = name, .Json = json, .Verbose = verbose});
    } else {
      if (!OodleDLL::DLLLoaded)
        platform::write_error_text("lzlift-inspect: no codec library loaded: " + OodleDLL::WhyNotLoaded() +
                                   "; nothing can be decoded\n");
      run_scan(input, {.Name = name, .Json = json, .Verbose = verbose, .OneLine = oneLine});
    }
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    platform::write_error_text(std::string("lzlift-inspect: ") + failure.what() + "\n");
    status = EXIT_FAILURE_CODE;
  }
  std::fflush(stdout);
  if (path != "-") platform::close_handle(handle);
  OodleDLL::Deinit();
  return status;
}
