// progress.cpp - the progress line on a terminal and the counters behind it.
#include "driver/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "buffers/thread_start.h"

namespace {

constexpr uint32_t REDRAW_MS = 250;
constexpr uint32_t STOP_POLL_MS = 25;  // how soon the thread sees that the run is over
constexpr size_t PROGRESS_STACK_BYTES = 256 * 1024;
constexpr double SPEED_AFTER_SECONDS = 0.5;  // before that the speed says little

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

}  // namespace

int32_t TCountingStream::Read(void* Buffer, int32_t Count) {
  const int32_t moved = FStream.Read(Buffer, Count);
  if (moved > 0) FCount.fetch_add(moved, std::memory_order_relaxed);
  return moved;
}

int32_t TCountingStream::Write(const void* Buffer, int32_t Count) {
  const int32_t moved = FStream.Write(Buffer, Count);
  if (moved > 0) FCount.fetch_add(moved, std::memory_order_relaxed);
  return moved;
}

void TKeptCounter::OnCandidate(const TCandidateReport& AReport) {
  if (AReport.Outcome == TCandidateOutcome::Kept) FKept.fetch_add(1, std::memory_order_relaxed);
}

std::string ProgressLine(const char* AMode, const char* AStreamsWord, int64_t ABytesIn, int64_t ABytesOut,
                         int64_t AStreams, double ASeconds) {
  std::string line = std::string("lzlift ") + AMode + ": " + FormatBytes(double(ABytesIn)) + " in, " +
                     FormatBytes(double(ABytesOut)) + " out, " + std::to_string(AStreams) + " streams " +
                     AStreamsWord;
  if (ASeconds >= SPEED_AFTER_SECONDS) line += ", " + FormatBytes(double(ABytesIn) / ASeconds) + "/s";
  return line;
}

TProgress::TProgress(const char* AMode, const char* AStreamsWord)
    : FMode(AMode), FStreamsWord(AStreamsWord), FShown(platform::error_is_terminal()) {
  if (!FShown) return;
  FStartNs = NowNs();
  try {
    FThread = StartThread(PROGRESS_STACK_BYTES, Run, this);
  } catch (const std::exception&) {
    FShown = false;  // no thread for it: the run goes on without a progress line
  }
}

TProgress::~TProgress() {
  if (!FShown) return;
  FStop.store(true, std::memory_order_release);
  platform::join_thread(FThread);
  if (FDrawn == 0) return;
  std::string clear(FDrawn + 2, ' ');
  clear.front() = '\r';
  clear.back() = '\r';
  platform::write_error_text(clear);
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
      platform::sleep_ms(STOP_POLL_MS);
    }
  }
}

void TProgress::Draw() {
  const double seconds = double(NowNs() - FStartNs) / 1e9;
  const std::string line = ProgressLine(FMode, FStreamsWord, Counters.BytesIn.load(std::memory_order_relaxed),
                                        Counters.BytesOut.load(std::memory_order_relaxed),
                                        Counters.Streams.load(std::memory_order_relaxed), seconds);
  // From the start of the line, with spaces over what is left of a longer line before it.
  std::string text(1, '\r');
  text += line;
  if (line.size() < FDrawn) text.append(FDrawn - line.size(), ' ');
  platform::write_error_text(text);
  FDrawn = std::max(line.size(), FDrawn);
}
