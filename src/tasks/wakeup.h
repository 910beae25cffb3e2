// wakeup.h - an event count: a thread that found nothing to do waits until anything it might wait
// for has changed. Signal may be called from any thread, with any other lock held: its own lock is
// taken last and only inside these calls, so it can never close a cycle.
#pragma once

#include <cstdint>

#include "platform/sync.h"

class TWakeup {
 public:
  // The count of changes so far; read it before looking at the state.
  uint64_t Seen() {
    platform::TLockGuard hold(FLock);
    return FCount;
  }
  // Returns once a change has been signalled after ASeen was read (at once if one already was).
  void WaitPast(uint64_t ASeen) {
    platform::TUniqueLock hold(FLock);
    FChanged.Wait(hold, [&] { return FCount != ASeen; });
  }
  void Signal() {
    {
      platform::TLockGuard hold(FLock);
      FCount++;
    }
    FChanged.NotifyAll();
  }

 private:
  platform::TLock FLock;
  platform::TCondition FChanged;
  uint64_t FCount = 0;
};
