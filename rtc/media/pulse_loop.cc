/*
 * Implements the sound server library's pa_mainloop_api on poll for one thread. The library's io,
 * time and defer constructors push events owned by unique_ptr into three vectors. Freeing an event
 * only marks it dead; Sweep removes dead events and runs their destroy callbacks at the end of a
 * pass, so no event is deleted while a callback of that pass can still reach it. Each Iterate
 * either runs the enabled deferred events, or polls the wake eventfd and the live io events,
 * bounded by the earliest timer, then runs the due timers and then the io callbacks.
 */
#include "rtc/media/pulse_loop.h"

#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The library's event types are ours to define: it only ever holds pointers to them.
struct pa_io_event {
  rtc::PulseLoop* loop;
  int fd;
  pa_io_event_flags_t events;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  // Set by Free; the event stays in its vector until Sweep, so pointers held during a pass remain
  // valid.
  bool dead = false;
};

struct pa_time_event {
  rtc::PulseLoop* loop;
  // Cleared when the timer runs, or when TimeRestart is given a null time.
  bool enabled;
  struct timeval when;  // as the library gave it, handed back to its callback
  int64_t due;          // the same on the loop's monotonic clock
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct pa_defer_event {
  rtc::PulseLoop* loop;
  // An enabled defer event runs on every pass until it is disabled or freed.
  bool enabled;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

namespace rtc {
inline namespace lite {

namespace {

int64_t ReadClock(clockid_t id) {
  timespec t;
  clock_gettime(id, &t);
  // Microseconds: for example, 2 s and 500000000 ns give 2500000.
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

short ToPoll(pa_io_event_flags_t events) {
  return static_cast<short>(((events & PA_IO_EVENT_INPUT) ? POLLIN : 0) |
                            ((events & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0) |
                            ((events & PA_IO_EVENT_HANGUP) ? POLLHUP : 0) |
                            ((events & PA_IO_EVENT_ERROR) ? POLLERR : 0));
}

pa_io_event_flags_t FromPoll(short revents) {
  return static_cast<pa_io_event_flags_t>(((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
                                          ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
                                          ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) |
                                          ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
}

// The constructor stores the loop in api_.userdata, so every library entry point finds its loop
// this way.
PulseLoop* LoopOf(pa_mainloop_api* api) { return static_cast<PulseLoop*>(api->userdata); }

// Frees the dead events of one kind, calling their destroy callbacks; a callback may free or make
// events itself, so each is taken out before its callback runs.
template <typename Event>
void SweepEvents(pa_mainloop_api* api, std::vector<std::unique_ptr<Event>>* events) {
  for (size_t i = 0; i < events->size();) {
    if (!(*events)[i]->dead) {
      ++i;
      continue;
    }
    std::unique_ptr<Event> gone = std::move((*events)[i]);
    // `i` is not advanced after an erase, so the element that moved into slot i is checked next.
    events->erase(events->begin() + static_cast<std::ptrdiff_t>(i));
    if (gone->destroy) gone->destroy(api, gone.get(), gone->userdata);
  }
}

}  // namespace

PulseLoop::PulseLoop()
    : PulseLoop(Clock{[] { return ReadClock(CLOCK_MONOTONIC); },
                      [] { return ReadClock(CLOCK_REALTIME); }}) {}

PulseLoop::PulseLoop(Clock clock) : clock_(std::move(clock)) {
  // Zeroing the table leaves every entry that is not set below null.
  api_ = pa_mainloop_api{};
  api_.userdata = this;
  api_.io_new = &IoNew;
  api_.io_enable = &IoEnable;
  api_.io_free = &Free<pa_io_event>;
  api_.io_set_destroy = &SetDestroy<pa_io_event, pa_io_event_destroy_cb_t>;
  api_.time_new = &TimeNew;
  api_.time_restart = &TimeRestart;
  api_.time_free = &Free<pa_time_event>;
  api_.time_set_destroy = &SetDestroy<pa_time_event, pa_time_event_destroy_cb_t>;
  api_.defer_new = &DeferNew;
  api_.defer_enable = &DeferEnable;
  api_.defer_free = &Free<pa_defer_event>;
  api_.defer_set_destroy = &SetDestroy<pa_defer_event, pa_defer_event_destroy_cb_t>;
  api_.quit = &Quit;
  // Nonblocking, so the read in Iterate never blocks. When eventfd fails, wake_fd_ stays -1 and
  // ok() is false.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PulseLoop::~PulseLoop() {
  // Until none is left: a destroy callback may free or make events itself.
  while (!io_.empty() || !timers_.empty() || !deferred_.empty()) {
    for (auto& e : io_) e->dead = true;
    for (auto& e : timers_) e->dead = true;
    for (auto& e : deferred_) e->dead = true;
    dead_events_ = true;
    Sweep();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PulseLoop::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // Each write adds to the eventfd counter, so several Wakes before a pass wake it only once.
  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
}

bool PulseLoop::Iterate(int wait_ms) {
  // Deferred events run without polling, so while any stays enabled, descriptors and timers are
  // not served.
  if (RunDeferred()) {
    Sweep();
    return true;
  }
  pollfds_.clear();
  polled_.clear();
  // Slot 0 is always the wake descriptor, which is why polled_[i] matches pollfds_[i + 1].
  pollfds_.push_back({wake_fd_, POLLIN, 0});
  for (auto& e : io_) {
    if (e->dead) continue;
    pollfds_.push_back({e->fd, ToPoll(e->events), 0});
    // Pointers stay valid for the whole pass, because Sweep runs only after the callbacks.
    polled_.push_back(e.get());
  }
  int timeout = wait_ms;
  int64_t due = 0;
  if (FirstDue(&due)) {
    const int64_t left = due - clock_.monotonic_us();
    // Rounded up, so that a timer is never run early and the pass after it does not spin.
    const int64_t ms = left <= 0 ? 0 : (left + 999) / 1000;
    // For example, 1500 us left gives 2 ms. The cap keeps the conversion to int in range.
    const int until_due = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
    // A wait_ms of -1 means no limit, so the timer alone bounds the wait.
    timeout = wait_ms < 0 ? until_due : std::min(wait_ms, until_due);
  }
  const int ready = poll(pollfds_.data(), pollfds_.size(), timeout);
  // An interrupted wait counts as an empty pass. Any other error returns false before timers or
  // events run.
  if (ready < 0) return errno == EINTR;
  if (pollfds_[0].revents & POLLIN) {
    uint64_t count = 0;
    // Reading resets the counter, so the next poll blocks again.
    [[maybe_unused]] ssize_t got = read(wake_fd_, &count, sizeof count);
  }
  // Timers run whether poll timed out, was woken, or saw a descriptor; those not yet due are
  // skipped.
  RunDueTimers();
  for (size_t i = 0; i < polled_.size() && ready > 0; ++i) {
    pa_io_event* e = polled_[i];
    const short revents = pollfds_[i + 1].revents;
    if (revents == 0 || e->dead) continue;  // freed by a callback of this pass
    e->callback(&api_, e, e->fd, FromPoll(revents), e->userdata);
  }
  Sweep();
  return true;
}

bool PulseLoop::RunDeferred() {
  bool ran = false;
  // By index: a callback may add events (they wait for the next pass) or free any.
  const size_t count = deferred_.size();
  for (size_t i = 0; i < count; ++i) {
    pa_defer_event* e = deferred_[i].get();
    if (e->dead || !e->enabled) continue;
    ran = true;
    e->callback(&api_, e, e->userdata);
  }
  return ran;
}

void PulseLoop::RunDueTimers() {
  const int64_t now = clock_.monotonic_us();
  // `count` is taken first, so timers created by a callback wait for the next pass.
  const size_t count = timers_.size();
  for (size_t i = 0; i < count; ++i) {
    pa_time_event* e = timers_[i].get();
    if (e->dead || !e->enabled || e->due > now) continue;
    // A timer runs once; its callback may set it again.
    e->enabled = false;
    e->callback(&api_, e, &e->when, e->userdata);
  }
}

bool PulseLoop::FirstDue(int64_t* due) const {
  bool any = false;
  for (const auto& e : timers_) {
    if (e->dead || !e->enabled) continue;
    // Keeps the smallest due time among the live, enabled timers.
    if (!any || e->due < *due) *due = e->due;
    any = true;
  }
  return any;
}

void PulseLoop::Sweep() {
  // dead_events_ is set only by Free and the destructor, so a pass with nothing freed returns
  // here.
  if (!dead_events_) return;
  dead_events_ = false;
  SweepEvents(&api_, &io_);
  SweepEvents(&api_, &timers_);
  SweepEvents(&api_, &deferred_);
}

int64_t PulseLoop::ToMonotonic(const struct timeval* tv) const {
  const int64_t wall = static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec;
  // Applies the current offset between the two clocks. A time 20 ms after the wall clock's now
  // becomes 20 ms after the monotonic now, so a later change to the wall clock does not move a
  // timer that is already set.
  return clock_.monotonic_us() + (wall - clock_.wall_us());
}

pa_io_event* PulseLoop::IoNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t callback, void* userdata) {
  PulseLoop* loop = LoopOf(api);
  loop->io_.push_back(std::unique_ptr<pa_io_event>(
      new pa_io_event{loop, fd, events, callback, userdata}));
  return loop->io_.back().get();
}

void PulseLoop::IoEnable(pa_io_event* e, pa_io_event_flags_t events) { e->events = events; }

pa_time_event* PulseLoop::TimeNew(pa_mainloop_api* api, const struct timeval* tv,
                                  pa_time_event_cb_t callback, void* userdata) {
  PulseLoop* loop = LoopOf(api);
  loop->timers_.push_back(std::unique_ptr<pa_time_event>(
      new pa_time_event{loop, false, timeval{}, 0, callback, userdata}));
  pa_time_event* e = loop->timers_.back().get();
  TimeRestart(e, tv);
  return e;
}

void PulseLoop::TimeRestart(pa_time_event* e, const struct timeval* tv) {
  // A null tv disables the timer and keeps its old time.
  e->enabled = tv != nullptr;
  if (!tv) return;
  e->when = *tv;
  e->due = e->loop->ToMonotonic(tv);
}

pa_defer_event* PulseLoop::DeferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback,
                                    void* userdata) {
  PulseLoop* loop = LoopOf(api);
  loop->deferred_.push_back(
      std::unique_ptr<pa_defer_event>(new pa_defer_event{loop, true, callback, userdata}));
  return loop->deferred_.back().get();
}

void PulseLoop::DeferEnable(pa_defer_event* e, int enable) { e->enabled = enable != 0; }

template <typename Event>
void PulseLoop::Free(Event* e) {
  // Only marked here. Another io event freed by a callback during a pass is skipped by the dead
  // check in Iterate.
  e->dead = true;
  e->loop->dead_events_ = true;
}

template <typename Event, typename DestroyCallback>
void PulseLoop::SetDestroy(Event* e, DestroyCallback callback) {
  // Called by Sweep when the event is freed.
  e->destroy = callback;
}

// Only ends the current or next wait; no state is set, so later passes run as before.
void PulseLoop::Quit(pa_mainloop_api* api, int) { LoopOf(api)->Wake(); }

}  // namespace lite
}  // namespace rtc
