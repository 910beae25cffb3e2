// thread_start.cpp - a thread started, or a failure that says why not; threads stopped and joined.
#include "runtime/thread_start.h"

#include "runtime/errors.h"

platform::ThreadHandle StartThread(size_t AStackBytes, void (*AFn)(void* AContext), void* AContext) {
  platform::ThreadHandle thread;
  bool out_of_memory = false;
  if (!platform::create_thread(AStackBytes, AFn, AContext, thread, out_of_memory)) {
    if (out_of_memory) throw EOutOfMemory(Msg::CREATING_THREAD);
    throw EStreamError(Msg::THREAD_CREATION_FAILED);
  }
  return thread;
}

void StopAndJoin(platform::TLock& ALock, bool& AStopping, platform::TCondition& AWake,
                 std::span<const platform::ThreadHandle> AThreads) {
  {
    platform::TLockGuard hold(ALock);
    AStopping = true;
  }
  AWake.NotifyAll();
  for (const platform::ThreadHandle thread : AThreads) platform::join_thread(thread);
}
