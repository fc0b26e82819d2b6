// Waiting in tests: run a thread's message loop until a condition holds, bounded in real time.
// The loop dispatches socket events and messages as they come; nothing sleeps.
#pragma once

#include <functional>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "tests/support/hang_guard.h"

namespace testing_support {

// Real milliseconds (not the possibly faked rtc clock), so a bound still holds under a FakeClock.
inline int64_t RealMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Dispatches on `thread` (which must be current) until `done` or `timeout_ms` real milliseconds
// (by default a hang guard).
inline bool PumpUntil(rtc::Thread* thread, const std::function<bool()>& done,
                      int timeout_ms = HangGuardMs(10000)) {
  const int64_t end = RealMillis() + timeout_ms;
  while (true) {
    thread->ProcessMessages(0);  // due messages and ready socket events
    if (done()) return true;
    if (RealMillis() >= end) return false;
    // Sleeps in the socket server until an event or a post wakes it; the slice keeps the bound.
    thread->socketserver()->Wait(20, true);
  }
}

}  // namespace testing_support
