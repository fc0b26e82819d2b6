#include "rtc/pc/ice/glibsocketserver.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"

namespace rtc {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  Thread* on = nullptr;
  void Set() {
    std::lock_guard<std::mutex> lock(mu);
    set = true;
    on = Thread::Current();
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kBound, [&] { return set; });
  }
};

struct NetworkThread {
  GlibSocketServer ss;
  Thread thread{&ss};
  NetworkThread() { thread.Start(); }
  ~NetworkThread() { thread.Stop(); }
};

// Attaches an idle source to `context` from this thread; the thread it ran on, null when it did
// not run within the bound.
Thread* ThreadRunningAnIdleSource(GMainContext* context) {
  Flag flag;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, [](gpointer f) -> gboolean {
    static_cast<Flag*>(f)->Set();
    return G_SOURCE_REMOVE;
  }, &flag, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  return flag.Wait() ? flag.on : nullptr;
}

TEST(GlibSocketServer, MessagesAndGlibSourcesShareTheThread) {
  NetworkThread net;
  // A message posted from here runs there.
  EXPECT_EQ(net.thread.Invoke([] { return Thread::Current(); }), &net.thread);

  // A GLib source attached from here is dispatched there while the thread waits for messages.
  EXPECT_EQ(ThreadRunningAnIdleSource(net.ss.context()), &net.thread);

  // And a message still gets through after GLib had the thread.
  EXPECT_EQ(net.thread.Invoke([] { return 7; }), 7);
}

// A descriptor's source, as libnice's socket is: each time it runs GLib wakes its own context, a
// wake-up the server takes away before it waits again. Data on the descriptor, sources attached
// from other threads and posted messages, in turn, still each end a wait.
TEST(GlibSocketServer, DescriptorSourcesMessagesAndNewSourcesEachEndAWait) {
  NetworkThread net;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Reader {
    std::mutex mu;
    std::condition_variable cv;
    int got = 0;
  } reader;
  GSource* source = g_unix_fd_source_new(fds[0], G_IO_IN);
  GUnixFDSourceFunc on_data = [](int fd, GIOCondition, gpointer data) -> gboolean {
    char byte;
    if (read(fd, &byte, 1) == 1) {
      auto* r = static_cast<Reader*>(data);
      std::lock_guard<std::mutex> lock(r->mu);
      ++r->got;
      r->cv.notify_all();
    }
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(source, G_SOURCE_FUNC(on_data), &reader, nullptr);
  g_source_attach(source, net.ss.context());
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    {
      std::unique_lock<std::mutex> lock(reader.mu);
      ASSERT_TRUE(reader.cv.wait_for(lock, kBound, [&] { return reader.got == round; }));
    }
    EXPECT_EQ(net.thread.Invoke([round] { return round; }), round);
    ASSERT_EQ(ThreadRunningAnIdleSource(net.ss.context()), &net.thread);
  }
  net.thread.Invoke([source] { g_source_destroy(source); });
  g_source_unref(source);
  close(fds[0]);
  close(fds[1]);
}

TEST(GlibSocketServer, DelayedMessagesFollowTheFakeClock) {
  ScopedFakeClock clock;
  NetworkThread net;
  struct Handler : MessageHandler {
    Flag flag;
    void OnMessage(Message*) override { flag.Set(); }
  } handler;
  net.thread.PostDelayed(1000, &handler);
  // Not due yet: a message posted after it runs first, and it has not run.
  net.thread.Invoke([] {});
  {
    std::lock_guard<std::mutex> lock(handler.flag.mu);
    EXPECT_FALSE(handler.flag.set);
  }
  clock.AdvanceTimeMillis(1000);
  ASSERT_TRUE(handler.flag.Wait());
  EXPECT_EQ(handler.flag.on, &net.thread);
}

}  // namespace
}  // namespace rtc
