// progress.h - the one self-overwriting line that e and d show on standard error while it is a
// terminal: bytes in, bytes out, streams so far and speed. It only reads counters, so the output bytes
// never depend on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "buffers/stream.h"
#include "encoder/encode.h"
#include "platform/platform.h"

// The counters the line shows. Written by the pipeline's threads (relaxed increments), read by the
// progress thread; nothing else depends on them.
struct TProgressCounters {
  std::atomic<int64_t> BytesIn{0};
  std::atomic<int64_t> BytesOut{0};
  std::atomic<int64_t> Streams{0};
};

// Passes every call through to the stream it wraps and adds the bytes that Read or Write moved to
// ACount. Used by one thread at a time, as the stream it wraps.
class TCountingStream : public TStream {
 public:
  TCountingStream(TStream& AStream, std::atomic<int64_t>& ACount) : FStream(AStream), FCount(ACount) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FStream.Seek(Offset, Origin); }
  int64_t GetSize() override { return FStream.GetSize(); }
  void SetSize(int64_t NewSize) override { FStream.SetSize(NewSize); }

 protected:
  const char* ClassName() const override { return "TCountingStream"; }

 private:
  TStream& FStream;
  std::atomic<int64_t>& FCount;
};

// Counts the candidates that encode keeps. Called on the encoding thread.
class TKeptCounter : public TEncodeObserver {
 public:
  explicit TKeptCounter(std::atomic<int64_t>& AKept) : FKept(AKept) {}
  void OnCandidate(const TCandidateReport& AReport) override;

 private:
  std::atomic<int64_t>& FKept;
};

// The text of one progress line, such as
// "lzlift e: 1.2 GiB in, 1.4 GiB out, 318 streams kept, 96.0 MiB/s". Under 80 columns for any count
// below a petabyte, so that it never wraps on a terminal of common width. The speed, bytes in over
// ASeconds, is left out in the first half second.
std::string ProgressLine(const char* AMode, const char* AStreamsWord, int64_t ABytesIn, int64_t ABytesOut,
                         int64_t AStreams, double ASeconds);

// While it lives and standard error is a terminal, a thread redraws the line from the counters four
// times a second; the destructor stops that thread and clears the line, so that whatever is printed
// next (a failure report) starts on a clean line. When standard error is not a terminal it does
// nothing at all. AMode and AStreamsWord must outlive it.
class TProgress {
 public:
  TProgress(const char* AMode, const char* AStreamsWord);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  TProgressCounters Counters;

 private:
  static void Run(void* AContext);
  void Draw();

  const char* FMode;
  const char* FStreamsWord;
  bool FShown;
  std::atomic<bool> FStop{false};
  platform::ThreadHandle FThread;
  int64_t FStartNs = 0;
  size_t FDrawn = 0;  // the length of the line on the terminal, for the next redraw and the clear
};
