// Monotonic time in milliseconds, with a clock the tests can drive. Every timed message and every
// timer of the program reads time through here, so a test that installs a FakeClock decides when
// delayed work falls due instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace rtc {
inline namespace lite {

class ClockInterface {
 public:
  virtual ~ClockInterface() = default;
  virtual int64_t TimeMillis() const = 0;
};

// Milliseconds since an arbitrary fixed point (the real clock: CLOCK_MONOTONIC).
int64_t TimeMillis();
// The library's 32-bit form of the same clock (wraps after 49 days).
uint32_t Time();
int64_t TimeSince(int64_t earlier);
int64_t TimeUntil(int64_t later);

// Installs `clock` as the process's clock (nullptr restores the real one); returns the previous.
// Not for production code: tests only.
ClockInterface* SetClockForTesting(ClockInterface* clock);

// A clock that moves only when told. Advancing it wakes every message queue, so delayed messages
// that fall due are dispatched without the test waiting in real time.
class FakeClock : public ClockInterface {
 public:
  explicit FakeClock(int64_t start_ms = 1000);
  int64_t TimeMillis() const override;
  void SetTimeMillis(int64_t ms);
  void AdvanceTimeMillis(int64_t delta_ms);

 private:
  std::atomic<int64_t> now_ms_;
};

// Installs a FakeClock for the lifetime of this object.
class ScopedFakeClock : public FakeClock {
 public:
  explicit ScopedFakeClock(int64_t start_ms = 1000);
  ~ScopedFakeClock() override;

 private:
  ClockInterface* previous_;
};

}  // namespace lite
}  // namespace rtc
