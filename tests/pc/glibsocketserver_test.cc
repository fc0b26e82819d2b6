#include "rtc/pc/ice/glibsocketserver.h"

#include <glib.h>
#include <gtest/gtest.h>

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

TEST(GlibSocketServer, MessagesAndGlibSourcesShareTheThread) {
  NetworkThread net;
  // A message posted from here runs there.
  EXPECT_EQ(net.thread.Invoke([] { return Thread::Current(); }), &net.thread);

  // A GLib source attached from here is dispatched there while the thread waits for messages.
  Flag flag;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, [](gpointer f) -> gboolean {
    static_cast<Flag*>(f)->Set();
    return G_SOURCE_REMOVE;
  }, &flag, nullptr);
  g_source_attach(idle, net.ss.context());
  g_source_unref(idle);
  ASSERT_TRUE(flag.Wait());
  EXPECT_EQ(flag.on, &net.thread);

  // And a message still gets through after GLib had the thread.
  EXPECT_EQ(net.thread.Invoke([] { return 7; }), 7);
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
