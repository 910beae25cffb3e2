// sync.h - a lock and a condition to wait on, over the system's own primitives (the Windows build's
// compiler has no std::mutex). Both are usable from any thread; neither can be copied.
#pragma once

#include <cstddef>

namespace platform {

class TLock {
 public:
  TLock();
  ~TLock();
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class TCondition;
  alignas(16) unsigned char FStorage[64];
};

// Holds a lock for its scope; may give it up and take it again in between.
class TUniqueLock {
 public:
  explicit TUniqueLock(TLock& ALock) : FLock(ALock) { FLock.lock(); }
  ~TUniqueLock() {
    if (FOwns) FLock.unlock();
  }
  TUniqueLock(const TUniqueLock&) = delete;
  TUniqueLock& operator=(const TUniqueLock&) = delete;
  void lock() {
    FLock.lock();
    FOwns = true;
  }
  void unlock() {
    FOwns = false;
    FLock.unlock();
  }
  TLock& Lock() { return FLock; }

 private:
  TLock& FLock;
  bool FOwns = true;
};
using TLockGuard = TUniqueLock;

class TCondition {
 public:
  TCondition();
  ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;
  // Gives up the held lock while it waits; a wake-up may come without a notification.
  void Wait(TUniqueLock& AHeld);
  template <class TPredicate>
  void Wait(TUniqueLock& AHeld, TPredicate APredicate) {
    while (!APredicate()) Wait(AHeld);
  }
  void NotifyOne();
  void NotifyAll();

 private:
  alignas(16) unsigned char FStorage[64];
};

}  // namespace platform
