// thread_start.h - starts a thread, and turns the system's refusal into a failure of the program's own.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Starts a thread that runs AFn(AContext) at once; fails with EOutOfMemory when the system lacks the
// memory for it, or with "Thread creation failed".
platform::ThreadHandle StartThread(size_t AStackBytes, void (*AFn)(void* AContext), void* AContext);
