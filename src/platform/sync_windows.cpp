// sync_windows.cpp - the lock and condition over slim reader/writer locks and condition variables.
#include <windows.h>

#include "platform/sync.h"

namespace platform {

// Keeps the system's lock and condition objects in the FStorage bytes of TLock and TCondition,
// cast in place at each call.
static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);

TLock::TLock() { ::InitializeSRWLock(reinterpret_cast<SRWLOCK*>(FStorage)); }
// Neither kind of object needs a system call to end its life, so both destructors are empty.
TLock::~TLock() = default;
void TLock::lock() { ::AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(FStorage)); }
void TLock::unlock() { ::ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(FStorage)); }

TCondition::TCondition() { ::InitializeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(FStorage)); }
TCondition::~TCondition() = default;
// Sleeping releases the lock, held exclusively (flags 0), and waking takes it again. A wake may be
// spurious, so the caller must recheck its state.
void TCondition::Wait(TUniqueLock& AHeld) {
  ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(FStorage),
                              reinterpret_cast<SRWLOCK*>(AHeld.Lock().FStorage), INFINITE, 0);
}
void TCondition::NotifyOne() { ::WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(FStorage)); }
void TCondition::NotifyAll() { ::WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(FStorage)); }

}  // namespace platform
