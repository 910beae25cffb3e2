// progress.h - the one self-overwriting line that e and d show on standard error while it is a
// terminal: the input done, bytes out, streams so far, speed and, for an input file, the share done
// and the time left. It only reads counters, so the output bytes never depend on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "decoder/decode.h"
#include "encoder/encode.h"
#include "platform/platform.h"
#include "platform/sync.h"

// The counters the line shows. Written by the pipeline's threads (relaxed), read by the progress
// thread; nothing else depends on them.
//  BytesRead  input bytes read so far, ahead of the work by as much as the pipeline reads ahead
//  Done       input bytes whose work is finished: their output is written
//  BytesOut   bytes written to standard output
//  Streams    streams kept (e) or rebuilt (d)
//  Found      e: streams found and decoded, kept or not; -1 in d
// d also tells, under Lock, how far the block after Done has come, so that the input done moves with
// the bytes restored inside it (a block can stand for 32 MiB and more):
//  NextInputEnd  where that block ends in the input, when it is a stream group read whole; else -1
//  NextStreams   its streams: the share of them written is the share of its input done
//  BaseStreams   Streams, and BaseOutput BytesOut, when the output of the blocks up to Done was written
// A block that is not read whole yet (a raw block is copied as it is read) counts the bytes written
// past BaseOutput as input done, up to what has been read.
struct TProgressCounters {
  std::atomic<int64_t> BytesRead{0};
  std::atomic<int64_t> Done{0};
  std::atomic<int64_t> BytesOut{0};
  std::atomic<int64_t> Streams{0};
  std::atomic<int64_t> Found{-1};
  platform::TLock Lock;
  int64_t NextInputEnd = -1;
  int64_t NextStreams = 0;
  int64_t BaseStreams = 0;
  int64_t BaseOutput = 0;
  bool Restoring = false;  // d: the fields above are kept

  // The input done now: Done, and in d how far the block after it has come. Any thread.
  int64_t InputDone();
};

// Encode's progress: the streams found and those kept, and the input up to the end of each window
// written.
// Called on the encoding thread.
class TEncodeProgress : public TEncodeObserver {
 public:
  // ACounters' Found starts at 0 (TProgress, before its thread draws): e shows the streams found.
  explicit TEncodeProgress(TProgressCounters& ACounters) : FCounters(ACounters) {}
  void OnCandidate(const TCandidateReport& AReport) override;
  void OnWindowWritten(int64_t AInputEnd) override;

 private:
  TProgressCounters& FCounters;
};

// Decode's progress: the streams rebuilt, the input up to the end of each block whose output is
// written, and how far the block after it has come (the counters' Next and Base fields). What is
// known of a block read whole is kept until its output is written, and the other way round. Any
// thread; made before the run and destroyed after it.
class TDecodeProgress : public TDecodeObserver {
 public:
  explicit TDecodeProgress(TProgressCounters& ACounters);
  void OnStreamWritten() override;
  void OnBlockRead(int32_t AStreams) override;
  void OnBlockWritten() override;

 private:
  struct TBlockRead {
    int64_t InputEnd;  // the input read when the block was read whole
    int32_t Streams;   // 0 for a raw block
  };
  struct TBlockWritten {
    int64_t Streams;  // the counters' Streams and BytesOut once its output was written
    int64_t Output;
  };
  void Settle();  // with the counters' Lock held

  TProgressCounters& FCounters;
  std::deque<TBlockRead> FRead;        // blocks read whose output is not yet counted written
  std::deque<TBlockWritten> FWritten;  // blocks written whose end is not yet known
};

// The text of one progress line, such as
// "lzlift e: 34%, 1.2 GiB in, 1.4 GiB out, 318 of 320 streams kept, 96.0 MiB/s, 0:12 left" (AFound
// streams found, of which AStreams kept; AFound -1: "318 streams rebuilt"). ABytesIn is the
// input done; ATotal the whole input, or -1 when it is not known (then there is no share and no time
// left). The speed, input done over ASeconds, comes after the first half second, and the time left
// once some input is done. The line is shorter than AColumns (0: not known, taken as 80), so that it
// never wraps: the fields that tell least go first (the speed, then the bytes out, the bytes in and
// the streams); the share and the time left stay, and only a terminal too narrow even for them cuts
// the line itself.
std::string ProgressLine(const char* AMode, const char* AStreamsWord, int64_t ABytesIn, int64_t ABytesOut,
                         int64_t AStreams, double ASeconds, int64_t ATotal = -1, int64_t AFound = -1,
                         int32_t AColumns = 0);

// While it lives and standard error is a terminal, a thread redraws the line from the counters four
// times a second, as wide as the terminal lets it (asked at the start and again when it is resized). Finish
// (or the destructor) stops that thread and clears the line, so that whatever is printed next (a failure
// report) starts on a clean line. Meanwhile Ctrl-C and requests to terminate are taken by that thread, which
// clears the line and then lets the interrupt end the process as it would have. When standard error is not a
// terminal it does nothing at all. ATotal as for ProgressLine. AMode and AStreamsWord must outlive it. Made
// and destroyed on the main thread, before and after the pipeline's threads.
class TProgress {
 public:
  // AFound: the line shows the streams found (e), which Counters.Found counts from 0.
  TProgress(const char* AMode, const char* AStreamsWord, int64_t ATotal, bool AFound = false);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Stops the line and clears it; later calls do nothing. Any thread but the progress thread.
  void Finish();

  TProgressCounters Counters;

 private:
  static void Run(void* AContext);
  void Draw();
  void Clear();

  const char* FMode;
  const char* FStreamsWord;
  const int64_t FTotal;
  bool FShown;
  std::atomic<bool> FStop{false};
  platform::TLock FFinishLock;  // one Finish at a time
  bool FFinished = false;       // under FFinishLock
  platform::ThreadHandle FThread;
  int64_t FStartNs = 0;
  size_t FDrawn = 0;       // the length of the line on the terminal, for the next redraw and the clear
  int32_t FColumns = 0;    // the terminal's width, 0 when it cannot be told
  int64_t FShownDone = 0;  // the input done last shown: the line never goes back
};
