// progress.cpp - the progress line on a terminal and the counters behind it.
#include "driver/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/thread_start.h"

namespace {

constexpr uint32_t REDRAW_MS = 250;
constexpr uint32_t STOP_POLL_MS = 25;  // how soon the thread sees that the run is over or interrupted
constexpr size_t PROGRESS_STACK_BYTES = 256 * 1024;
constexpr double SPEED_AFTER_SECONDS = 0.5;  // before that the speed says little
constexpr int32_t DEFAULT_COLUMNS = 80;      // the width taken when the terminal's is not known

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "812 B", "12.5 KiB", "1.2 GiB": at most 10 characters below a petabyte.
std::string FormatBytes(double ABytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (ABytes >= 1024.0 && unit < 4) {
    ABytes /= 1024.0;
    unit++;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", ABytes, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", ABytes, units[unit]);
  return text;
}

// "0:07", "12:34", "3:02:59", rounded up to whole seconds.
std::string FormatDuration(double ASeconds) {
  const auto total = static_cast<int64_t>(std::max(0.0, ASeconds) + 0.999);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  return text;
}

}  // namespace

void TEncodeProgress::OnCandidate(const TCandidateReport& AReport) {
  // Found: decoded to more than its compressed length, whatever verification made of it.
  if (AReport.Decoded > AReport.Compressed) FCounters.Found.fetch_add(1, std::memory_order_relaxed);
  if (AReport.Outcome == TCandidateOutcome::Kept) FCounters.Streams.fetch_add(1, std::memory_order_relaxed);
}

void TEncodeProgress::OnWindowWritten(int64_t AInputEnd) {
  FCounters.Done.store(AInputEnd, std::memory_order_relaxed);
}

int64_t TProgressCounters::InputDone() {
  platform::TLockGuard hold(Lock);
  const int64_t done = Done.load(std::memory_order_relaxed);
  if (!Restoring) return done;
  if (NextInputEnd > done && NextStreams > 0) {
    const int64_t written =
        std::clamp<int64_t>(Streams.load(std::memory_order_relaxed) - BaseStreams, 0, NextStreams);
    return done + static_cast<int64_t>(double(NextInputEnd - done) * double(written) / double(NextStreams));
  }
  const int64_t past = std::max<int64_t>(0, BytesOut.load(std::memory_order_relaxed) - BaseOutput);
  return std::max(done, std::min(BytesRead.load(std::memory_order_relaxed), done + past));
}

TDecodeProgress::TDecodeProgress(TProgressCounters& ACounters) : FCounters(ACounters) {
  platform::TLockGuard hold(FCounters.Lock);
  FCounters.Restoring = true;
}

void TDecodeProgress::OnStreamWritten() { FCounters.Streams.fetch_add(1, std::memory_order_relaxed); }

void TDecodeProgress::OnBlockRead(int32_t AStreams) {
  platform::TLockGuard hold(FCounters.Lock);
  FRead.push_back({FCounters.BytesRead.load(std::memory_order_relaxed), AStreams});
  Settle();
}

void TDecodeProgress::OnBlockWritten() {
  platform::TLockGuard hold(FCounters.Lock);
  // The thread that wrote the block's output calls this: the counts are those at its end.
  FWritten.push_back({FCounters.Streams.load(std::memory_order_relaxed),
                      FCounters.BytesOut.load(std::memory_order_relaxed)});
  Settle();
}

void TDecodeProgress::Settle() {
  while (!FWritten.empty() && !FRead.empty()) {
    FCounters.Done.store(FRead.front().InputEnd, std::memory_order_relaxed);
    FCounters.BaseStreams = FWritten.front().Streams;
    FCounters.BaseOutput = FWritten.front().Output;
    FRead.pop_front();
    FWritten.pop_front();
  }
  const bool group = !FRead.empty() && FRead.front().Streams > 0;
  FCounters.NextInputEnd = group ? FRead.front().InputEnd : -1;
  FCounters.NextStreams = group ? FRead.front().Streams : 0;
}

std::string ProgressLine(const char* AMode, const char* AStreamsWord, int64_t ABytesIn, int64_t ABytesOut,
                         int64_t AStreams, double ASeconds, int64_t ATotal, int64_t AFound,
                         int32_t AColumns) {
  const bool known = ATotal > 0;
  const size_t limit = static_cast<size_t>(AColumns > 0 ? AColumns : DEFAULT_COLUMNS) - 1;
  const std::string head = std::string("lzlift ") + AMode + ": ";
  // The fields in the order shown, each with the rank at which it goes when the line is too wide
  // (1 first); rank 0 stays.
  struct TField {
    std::string Text;
    int Rank;
  };
  std::vector<TField> fields;
  if (known) fields.push_back({std::to_string(std::min<int64_t>(100, ABytesIn * 100 / ATotal)) + "%", 0});
  fields.push_back({FormatBytes(double(ABytesIn)) + " in", 3});
  fields.push_back({FormatBytes(double(ABytesOut)) + " out", 2});
  fields.push_back({std::to_string(AStreams) +
                        (AFound >= 0 ? " of " + std::to_string(AFound) : std::string()) + " streams " +
                        AStreamsWord,
                    4});
  if (ASeconds >= SPEED_AFTER_SECONDS) fields.push_back({FormatBytes(double(ABytesIn) / ASeconds) + "/s", 1});
  if (known && ABytesIn > 0 && ASeconds >= SPEED_AFTER_SECONDS)
    fields.push_back(
        {FormatDuration(ASeconds * double(ATotal - std::min(ABytesIn, ATotal)) / double(ABytesIn)) + " left",
         0});
  std::string line;
  for (int dropped = 0; dropped <= 4; dropped++) {
    line = head;
    bool first = true;
    for (const TField& field : fields) {
      if (field.Rank != 0 && field.Rank <= dropped) continue;
      if (!first) line += ", ";
      line += field.Text;
      first = false;
    }
    if (line.size() <= limit) return line;
  }
  line.resize(limit);  // a terminal narrower than the share and the time left
  return line;
}

TProgress::TProgress(const char* AMode, const char* AStreamsWord, int64_t ATotal, bool AFound)
    : FMode(AMode), FStreamsWord(AStreamsWord), FTotal(ATotal), FShown(platform::error_is_terminal()) {
  if (AFound) Counters.Found.store(0, std::memory_order_relaxed);
  if (!FShown) return;
  FStartNs = NowNs();
  platform::watch_terminal_resize();
  FColumns = platform::terminal_columns();
  // Before any thread of the pipeline starts, so that they all leave interrupts to the progress thread.
  platform::hold_interrupts();
  try {
    FThread = StartThread(PROGRESS_STACK_BYTES, Run, this);
  } catch (const std::exception&) {
    FShown = false;  // no thread for it: the run goes on without a progress line
    platform::release_interrupts();
  }
}

TProgress::~TProgress() {
  if (!FShown) return;
  Finish();
  platform::release_interrupts();
}

void TProgress::Finish() {
  if (!FShown) return;
  platform::TLockGuard hold(FFinishLock);
  if (FFinished) return;
  FFinished = true;
  FStop.store(true, std::memory_order_release);
  platform::join_thread(FThread);
  Clear();
}

void TProgress::Clear() {
  if (FDrawn == 0) return;
  // Never as far as the last column, where the terminal would wrap.
  if (FColumns > 0) FDrawn = std::min(FDrawn, static_cast<size_t>(FColumns - 1));
  std::string clear(FDrawn + 2, ' ');
  clear.front() = '\r';
  clear.back() = '\r';
  platform::write_error_text(clear);
  FDrawn = 0;
}

void TProgress::Run(void* AContext) {
  auto* self = static_cast<TProgress*>(AContext);
  for (;;) {
    try {
      self->Draw();
    } catch (const std::exception&) {
      // Out of memory for the text: this redraw is skipped, the run goes on.
    }
    for (uint32_t waited = 0; waited < REDRAW_MS; waited += STOP_POLL_MS) {
      if (self->FStop.load(std::memory_order_acquire)) return;
      const int interrupt = platform::wait_for_interrupt(STOP_POLL_MS);
      if (interrupt != 0) {
        // Only this thread writes the line while it runs: the clear cannot cross a redraw.
        self->Clear();
        platform::end_by_interrupt(interrupt);
      }
    }
  }
}

void TProgress::Draw() {
  if (platform::terminal_resized()) {
    FColumns = platform::terminal_columns();
    if (FColumns > 0) FDrawn = std::min(FDrawn, static_cast<size_t>(FColumns - 1));
  }
  const double seconds = double(NowNs() - FStartNs) / 1e9;
  FShownDone = std::max(FShownDone, Counters.InputDone());
  const std::string line =
      ProgressLine(FMode, FStreamsWord, FShownDone, Counters.BytesOut.load(std::memory_order_relaxed),
                   Counters.Streams.load(std::memory_order_relaxed), seconds, FTotal,
                   Counters.Found.load(std::memory_order_relaxed), FColumns);
  // From the start of the line, with spaces over what is left of a longer line before it.
  std::string text(1, '\r');
  text += line;
  if (line.size() < FDrawn) text.append(FDrawn - line.size(), ' ');
  platform::write_error_text(text);
  FDrawn = std::max(line.size(), FDrawn);
}
