// size_discovery.h - finds the exact decoded length of a delimited candidate stream by trial decodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

class TWorkQueue;
class TBufferPool;

constexpr int32_t TCOUNT = 16;   // coarse trials
constexpr int32_t SCOUNT = 192;  // fine trials

// Input/InSize: the compressed stream; Output: a buffer of at least 2 x OutSize bytes and the
// library calls' slack after them (OodleDLL::BUFFER_SLACK); OutSize: the
// decoded-length bound (at least 262,144). Returns the decoded length, with the decoded bytes at
// Output[0 ..), or 0 when none was found. One trial after another on the calling thread. A fault
// inside the library ends the search with an EStreamError.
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

// Idle workers that may run a search's trials side by side with the caller, each in a buffer of its
// own from Pool (a trial that finds no room in the pool is simply not offered).
struct TTrialHelp {
  TWorkQueue* Queue = nullptr;
  TBufferPool* Pool = nullptr;
  uint64_t Priority = 0;  // of the helper jobs
  int32_t Helpers = 0;    // how many helper jobs to offer per phase
  // When set and true, no further trial is started: the run is failing and the result is not used.
  const std::atomic<bool>* Cancel = nullptr;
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

// The same search as GetOodleUS, with the same result. Its trials may run side by side (AHelp).
// Every trial made counts its work (TrialWork) against ACostCap, also those of helpers that the walk
// does not need: a search never spends more than ACostCap. One that would have to gives up
// (OverBudget, Length 0), with Cost a lower bound of what the walk needs. Without helpers, Spent
// equals Cost. A decode succeeds only when the library returns exactly the length asked. Faults are
// contained: a fault in a decode that the walk makes ends the search with Length 0. Out of memory is
// not contained: it fails the search (EOutOfMemory).
TSizeSearch DiscoverSize(const uint8_t* Input, int32_t InSize, uint8_t* Output, int32_t OutSize,
                         int64_t ACostCap = std::numeric_limits<int64_t>::max(), const TTrialHelp* AHelp = nullptr,
                         TTrialCounters* ACounters = nullptr);
