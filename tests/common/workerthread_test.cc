/*
 * Drives WorkerThread through its lifecycle. Start runs the subclass's Run on a new thread and
 * returns its handle, and Stop(true) waits for the thread and clears both handle and id.
 * Stop(false) clears only the id and leaves the handle for Join, and a thread that stops itself
 * does not wait on itself.
 */
#include "src/common/workerthread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "rtc/base/criticalsection.h"

namespace {

class CountingWorker : public WorkerThread {
 public:
  uint32_t Run() override {
    id_seen_inside = thread_id();
    own_tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    runs.fetch_add(1);
    started.Set();
    // release is manual-reset, so once set it stays set and a later run passes straight through.
    release.Wait(rtc::Event::kForever);
    return 42;
  }
  std::atomic<int> runs{0};
  std::atomic<uint32_t> id_seen_inside{0}, own_tid{0};
  rtc::Event started{false, false};
  rtc::Event release{true, false};
};

TEST(WorkerThreadTest, StartsOnceRunsTheOwnerAndJoins) {
  CountingWorker w;
  const WorkerThread::Handle h = w.Start();
  ASSERT_NE(h, WorkerThread::Handle{});
  EXPECT_NE(w.thread_id(), 0u) << "the id is recorded before Start returns";
  EXPECT_EQ(w.Start(), h) << "a second Start returns the running thread";
  ASSERT_TRUE(w.started.Wait(rtc::Event::kForever));
  w.release.Set();
  // Returns 1 here, where there was a running thread to wait for; with none it returns 0.
  EXPECT_EQ(w.Stop(true), 1);
  EXPECT_EQ(w.runs.load(), 1);
  EXPECT_EQ(w.id_seen_inside.load(), w.own_tid.load()) << "Run already sees its own id";
  EXPECT_EQ(w.exit_code(), 42u);
  EXPECT_EQ(w.handle(), WorkerThread::Handle{});
  EXPECT_EQ(w.thread_id(), 0u);
}

TEST(WorkerThreadTest, StopWithoutWaitingOnlyClearsTheId) {
  CountingWorker w;
  EXPECT_EQ(w.Stop(true), 0) << "nothing to stop";
  w.Join();  // nothing to join
  w.Start();
  EXPECT_EQ(w.Stop(false), 0);
  EXPECT_EQ(w.thread_id(), 0u);
  EXPECT_NE(w.handle(), WorkerThread::Handle{}) << "the thread is still there to be joined";
  w.release.Set();
  w.Join();
  EXPECT_EQ(w.handle(), WorkerThread::Handle{});
  // Once joined, the object can run a new thread.
  ASSERT_NE(w.Start(), WorkerThread::Handle{});
  w.Join();
  EXPECT_EQ(w.runs.load(), 2);
}

}  // namespace

namespace {

class SelfStopper : public WorkerThread {
 public:
  uint32_t Run() override {
    // This runs on the worker itself. It must not wait for its own end, so it returns 0, and the
    // owner's Join collects the thread.
    stop_result = Stop(true);
    return 7;
  }
  std::atomic<int> stop_result{-1};
};

TEST(WorkerThreadTest, ThreadThatStopsItselfDoesNotWaitForItself) {
  SelfStopper w;
  ASSERT_NE(w.Start(), WorkerThread::Handle{});
  w.Join();  // the owner still joins it
  EXPECT_EQ(w.stop_result.load(), 0);
  EXPECT_EQ(w.exit_code(), 7u);
  EXPECT_EQ(w.handle(), WorkerThread::Handle{});
}

}  // namespace
