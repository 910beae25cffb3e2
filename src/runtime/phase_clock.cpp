// phase_clock.cpp - the calling thread's open phase, charged at each change of phase.
#include "runtime/phase_clock.h"

#include <chrono>

#include "platform/platform.h"

namespace {
// The innermost scope open on this thread, and the thread's processor time when its charge began.
struct TOpenPhase {
  TPhaseClock* Clock = nullptr;
  TPhase Phase = TPhase::Scan;  // meaningless while Clock is null
  int64_t Since = 0;
};
thread_local TOpenPhase g_open;

// Charges the open phase up to now and returns now; reads no clock when nobody is charged.
int64_t ChargeOpen(bool ANeedNow) {
  if (g_open.Clock == nullptr && !ANeedNow) return 0;
  const int64_t now = platform::thread_processor_ns();
  if (g_open.Clock != nullptr) g_open.Clock->Add(g_open.Phase, now - g_open.Since);
  return now;
}
}  // namespace

TPhaseScope::TPhaseScope(TPhaseClock* AClock, TPhase APhase)
    : FOuterClock(g_open.Clock), FOuterPhase(g_open.Phase) {
  const int64_t now = ChargeOpen(AClock != nullptr);
  g_open = {AClock, APhase, now};
}

TPhaseScope::~TPhaseScope() {
  const int64_t now = ChargeOpen(FOuterClock != nullptr);
  g_open = {FOuterClock, FOuterPhase, now};
}

TPhaseClock* TPhaseScope::CurrentClock() { return g_open.Clock; }
TPhase TPhaseScope::CurrentPhase() { return g_open.Phase; }

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TBlockedWait::TBlockedWait() : FClock(g_open.Clock) {
  if (FClock != nullptr) FStart = SteadyNanoseconds();
}

TBlockedWait::~TBlockedWait() {
  if (FClock != nullptr) FClock->AddBlocked(SteadyNanoseconds() - FStart);
}

int64_t TPhaseClock::BeginIdle() {
  platform::TLockGuard hold(FIdleLock);
  const int64_t now = SteadyNanoseconds();
  FIdleWorkers++;
  FIdleStarts += now;
  return now;
}

void TPhaseClock::EndIdle(int64_t AStart) {
  platform::TLockGuard hold(FIdleLock);
  FIdleWorkers--;
  FIdleStarts -= AStart;
  FIdleEnded += SteadyNanoseconds() - AStart;
}

int64_t TPhaseClock::IdleNow() const {
  platform::TLockGuard hold(FIdleLock);
  return FIdleEnded + FIdleWorkers * SteadyNanoseconds() - FIdleStarts;
}
