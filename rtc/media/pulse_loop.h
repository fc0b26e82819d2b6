// A main loop for the sound server's library, run by one thread of ours: each of the voice
// device's streams has one. The library's threaded loop is woken through a pipe whenever its
// protocol code enables an event from inside a callback, which it does several times for each
// 10 ms block (a write and a read of the pipe each), and takes and gives back its lock around
// every poll. Here the thread that runs the loop is the only one that touches it, so enabling an
// event only sets a flag; another thread only ever wakes it to make it stop.
#pragma once

#include <poll.h>
#include <pulse/mainloop-api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rtc {
inline namespace lite {

class PulseLoop {
 public:
  // Readings in microseconds: the monotonic clock the loop keeps its timers on, and the wall clock
  // the library gives its times on (a loop not its own gets wall-clock times from it).
  struct Clock {
    std::function<int64_t()> monotonic_us;
    std::function<int64_t()> wall_us;
  };

  PulseLoop();  // the system's clocks
  explicit PulseLoop(Clock clock);
  // Frees the events still there, each with its destroy callback.
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // What the library is given as its loop.
  pa_mainloop_api* api() { return &api_; }
  // False when the loop has no wake-up (the system gave no descriptor for it): nothing could stop
  // a wait without a limit, so such a loop must not be used.
  bool ok() const { return wake_fd_ >= 0; }

  // One pass. When deferred events are enabled, runs each once and returns without waiting;
  // otherwise waits until a descriptor is ready, the first timer is due, Wake is called, or
  // `wait_ms` has passed (-1: no limit), then runs the timers that are due and the descriptors'
  // events. False when waiting failed (not when it was interrupted by a signal).
  bool Iterate(int wait_ms);

  // Any thread: makes a wait under way, or the next one, return at once.
  void Wake();

 private:
  bool RunDeferred();
  void RunDueTimers();
  // When the first enabled timer is due, on the monotonic clock; false when none is.
  bool FirstDue(int64_t* due) const;
  // Frees the events freed meanwhile (their destroy callbacks run now).
  void Sweep();
  int64_t ToMonotonic(const struct timeval* tv) const;

  static pa_io_event* IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                            pa_io_event_cb_t callback, void* userdata);
  static void IoEnable(pa_io_event* e, pa_io_event_flags_t events);
  static pa_time_event* TimeNew(pa_mainloop_api* api, const struct timeval* tv,
                                pa_time_event_cb_t callback, void* userdata);
  static void TimeRestart(pa_time_event* e, const struct timeval* tv);
  static pa_defer_event* DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                  void* userdata);
  static void DeferEnable(pa_defer_event* e, int enable);
  // Any kind of event: freed at the end of the pass, with the destroy callback set for it.
  template <typename Event>
  static void Free(Event* e);
  template <typename Event, typename DestroyCallback>
  static void SetDestroy(Event* e, DestroyCallback callback);
  // The library's client never asks its loop to quit; the loop's owner ends it.
  static void Quit(pa_mainloop_api* api, int value);

  const Clock clock_;
  pa_mainloop_api api_;
  int wake_fd_ = -1;
  bool dead_events_ = false;
  std::vector<std::unique_ptr<pa_io_event>> io_;
  std::vector<std::unique_ptr<pa_time_event>> timers_;
  std::vector<std::unique_ptr<pa_defer_event>> deferred_;
  // One pass's wait: the wake-up descriptor first, then an entry for each event in `polled_`.
  std::vector<pollfd> pollfds_;
  std::vector<pa_io_event*> polled_;
};

}  // namespace lite
}  // namespace rtc
