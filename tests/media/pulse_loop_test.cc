// The sound server library's loop of our own: its timers on an injected clock, deferred events
// before everything else, descriptors, events freed from inside callbacks, and the wake-up.
#include "rtc/media/pulse_loop.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using rtc::PulseLoop;

// A clock the test moves: the wall clock runs a fixed distance ahead of the monotonic one, so a
// time given on the wall clock lands on the monotonic clock only when converted.
struct FakeClock {
  int64_t now_us = 1'000'000;
  static constexpr int64_t kWallAhead = 1'700'000'000'000'000;
  PulseLoop::Clock clock() {
    return {[this] { return now_us; }, [this] { return now_us + kWallAhead; }};
  }
  // A wall-clock time `ms` from now, as the library gives it.
  timeval In(int ms) const {
    const int64_t at = now_us + kWallAhead + ms * 1000;
    return timeval{static_cast<time_t>(at / 1000000), static_cast<suseconds_t>(at % 1000000)};
  }
};

struct Log {
  std::vector<std::string> entries;
  void Add(const std::string& what) { entries.push_back(what); }
  std::vector<std::string> Take() { return std::exchange(entries, {}); }
};

struct Named {
  Log* log;
  std::string name;
};

void LogTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
  auto* n = static_cast<Named*>(data);
  n->log->Add(n->name);
}

// Timers run when due on the loop's clock, in order, each once; one set again runs again, one
// set to nothing does not run, and the time the library gave comes back to its callback.
TEST(PulseLoop, TimersRunOnceWhenDueInOrder) {
  FakeClock fake;
  PulseLoop loop(fake.clock());
  pa_mainloop_api* api = loop.api();
  Log log;
  Named late{&log, "late"}, early{&log, "early"}, off{&log, "off"};
  timeval t30 = fake.In(30), t10 = fake.In(10);
  pa_time_event* late_timer = api->time_new(api, &t30, &LogTimer, &late);
  api->time_new(api, &t10, &LogTimer, &early);
  pa_time_event* off_timer = api->time_new(api, &t10, &LogTimer, &off);
  api->time_restart(off_timer, nullptr);

  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_TRUE(log.Take().empty());
  fake.now_us += 9'999;
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_TRUE(log.Take().empty()) << "not a microsecond early";
  fake.now_us += 1;
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"early"});
  fake.now_us += 50'000;
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"late"});
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_TRUE(log.Take().empty()) << "a timer runs once";

  timeval again = fake.In(5);
  api->time_restart(late_timer, &again);
  fake.now_us += 5'000;
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"late"});

  // The callback is handed the time it was set for.
  struct Seen {
    timeval when{};
  } seen;
  timeval given = fake.In(1);
  api->time_new(
      api, &given,
      [](pa_mainloop_api*, pa_time_event*, const timeval* tv, void* data) {
        static_cast<Seen*>(data)->when = *tv;
      },
      &seen);
  fake.now_us += 1'000;
  ASSERT_TRUE(loop.Iterate(0));
  EXPECT_EQ(seen.when.tv_sec, given.tv_sec);
  EXPECT_EQ(seen.when.tv_usec, given.tv_usec);
}

// On the system's clocks, a wait ends when the first timer is due, not at the limit given.
TEST(PulseLoop, AWaitEndsAtTheFirstTimer) {
  PulseLoop loop;
  pa_mainloop_api* api = loop.api();
  Log log;
  Named soon{&log, "soon"};
  timeval now;
  gettimeofday(&now, nullptr);
  int64_t at = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + 20'000;
  timeval when{static_cast<time_t>(at / 1000000), static_cast<suseconds_t>(at % 1000000)};
  api->time_new(api, &when, &LogTimer, &soon);
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 100 && log.entries.empty(); ++pass) ASSERT_TRUE(loop.Iterate(60'000));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"soon"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Enabled deferred events run first and the pass does not wait; a disabled one does not run, and
// one made by a callback waits for the next pass.
TEST(PulseLoop, DeferredEventsRunBeforeWaiting) {
  PulseLoop loop;
  pa_mainloop_api* api = loop.api();
  struct State {
    Log log;
    pa_defer_event* made = nullptr;
    int runs = 0;
  } state;
  api->defer_new(
      api,
      [](pa_mainloop_api* a, pa_defer_event* e, void* data) {
        auto* s = static_cast<State*>(data);
        s->log.Add("first");
        if (++s->runs == 1) {
          s->made = a->defer_new(
              a, [](pa_mainloop_api*, pa_defer_event*, void* d) { static_cast<State*>(d)->log.Add("made"); },
              s);
        }
        if (s->runs == 2) a->defer_enable(e, 0);
      },
      &state);
  // No descriptor and no timer: were these passes to wait, they would wait out their limit.
  ASSERT_TRUE(loop.Iterate(5'000));
  EXPECT_EQ(state.log.Take(), std::vector<std::string>{"first"});
  ASSERT_TRUE(loop.Iterate(5'000));
  EXPECT_EQ(state.log.Take(), (std::vector<std::string>{"first", "made"}));
  api->defer_enable(state.made, 0);
  loop.Wake();  // both are off now, so this pass waits, and the wake-up ends it
  ASSERT_TRUE(loop.Iterate(5'000));
  EXPECT_TRUE(state.log.Take().empty());
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    CloseWrite();
    close(fds[0]);
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  void Put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
};

struct Watch {
  std::vector<pa_io_event_flags_t> seen;
  pa_io_event* other = nullptr;  // freed by this one's callback, when set
};

void OnIo(pa_mainloop_api* api, pa_io_event*, int, pa_io_event_flags_t events, void* data) {
  auto* w = static_cast<Watch*>(data);
  w->seen.push_back(events);
  if (w->other) {
    api->io_free(w->other);
    w->other = nullptr;
  }
}

// A descriptor's event runs with what it is ready for, only for what is asked, and a hang-up
// shows as one.
TEST(PulseLoop, DescriptorsRunWithWhatTheyAreReadyFor) {
  PulseLoop loop;
  pa_mainloop_api* api = loop.api();
  Pipe p;
  Watch reader, writer;
  pa_io_event* in = api->io_new(api, p.fds[0], PA_IO_EVENT_INPUT, &OnIo, &reader);
  pa_io_event* out = api->io_new(api, p.fds[1], PA_IO_EVENT_OUTPUT, &OnIo, &writer);
  ASSERT_TRUE(loop.Iterate(10'000));
  EXPECT_TRUE(reader.seen.empty());
  EXPECT_EQ(writer.seen, std::vector<pa_io_event_flags_t>{PA_IO_EVENT_OUTPUT});

  api->io_enable(out, PA_IO_EVENT_NULL);
  writer.seen.clear();
  p.Put();
  ASSERT_TRUE(loop.Iterate(10'000));
  EXPECT_EQ(reader.seen, std::vector<pa_io_event_flags_t>{PA_IO_EVENT_INPUT});
  EXPECT_TRUE(writer.seen.empty());

  api->io_free(out);
  p.CloseWrite();
  reader.seen.clear();
  api->io_enable(in, static_cast<pa_io_event_flags_t>(PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP));
  ASSERT_TRUE(loop.Iterate(10'000));
  ASSERT_EQ(reader.seen.size(), 1u);
  EXPECT_TRUE(reader.seen[0] & PA_IO_EVENT_HANGUP);
}

// An event freed by a callback runs no more, even when it was ready in the same pass, and its
// destroy callback runs once, after the pass; the loop's end destroys the events left.
TEST(PulseLoop, EventsFreedInCallbacksAreDestroyedAfterThePass) {
  auto on_destroy = [](pa_mainloop_api*, pa_io_event*, void* data) {
    static_cast<Watch*>(data)->seen.push_back(PA_IO_EVENT_ERROR);  // marks the destruction
  };
  Pipe a, b;
  Watch first, second;
  {
    PulseLoop loop;
    pa_mainloop_api* api = loop.api();
    pa_io_event* e1 = api->io_new(api, a.fds[0], PA_IO_EVENT_INPUT, &OnIo, &first);
    pa_io_event* e2 = api->io_new(api, b.fds[0], PA_IO_EVENT_INPUT, &OnIo, &second);
    api->io_set_destroy(e1, on_destroy);
    api->io_set_destroy(e2, on_destroy);
    first.other = e2;  // the first frees the second, which is ready too
    a.Put();
    b.Put();
    ASSERT_TRUE(loop.Iterate(10'000));
    EXPECT_EQ(first.seen, std::vector<pa_io_event_flags_t>{PA_IO_EVENT_INPUT});
    EXPECT_EQ(second.seen, std::vector<pa_io_event_flags_t>{PA_IO_EVENT_ERROR})
        << "not run, destroyed once";
    ASSERT_TRUE(loop.Iterate(10'000));
    EXPECT_EQ(second.seen.size(), 1u);
    first.seen.clear();
  }
  // The end of the loop destroyed the first (ready again, but no pass ran it).
  EXPECT_EQ(first.seen, std::vector<pa_io_event_flags_t>{PA_IO_EVENT_ERROR});
}

// A wake-up from another thread ends a wait with no limit.
TEST(PulseLoop, WakeEndsAWaitFromAnotherThread) {
  PulseLoop loop;
  Pipe never_ready;
  Watch w;
  loop.api()->io_new(loop.api(), never_ready.fds[0], PA_IO_EVENT_INPUT, &OnIo, &w);
  std::thread waker([&] { loop.Wake(); });
  EXPECT_TRUE(loop.Iterate(-1));
  waker.join();
  EXPECT_TRUE(w.seen.empty());
}

}  // namespace
