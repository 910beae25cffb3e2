// thread_start.h - starts a thread, turning the system's refusal into a failure of the program's own,
// and stops threads that wait for a stopping flag.
#pragma once

#include <cstddef>
#include <span>

#include "platform/platform.h"
#include "platform/sync.h"

// Starts a thread that runs AFn(AContext) at once; fails with EOutOfMemory when the system lacks the
// memory for it, or with "Thread creation failed".
platform::ThreadHandle StartThread(size_t AStackBytes, void (*AFn)(void* AContext), void* AContext);

// Stops threads that look at AStopping with ALock held and sleep on AWake, and waits for them to end:
// sets AStopping with ALock held, wakes every thread waiting on AWake, then joins AThreads in order.
// Called by the threads' owner, without ALock held; each thread must end once it has seen AStopping.
void StopAndJoin(platform::TLock& ALock, bool& AStopping, platform::TCondition& AWake,
                 std::span<const platform::ThreadHandle> AThreads);
