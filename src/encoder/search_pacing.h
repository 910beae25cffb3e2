// search_pacing.h - when a window's streams that no known pair reproduces may search the other pairs.
#pragma once

#include <algorithm>
#include <cstdint>

// A search tries the pairs not yet known to the run, cheapest first, within the stream's bound on its
// tries: a search of codec 8's levels costs about three level-8 tries, which a stream that no pair
// reproduces (made with other options, or by another encoder) spends for nothing. So searches are
// paced, per group of codec classes and window, in input order. The window's first stream that no
// known pair reproduces searches. After a search that taught nothing, the next such stream's turn
// comes after a gap one longer than the last (the 2nd such stream after it, then the 3rd, the 4th
// ...), or sooner, while the searches that taught nothing have cost at most a quarter of all the
// window's tries so far; after one that taught a pair, the next such stream's turn comes at once. So a
// small window still searches again after foreign streams at its start, and a large one searches
// often enough to find a pair that few of its streams share, while a window of n streams that nothing
// reproduces costs at most about a quarter more than their tries of the known pairs, plus about
// sqrt(2n) searches.
//
// A stream one short of its turn takes it when its coin (a bit of its own checksum) says so: the
// searches then do not keep landing on the same kind of stream in an input whose kinds alternate
// with any period.
//
// Pure bookkeeping: what it answers depends only on the calls made, which the recorder makes in input
// order from verdicts and the tries' costs alone, so it is the same on any number of processors.
class TSearchPacing {
 public:
  // What the searches that taught nothing may cost, against all the window's tries.
  static constexpr double WASTE_SHARE = 0.25;
  static constexpr int32_t MAX_GAP = 1 << 30;

  void BeginWindow() { *this = TSearchPacing(); }
  // A stream that did not search, whose tries cost ASpent level-8 equivalents, AWasted of them a
  // probe of pairs beyond the known ones that found nothing.
  void Passed(double ASpent, double AWasted = 0) {
    FWork += ASpent;
    FWasted += AWasted;
  }
  // A stream that no known pair reproduced and that has not searched, of checksum AChecksum: true
  // when it searches now (then Searched follows), else it has passed (then Passed follows).
  bool TakeTurn(uint32_t AChecksum) {
    FPassed++;
    const bool coin = ((AChecksum * 0x9E3779B1u) >> 31) != 0;
    return FPassed >= FGap || (FPassed + 1 == FGap && coin) || FWasted <= WASTE_SHARE * FWork;
  }
  // A stream that searched: ATaught, it found a pair that reproduces it; ASpent, all its tries' cost.
  void Searched(bool ATaught, double ASpent) {
    FWork += ASpent;
    FPassed = 0;
    if (ATaught) {
      FGap = 1;
    } else {
      FWasted += ASpent;
      FGap = std::min(FGap + 1, MAX_GAP);
    }
  }

 private:
  double FWork = 0;     // the cost of the window's tries so far
  double FWasted = 0;   // of those, the cost of the streams whose search taught nothing
  int32_t FGap = 1;     // such streams from the last search to the next turn
  int32_t FPassed = 0;  // such streams since the last search
};
