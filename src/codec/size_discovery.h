// size_discovery.h - finds the exact decoded length of a delimited candidate stream by trial decodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

constexpr int32_t TCOUNT = 16;   // coarse trials
constexpr int32_t SCOUNT = 192;  // fine trials

// Input/InSize: the compressed stream; Output: a buffer of at least 2 x OutSize bytes and the
// library calls' slack after them (OodleDLL::BUFFER_SLACK); OutSize: the
// decoded-length bound (at least 262,144). Returns the decoded length, with the decoded bytes at
// Output[0 ..), or 0 when none was found. One trial after another on the calling thread. A fault
// raised inside the library by a decode of the walk is caught there and ends the search, which then
// fails with an EStreamError (Msg::FAULT_WHILE_DECODING). Encode sizes with DiscoverSize below.
//
// A first pair of decodes at the bound measures how far the library gets (the reach); the lengths
// around it are then tried nearest first, which finds a real stream in a few decodes. Only when none
// of them decodes does the slow walk follow: coarse pairs 16 KiB shorter each while the reach holds,
// then the lengths around the best reach. A candidate that decodes at one length only gets the
// length that the slow walk alone finds.
int32_t GetOodleUS(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize);

// Counts of trial decodes, kept with relaxed atomic increments.
struct TTrialCounters {
  std::atomic<int64_t> Decodes{0};  // every decode call made
  std::atomic<int64_t> Bytes{0};    // the lengths asked of the library by those calls
  std::atomic<int64_t> Work{0};     // their TrialWork
};

// A buffer that a helper's trials work in, lent by a TTrialRunner; it goes back when destroyed.
class TTrialBuffer {
 public:
  virtual ~TTrialBuffer() = default;
  // At least the bytes asked, and the library calls' slack after them (OodleDLL::BUFFER_SLACK).
  virtual uint8_t* Data() = 0;
};

// The helper jobs offered for one phase of a search.
class TTrialHelpers {
 public:
  // Closes them.
  virtual ~TTrialHelpers() = default;
  // Returns once no helper runs the body any more; a helper that starts after it does nothing. May
  // be called again.
  virtual void Close() = 0;
};

// Idle workers that may run a search's trials side by side with the caller, each in a buffer of its
// own (a trial that finds no room is simply not offered), and the cancel flag of the run. May be
// called from any thread, by several searches at once; it outlives every search that uses it.
class TTrialRunner {
 public:
  virtual ~TTrialRunner() = default;
  // How many helper jobs to offer per phase at the most; 0 runs every trial on the calling thread.
  virtual int32_t Helpers() const = 0;
  // True once the run is failing: no further trial is started, and the result is not used.
  virtual bool Cancelled() const = 0;
  // A buffer of at least ABytes, or null when it does not fit now. Never waits.
  virtual std::unique_ptr<TTrialBuffer> TryTake(int64_t ABytes) = 0;
  // Hands ABody to ACount idle workers, each of which runs it once unless the helpers are closed
  // first. A failure that escapes ABody is dropped.
  virtual std::unique_ptr<TTrialHelpers> Offer(int32_t ACount, std::function<void()> ABody) = 0;
};

// The work of one trial, in bytes: a single decode of ALength counts ALength; a pair of prefilled
// decodes counts the bytes the library wrote into each half (as far as the halves agree, AReach + 1;
// the whole length when it succeeded, AReach < 0) and a quarter of the length for the filling and
// the comparison. A length that never reaches the library counts nothing.
int64_t TrialWork(bool APair, int64_t ALength, int32_t AReach);
// The most work a search with bound AOutSize can take.
int64_t WorstSearchWork(int32_t AOutSize);

struct TSizeSearch {
  int32_t Length = 0;  // the decoded length, 0 when none was found
  // The work of the trials the one-by-one walk makes; when OverBudget, a lower bound for it: the walk
  // would have to make the trials counted here before it could decide.
  int64_t Cost = 0;
  int64_t Spent = 0;        // the work of all trials made, helpers' included; at most ACostCap
  int32_t Decodes = 0;      // decodes the one-by-one walk makes
  bool OverBudget = false;  // the search stopped before it decided, having spent what it was given
  bool Faulted = false;     // a decode the walk makes raised a fault inside the library
};

// The same search as GetOodleUS, with the same result. Its trials may run side by side (ARunner).
// Every trial made counts its work (TrialWork) against ACostCap, also those of helpers that the walk
// does not need: a search never spends more than ACostCap. One that would have to gives up
// (OverBudget, Length 0), with Cost a lower bound of what the walk needs. Without helpers, Spent
// equals Cost. A decode succeeds only when the library returns exactly the length asked. Faults are
// contained: a fault in a decode that the walk makes ends the search with Length 0. Out of memory is
// not contained: it fails the search (EOutOfMemory).
TSizeSearch DiscoverSize(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize,
                         int64_t ACostCap = std::numeric_limits<int64_t>::max(),
                         TTrialRunner* ARunner = nullptr, TTrialCounters* ACounters = nullptr);
