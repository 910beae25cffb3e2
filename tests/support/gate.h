// gate.h - holds the threads that pass it until it is opened, so that a test can keep workers busy
// while it queues jobs behind them.
#pragma once

#include <atomic>

#include "platform/platform.h"

class TGate {
 public:
  void Open() { FOpen = true; }
  void Pass() {
    FWaiting++;
    while (!FOpen.load()) platform::sleep_ms(1);
  }
  // Returns once ACount threads wait at the gate (or have passed it).
  void AwaitWaiting(int ACount) const {
    while (FWaiting.load() < ACount) platform::sleep_ms(1);
  }

 private:
  std::atomic<bool> FOpen{false};
  std::atomic<int> FWaiting{0};
};
