// bounds_report.cpp - encode's bounds tried both ways, in process with the stand-in (set
// LZLIFT_STANDIN_COST=vendor for the vendor's costs):
//   windows  one 32 MiB window of stand-in streams of text-like data at ratios 2 to 32 and at several
//            levels: streams kept, trial decodes and compressions per stream, seconds;
//   kinds    the same for windows of tables and of pictures at ratios 2 to 32, and a window of every
//            codec at every level (ratio 32, text, tables and pictures taking turns);
//   hostile  the worst crafted input of each kind (the scanner's walks, trial decodes, compress
//            tries) against the dearest real window (level 9, ratio 32): seconds per MiB of input;
//   levels   archives of eight windows whose streams' levels change by window, by run of files or
//            from stream to stream, of codec 8 or of the four codecs: streams kept (in all, and in the
//            window that keeps the least), compressions per stream and the verification work in
//            level-8 equivalents per byte (every codec's try costing what codec 8's does);
//   sizing   the scan and sizing alone of one window of eight 10 MiB streams (level 4), on one
//            processor and on PROCESSORS: seconds, and the trial decodes made.
// Usage: bounds_report windows|kinds|hostile|levels|sizing [PROCESSORS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/counting_stream.h"
#include "buffers/stream.h"
#include "codec/levels.h"
#include "codec/oodle_dll.h"
#include "container/container_format.h"
#include "encoder/encode.h"
#include "encoder/row_sink.h"
#include "standin/standin_sample_data.h"
#include "support/codec_fixture.h"
#include "support/harness.h"
#include "support/hostile_inputs.h"
#include "support/scan_window.h"

namespace {

class TTally : public TEncodeObserver {
 public:
  void OnCandidate(const TCandidateReport& r) override {
    Candidates++;
    if (r.Outcome == TCandidateOutcome::Kept) Kept++;
    if (r.Outcome == TCandidateOutcome::OverBudget) OverBudget++;
    if (r.Outcome != TCandidateOutcome::Kept) Lost.push_back(r);
  }
  std::vector<TCandidateReport> Lost;
  void OnStats(const TEncodeStats& s) override { Stats = s; }
  int64_t Candidates = 0, Kept = 0, OverBudget = 0;
  TEncodeStats Stats;
};

std::string text(size_t ASize, uint64_t ASeed) {
  const std::vector<uint8_t> bytes = standin::make_sample(standin::SampleKind::text, ASize, ASeed);
  return std::string(bytes.begin(), bytes.end());
}

// What the decoded bytes of a window's streams look like.
enum class TKind { Text, Table, Picture };
const char* kind_name(TKind AKind) {
  return AKind == TKind::Text ? "text" : AKind == TKind::Table ? "table" : "picture";
}

// ASize new bytes of kind AKind: words; records of a table (an id, a name, a price, a flag, in fixed
// columns); or rows of a grey picture, a gradient with a little noise.
std::string fresh_piece(TKind AKind, size_t ASize, uint64_t ASeed) {
  if (AKind == TKind::Text) return text(ASize, ASeed);
  standin::SampleRng rng(ASeed);
  std::string out;
  out.reserve(ASize + 64);
  if (AKind == TKind::Table) {
    static const char* const NAMES[] = {"anvil", "barrel", "crate", "lantern",
                                        "rope",  "shield", "torch", "wagon"};
    char line[64];
    while (out.size() < ASize) {
      const int n =
          std::snprintf(line, sizeof line, "%08llu;%-10s;%7llu.%02llu;%c\n",
                        static_cast<unsigned long long>(rng.below(100000000)), NAMES[rng.below(8)],
                        static_cast<unsigned long long>(rng.below(100000)),
                        static_cast<unsigned long long>(rng.below(100)), rng.below(2) != 0 ? 'Y' : 'N');
      out.append(line, static_cast<size_t>(n));
    }
  } else {
    const uint64_t ax = rng.below(4), ay = rng.below(4), base = rng.below(256);
    for (uint64_t y = 0; out.size() < ASize; y++)
      for (uint64_t x = 0; x < 256; x++)
        out += static_cast<char>((base + ax * x + ay * y + rng.below(8)) & 0xFF);
  }
  out.resize(ASize);
  return out;
}

// Decoded bytes of kind AKind that the stand-in shrinks about ARatio : 1, like a file of similar
// parts: pieces of 4 KiB, each new (text shrinks about 2.3 times at level 8) with a chance of
// 2.3 / ARatio, else a copy of one of the last sixteen pieces with two bytes changed.
std::string decoded_at_ratio(size_t ASize, double ARatio, uint64_t ASeed, TKind AKind = TKind::Text) {
  constexpr size_t PIECE = 4096;
  const uint64_t fresh = static_cast<uint64_t>(std::min(1.0, 2.3 / ARatio) * 1000000);
  standin::SampleRng rng(ASeed);
  std::string out;
  out.reserve(ASize + PIECE);
  while (out.size() < ASize) {
    if (out.size() < PIECE || rng.below(1000000) < fresh) {
      out += fresh_piece(AKind, PIECE, rng.next());
    } else {
      const size_t back = std::min(out.size() / PIECE, size_t{16});
      const size_t from = out.size() - PIECE * (1 + rng.below(back));
      std::string copy = out.substr(from - from % PIECE, PIECE);
      for (int k = 0; k < 2; k++) copy[rng.below(copy.size())] = static_cast<char>('a' + rng.below(26));
      out += copy;
    }
  }
  out.resize(ASize);
  return out;
}

// One window of streams of kind AKind at ARatio, made by codec ACodec at ALevel, with short gaps
// between them; AMedian gets the median ratio of its streams.
std::string window_of_streams(double ARatio, int32_t ALevel, uint64_t ASeed, double* AMedian,
                              TKind AKind = TKind::Text, int32_t ACodec = 8) {
  std::string input;
  std::vector<double> ratios;
  standin::SampleRng rng(ASeed);
  // The streams' compressed bytes fill one window; their decoded bytes stay within the quarter of the
  // default budget that a window's decoded bytes may take (1 GiB).
  int64_t decoded_total = 0;
  for (;;) {
    const size_t size = 16384 + static_cast<size_t>(rng.below(2 << 20));
    if (decoded_total + static_cast<int64_t>(size) >= (int64_t{1000} << 20)) break;
    const std::string decoded = decoded_at_ratio(size, ARatio, rng.next(), AKind);
    const std::string stream = std::string(16 + rng.below(200), 'g') + make_stream(decoded, ACodec, ALevel);
    if (input.size() + stream.size() > CHUNKSIZE) break;
    ratios.push_back(static_cast<double>(decoded.size()) / static_cast<double>(stream.size()));
    decoded_total += static_cast<int64_t>(decoded.size());
    input += stream;
  }
  std::sort(ratios.begin(), ratios.end());
  *AMedian = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  return input;
}

// Encode of AInput into a sink that only counts, so that the time is encode's alone (a container
// held in memory would add the copies of a growing buffer of up to a GiB).
double seconds_of(const std::string& AInput, int32_t AProcessors, TTally* ATally,
                  const TEncodeLimits& ALimits = {}) {
  TMemoryStream input;
  load_stream(input, AInput);
  std::atomic<int64_t> written{0};
  TCountingStream sink(written);
  const auto start = std::chrono::steady_clock::now();
  Encode(input, sink, AProcessors, ATally, ALimits);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Encodes AInput and prints a row: ALabel's cells, then the median ratio, the streams and those kept,
// the trial decodes and compressions per stream and the seconds; then each stream not kept.
void window_row(const std::string& ALabel, const std::string& AInput, double AMedian, int32_t AProcessors) {
  TTally tally;
  const double s = seconds_of(AInput, AProcessors, &tally);
  const double sized = static_cast<double>(std::max<int64_t>(tally.Stats.Sized, 1));
  std::printf("| %s | %.1f | %lld | %lld | %.2f | %.2f | %.1f |\n", ALabel.c_str(), AMedian,
              static_cast<long long>(tally.Candidates), static_cast<long long>(tally.Kept),
              static_cast<double>(tally.Stats.WalkDecodes) / sized,
              static_cast<double>(tally.Stats.Compressions) /
                  static_cast<double>(std::max<int64_t>(tally.Candidates, 1)),
              s);
  for (const TCandidateReport& lost : tally.Lost)
    std::printf("|   | not kept: offset %lld, %d bytes, bound %d, decoded %d, outcome %d |\n",
                static_cast<long long>(lost.Offset), lost.Compressed, lost.Bound, lost.Decoded,
                static_cast<int>(lost.Outcome));
  std::fflush(stdout);
}

void windows(int32_t AProcessors) {
  std::printf(
      "| ratio asked | level | median ratio | streams | kept | trial decodes / stream | compressions / "
      "stream | seconds |\n|---|---|---|---|---|---|---|---|\n");
  struct Row {
    double ratio;
    int32_t level;
  };
  const Row rows[] = {{2, 8},  {4, 8},  {8, 8},  {16, 8}, {32, 8}, {64, 8}, {64, 9},
                      {64, 7}, {64, 6}, {64, 5}, {64, 4}, {64, 1}, {64, -4}};
  uint64_t seed = 100;
  for (const Row& r : rows) {
    double median = 0;
    const std::string input = window_of_streams(r.ratio, r.level, ++seed, &median);
    char label[32];
    std::snprintf(label, sizeof label, "%.0f | %d", r.ratio, r.level);
    window_row(label, input, median, AProcessors);
  }
}

// Windows of tables and pictures at ratios 2 to 32 (codec 8, level 8), then a window of every codec at
// every level that makes streams, at ratio 32, the kinds taking turns.
void kinds(int32_t AProcessors) {
  std::printf(
      "| kind | codec | ratio asked | level | median ratio | streams | kept | trial decodes / stream | "
      "compressions / stream | seconds |\n|---|---|---|---|---|---|---|---|---|---|\n");
  uint64_t seed = 300;
  const auto row = [&](TKind AKind, int32_t ACodec, double ARatio, int32_t ALevel) {
    double median = 0;
    const std::string input = window_of_streams(ARatio, ALevel, ++seed, &median, AKind, ACodec);
    char label[64];
    std::snprintf(label, sizeof label, "%s | %d | %.0f | %d", kind_name(AKind), ACodec, ARatio, ALevel);
    window_row(label, input, median, AProcessors);
  };
  for (const TKind kind : {TKind::Table, TKind::Picture})
    for (const double ratio : {2.0, 4.0, 8.0, 16.0, 32.0}) row(kind, 8, ratio, 8);
  int turn = 0;
  for (const int32_t codec : {8, 9, 11, 13})
    for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++)
      if (level != 0) row(static_cast<TKind>(turn++ % 3), codec, 32, level);
}

void hostile(int32_t AProcessors) {
  struct Case {
    const char* kind;
    const char* name;
    std::string input;
  };
  double median = 0;
  std::vector<Case> cases;
  cases.push_back({"real", "a window of streams at level 9, ratio 32", window_of_streams(32, 9, 7, &median)});
  cases.push_back({"walk", "65,000 headers into one chain of 100,000 blocks",
                   make_hostile_input(THostileFamily::SharedChain, 65000, 100000)});
  cases.push_back({"trial", "independent units, 140 runs each", make_independent_units(140, 4 << 20)});
  cases.push_back({"trial", "runs, 8,189 blocks", make_hostile_input(THostileFamily::Runs, 8189)});
  cases.push_back({"compress", "16 streams of 6 KB that claim 64 MiB each", make_claiming_streams(16, 64)});
  cases.push_back({"compress", "128 streams of 6 KB that claim 4 MiB each", make_claiming_streams(128, 4)});
  cases.push_back({"compress", "every level taught, then 16 streams of 6 KB that claim 64 MiB each",
                   make_taught_then_claims(16)});
  std::printf(
      "| kind | input | MiB in | candidates | over-budget | compressions | seconds | s per MiB |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    TTally tally;
    const double s = seconds_of(c.input, AProcessors, &tally);
    const double mib = static_cast<double>(c.input.size()) / (1 << 20);
    std::printf("| %s | %s | %.2f | %lld | %lld | %lld | %.1f | %.2f |\n", c.kind, c.name, mib,
                static_cast<long long>(tally.Candidates), static_cast<long long>(tally.OverBudget),
                static_cast<long long>(tally.Stats.Compressions), s, s / mib);
    std::fflush(stdout);
  }
}

// The levels of a realistic mix: half 8, a fifth 4, 15 % 6, a tenth 9, 5 % -2.
int32_t mixed_level(standin::SampleRng& ARng) {
  const uint64_t x = ARng.below(100);
  return x < 50 ? 8 : x < 70 ? 4 : x < 85 ? 6 : x < 95 ? 9 : -2;
}

class TByWindow : public TTally {
 public:
  void OnCandidate(const TCandidateReport& r) override {
    TTally::OnCandidate(r);
    const auto w = static_cast<size_t>(r.Offset / CHUNKSIZE);
    if (Windows.size() <= w) Windows.resize(w + 1);
    Windows[w].first++;
    if (r.Outcome == TCandidateOutcome::Kept) Windows[w].second++;
    if (r.Decoded > 0) DecodedBytes += r.Decoded;
    if (Work.size() <= w) Work.resize(w + 1), Least.resize(w + 1), Bytes.resize(w + 1);
    // Bit codec index x 16 + (level & 15) of LevelsTried stands for a try at that level.
    for (int32_t b = 0; b < 64; b++)
      if (((r.LevelsTried >> b) & 1) != 0)
        Work[w] += Level8Equivalents(b % 16 > MAX_LEVEL ? b % 16 - 16 : b % 16, r.Decoded);
    if (r.Level != 0) Least[w] += Level8Equivalents(LevelOf(r.Level), r.Decoded);
    Bytes[w] += r.Decoded;
  }
  // Per window: the work of its streams' tries (the walks', not the idle workers'), the work of one
  // try per kept stream at the pair it was kept with, and the decoded bytes.
  std::vector<double> Work, Least, Bytes;
  std::vector<std::pair<int64_t, int64_t>> Windows;  // streams, kept
  int64_t DecodedBytes = 0;
};

void levels(int32_t AProcessors) {
  struct Layout {
    const char* name;
    // 0 by window, 1 by run of 20 files, 2 each stream its own, 3 no level reproduces, 4 level 6 alone;
    // 5 the four codecs by window (levels by run of files), 6 codec and level by run of 20 files
    int kind;
  };
  const Layout layouts[] = {{"by window: 8, 8, 4, 6, 8, 8, -2, 9", 0},
                            {"by run of 20 files, the mix", 1},
                            {"each stream its own level, the mix", 2},
                            {"level 6 alone", 4},
                            {"no level reproduces (other options)", 3},
                            {"four codecs by window, levels by run of 20 files", 5},
                            {"four codecs and the mix, by run of 20 files", 6}};
  const int32_t codecs[4] = {8, 9, 11, 13};
  std::printf(
      "| layout | streams | kept | kept in the worst window | compressions / stream | level-8 "
      "equivalents / byte | speculative, on idle workers | seconds |\n|---|---|---|---|---|---|---|---|\n");
  const int32_t by_window[8] = {8, 8, 4, 6, 8, 8, -2, 9};
  // LZLIFT_BENCH_WINDOWS: how many windows each archive has (default 8; by window, the levels repeat).
  const char* windows_text = std::getenv("LZLIFT_BENCH_WINDOWS");
  const size_t windows =
      windows_text != nullptr ? std::max<size_t>(1, std::strtoul(windows_text, nullptr, 10)) : 8;
  // LZLIFT_BENCH_LAYOUTS: the kinds of layout to run (digits, as above; default all).
  const char* kinds_text = std::getenv("LZLIFT_BENCH_LAYOUTS");
  for (const Layout& layout : layouts) {
    if (kinds_text != nullptr && std::strchr(kinds_text, '0' + layout.kind) == nullptr) continue;
    standin::SampleRng rng(77);
    std::string input;
    int32_t run_level = 8, run_codec = 8;
    for (int64_t n = 0; input.size() < windows * static_cast<size_t>(CHUNKSIZE) - (3 << 20); n++) {
      const size_t window = input.size() / CHUNKSIZE;
      if (n % 20 == 0) run_level = mixed_level(rng);
      if (layout.kind == 6 && n % 20 == 0) run_codec = codecs[rng.below(4)];
      const int32_t level = layout.kind == 0                       ? by_window[window % 8]
                            : layout.kind == 1 || layout.kind >= 5 ? run_level
                            : layout.kind == 4                     ? 6
                                                                   : mixed_level(rng);
      const int32_t codec = layout.kind == 5 ? codecs[window % 4] : layout.kind == 6 ? run_codec : 8;
      const size_t size = 16384 + static_cast<size_t>(rng.below(1 << 20));
      const std::string decoded = decoded_at_ratio(size, 2 + static_cast<double>(rng.below(30)), rng.next());
      const std::string stream =
          layout.kind == 3 ? make_foreign_stream(decoded) : make_stream(decoded, codec, level);
      std::string gap(16 + rng.below(4000), 'g');
      // A stream is not cut by a window's end.
      const size_t end = (input.size() / CHUNKSIZE + 1) * CHUNKSIZE;
      if (input.size() + gap.size() + stream.size() > end) gap.assign(end - input.size() + 100, 'g');
      input += gap + stream;
    }
    TByWindow tally;
    const double s = seconds_of(input, AProcessors, &tally);
    double work = 0;
    for (int32_t k = 0; k < CODEC_COUNT; k++)
      for (int32_t level = MIN_LEVEL; level <= MAX_LEVEL; level++)
        work += Level8Equivalents(level, tally.Stats.LevelBytes[WorkSlot(OptionValue(k, level))]);
    double worst = 1;
    for (const auto& [streams, kept] : tally.Windows)
      if (streams >= 30) worst = std::min(worst, static_cast<double>(kept) / static_cast<double>(streams));
    std::printf("| %s | %lld | %lld | %.1f %% | %.2f | %.2f | %.2f | %.1f |\n", layout.name,
                static_cast<long long>(tally.Candidates), static_cast<long long>(tally.Kept), 100 * worst,
                static_cast<double>(tally.Stats.Compressions) /
                    static_cast<double>(std::max<int64_t>(tally.Candidates, 1)),
                work / static_cast<double>(std::max<int64_t>(tally.DecodedBytes, 1)),
                static_cast<double>(tally.Stats.SpeculativeEquivalents) /
                    static_cast<double>(std::max<int64_t>(tally.DecodedBytes, 1)),
                s);
    // LZLIFT_BENCH_DETAIL: each window's level-8 equivalents per byte, and what one try per stream costs.
    if (std::getenv("LZLIFT_BENCH_DETAIL") != nullptr)
      for (size_t w = 0; w < tally.Work.size(); w++)
        std::printf("  window %zu: %.2f (one try per stream: %.2f)\n", w,
                    tally.Work[w] / std::max(tally.Bytes[w], 1.0),
                    tally.Least[w] / std::max(tally.Bytes[w], 1.0));
    std::fflush(stdout);
  }
}

// Takes every sized stream and keeps nothing of it, so that only the scan and sizing are timed.
class TDiscardingSink final : public TRowSink {
 public:
  bool StoreFull() const override { return false; }
  bool Record(const TCandidate&, int32_t, TPoolBuffer) override {
    Rows++;
    return true;
  }
  TWindowCrcs& Crcs() override { return WindowCrcs; }
  int64_t Rows = 0;
  TWindowCrcs WindowCrcs;
};

void sizing(int32_t AProcessors) {
  std::string input;
  for (uint64_t i = 0; i < 8; i++)
    input += std::string(100, 'g') +
             make_stream(decoded_at_ratio((size_t{10} << 20) - 1000 * (i + 1), 4, 700 + i), 8, 4);
  std::printf(
      "| processors | streams | trial decodes | decoded bytes asked (MiB) | seconds "
      "|\n|---|---|---|---|---|\n");
  double one = 0;
  for (const int32_t processors : {1, AProcessors}) {
    TDiscardingSink sink;
    const TWindowScan run = scan_window(input, processors, sink, int64_t{1} << 30);
    if (processors == 1) one = run.Seconds;
    std::printf("| %d | %lld | %lld | %.0f | %.3f |\n", processors, static_cast<long long>(sink.Rows),
                static_cast<long long>(run.Decodes), static_cast<double>(run.Bytes) / (1 << 20), run.Seconds);
    if (processors != 1) std::printf("speed-up on %d processors: %.2f x\n", processors, one / run.Seconds);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bounds_report windows|kinds|hostile|levels|sizing [PROCESSORS]\n");
    return 2;
  }
  const int32_t processors = argc == 3 ? std::atoi(argv[2]) : 1;
  // The library file beside the program, as lzlift loads it: its vendor-cost mode is the file's.
  OodleDLL::Init();
  if (!OodleDLL::DLLLoaded) {
    std::fprintf(stderr, "bounds_report: no codec library beside the program\n");
    return 1;
  }
  if (std::strcmp(argv[1], "write-real") != 0)
    std::printf("cost mode: %s, %d processor(s)\n",
                std::getenv("LZLIFT_STANDIN_COST") != nullptr ? std::getenv("LZLIFT_STANDIN_COST") : "own",
                processors);
  if (std::strcmp(argv[1], "windows") == 0) {
    windows(processors);
  } else if (std::strcmp(argv[1], "write-real") == 0) {
    // The real window of the hostile table, to standard output, for runs of the program on it.
    double median = 0;
    const std::string input = window_of_streams(32, 9, 7, &median);
    return std::fwrite(input.data(), 1, input.size(), stdout) == input.size() ? 0 : 1;
  } else if (std::strcmp(argv[1], "kinds") == 0) {
    kinds(processors);
  } else if (std::strcmp(argv[1], "levels") == 0) {
    levels(processors);
  } else if (std::strcmp(argv[1], "hostile") == 0) {
    hostile(processors);
  } else if (std::strcmp(argv[1], "sizing") == 0) {
    sizing(processors);
  } else {
    return 2;
  }
  return 0;
}
