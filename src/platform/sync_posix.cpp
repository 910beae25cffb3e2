// sync_posix.cpp - the lock and condition over POSIX threads.
#include <pthread.h>

#include <new>

#include "platform/sync.h"

namespace platform {

// The pthread objects are built in place inside FStorage, with no heap allocation; a platform
// whose types exceed 64 bytes stops here at compile time.
static_assert(sizeof(pthread_mutex_t) <= 64 && sizeof(pthread_cond_t) <= 64);

// Default attributes: a thread that already holds the lock must not lock it again.
TLock::TLock() { ::pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(FStorage), nullptr); }
TLock::~TLock() { ::pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(FStorage)); }
void TLock::lock() { ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(FStorage)); }
void TLock::unlock() { ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(FStorage)); }

TCondition::TCondition() { ::pthread_cond_init(reinterpret_cast<pthread_cond_t*>(FStorage), nullptr); }
TCondition::~TCondition() { ::pthread_cond_destroy(reinterpret_cast<pthread_cond_t*>(FStorage)); }
// Releasing the mutex and starting to wait are one atomic step, so a notification sent under the
// lock is not missed. The mutex is held again on return, so AHeld's FOwns stays true throughout.
void TCondition::Wait(TUniqueLock& AHeld) {
  ::pthread_cond_wait(reinterpret_cast<pthread_cond_t*>(FStorage),
                      reinterpret_cast<pthread_mutex_t*>(AHeld.Lock().FStorage));
}
void TCondition::NotifyOne() { ::pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(FStorage)); }
void TCondition::NotifyAll() { ::pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(FStorage)); }

}  // namespace platform
