/*
 * Reads milliseconds from CLOCK_MONOTONIC unless a test has swapped in another clock through the
 * atomic g_clock. FakeClock stores its time atomically and wakes all message queues whenever it
 * moves.
 */
#include "rtc/base/timeutils.h"

#include <time.h>

#include "rtc/base/messagequeue.h"

namespace rtc {
inline namespace lite {
namespace {

std::atomic<ClockInterface*> g_clock{nullptr};

int64_t RealTimeMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated: 5 s and 999999999 ns give 5999 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t TimeMillis() {
  ClockInterface* clock = g_clock.load(std::memory_order_acquire);
  return clock ? clock->TimeMillis() : RealTimeMillis();
}

// Keeps the low 32 bits of the 64-bit value.
uint32_t Time() { return static_cast<uint32_t>(TimeMillis()); }
int64_t TimeSince(int64_t earlier) { return TimeMillis() - earlier; }
int64_t TimeUntil(int64_t later) { return later - TimeMillis(); }

ClockInterface* SetClockForTesting(ClockInterface* clock) {
  // Returning the old clock lets ScopedFakeClock restore it in its destructor.
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

FakeClock::FakeClock(int64_t start_ms) : now_ms_(start_ms) {}

int64_t FakeClock::TimeMillis() const { return now_ms_.load(std::memory_order_acquire); }

void FakeClock::SetTimeMillis(int64_t ms) {
  now_ms_.store(ms, std::memory_order_release);
  // SetTimeMillis may also move time backwards; it wakes the queues just the same.
  MessageQueueManager::WakeAllForTesting();
}

void FakeClock::AdvanceTimeMillis(int64_t delta_ms) {
  now_ms_.fetch_add(delta_ms, std::memory_order_acq_rel);
  MessageQueueManager::WakeAllForTesting();
}

ScopedFakeClock::ScopedFakeClock(int64_t start_ms)
    : FakeClock(start_ms), previous_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() { SetClockForTesting(previous_); }

}  // namespace lite
}  // namespace rtc
