#include "rtc/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/base/physicalsocketserver.h"
#include "rtc/base/timeutils.h"

namespace {

using rtc::Message;
using rtc::MessageData;

struct Recorder : public rtc::MessageHandler {
  std::vector<uint32_t> ids;
  std::vector<std::thread::id> threads;
  void OnMessage(Message* msg) override {
    ids.push_back(msg->message_id);
    threads.push_back(std::this_thread::get_id());
    delete msg->pdata;
  }
};

// Counts its own destruction, to show who deletes message data.
struct Tracked : public MessageData {
  explicit Tracked(int* deleted) : deleted_(deleted) {}
  ~Tracked() override { ++*deleted_; }
  int* deleted_;
};

void Drain(rtc::Thread* t) {
  Message msg;
  while (t->Get(&msg, 0)) t->Dispatch(&msg);
}

TEST(MessageQueueTest, ImmediateThenDelayedInDueOrderWithTiesInPostingOrder) {
  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  Recorder r;
  struct Step {
    int delay;  // -1: immediate
    uint32_t id;
  };
  const Step steps[] = {{30, 1}, {-1, 2}, {10, 3}, {10, 4}, {-1, 5}, {0, 6}, {20, 7}};
  for (const auto& s : steps) {
    if (s.delay < 0) {
      thread.Post(&r, s.id);
    } else {
      thread.PostDelayed(s.delay, &r, s.id);
    }
  }
  Drain(&thread);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{2, 5, 6}));
  EXPECT_EQ(thread.GetDelay(), 10);

  clock.AdvanceTimeMillis(9);
  Drain(&thread);
  EXPECT_EQ(r.ids.size(), 3u);  // nothing falls due a millisecond early

  clock.AdvanceTimeMillis(1);
  Drain(&thread);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{2, 5, 6, 3, 4}));

  clock.AdvanceTimeMillis(100);
  Drain(&thread);
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{2, 5, 6, 3, 4, 7, 1}));
  EXPECT_EQ(thread.GetDelay(), rtc::MessageQueue::kForever);
}

TEST(MessageQueueTest, ClearDeletesTheDataOfWhatItDrops) {
  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  Recorder a, b;
  int deleted = 0;
  thread.Post(&a, 1, new Tracked(&deleted));
  thread.Post(&a, 2, new Tracked(&deleted));
  thread.PostDelayed(50, &a, 1, new Tracked(&deleted));
  thread.Post(&b, 1, new Tracked(&deleted));

  thread.Clear(&a, 1);  // one immediate and one delayed message of handler a with id 1
  EXPECT_EQ(deleted, 2);

  rtc::MessageList removed;
  thread.Clear(nullptr, 1, &removed);  // any handler, id 1: b's message, kept for the caller
  EXPECT_EQ(deleted, 2);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front().phandler, &b);
  delete removed.front().pdata;
  EXPECT_EQ(deleted, 3);

  Drain(&thread);
  EXPECT_EQ(a.ids, std::vector<uint32_t>{2});
  EXPECT_TRUE(b.ids.empty());
}

TEST(MessageQueueTest, DestroyedHandlerIsClearedFromEveryQueue) {
  rtc::AutoThread thread;
  rtc::Thread other;
  int deleted = 0;
  {
    Recorder doomed;
    thread.Post(&doomed, 1, new Tracked(&deleted));
    other.PostDelayed(1000, &doomed, 2, new Tracked(&deleted));
  }
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(thread.empty());
  EXPECT_TRUE(other.empty());
}

TEST(MessageQueueTest, PostToAQuittingQueueDeletesTheData) {
  rtc::AutoThread thread;
  Recorder r;
  int deleted = 0;
  thread.Quit();
  thread.Post(&r, 1, new Tracked(&deleted));
  thread.PostDelayed(10, &r, 1, new Tracked(&deleted));
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(thread.empty());
}

TEST(MessageQueueTest, DisposeDeletesOnTheQueuesThread) {
  rtc::AutoThread thread;
  int deleted = 0;
  thread.Dispose(new Tracked(&deleted));
  EXPECT_EQ(deleted, 0);
  Drain(&thread);
  EXPECT_EQ(deleted, 1);
}

TEST(ThreadTest, SendRunsOnTheTargetAndWaits) {
  rtc::Thread worker;
  worker.Start();
  Recorder r;
  worker.Send(&r, 7);
  ASSERT_EQ(r.ids, std::vector<uint32_t>{7});
  EXPECT_NE(r.threads[0], std::this_thread::get_id());
  EXPECT_EQ(worker.Invoke([] { return std::string("done"); }), "done");
  EXPECT_TRUE(worker.Invoke([&worker] { return worker.IsCurrent(); }));
  worker.Stop();
}

TEST(ThreadTest, SendToTheCurrentThreadRunsAtOnce) {
  rtc::AutoThread thread;
  Recorder r;
  thread.Send(&r, 3);
  EXPECT_EQ(r.ids, std::vector<uint32_t>{3});
}

TEST(ThreadTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  rtc::AutoThread main_thread;
  rtc::Thread worker;
  worker.Start();
  // The worker, while handling our send, sends back to us: we must run it while we wait.
  int result = worker.Invoke([&] { return main_thread.Invoke([] { return 42; }) + 1; });
  EXPECT_EQ(result, 43);
  // The same when ours is a send the worker holds until it has unwound.
  int unwound = 0;
  worker.InvokeWhenUnwound([&] { unwound = main_thread.Invoke([] { return 42; }) + 2; });
  EXPECT_EQ(unwound, 44);
  worker.Stop();
}

// Once armed, calls back on the next wake-up only: the moment a send reaches the queue.
class WakeSignalSocketServer : public rtc::PhysicalSocketServer {
 public:
  void Arm(std::function<void()> on_wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_wake_ = std::move(on_wake);
  }
  void WakeUp() override {
    std::function<void()> fire;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fire.swap(on_wake_);
    }
    if (fire) fire();
    rtc::PhysicalSocketServer::WakeUp();
  }

 private:
  std::mutex mutex_;
  std::function<void()> on_wake_;
};

// A handler on `signaling` waits in an Invoke to `network`; meanwhile a third thread sends the
// signaling thread a message that closes the object the handler works on. A plain send runs in
// the middle of the handler (that is what keeps two threads sending to each other from
// deadlocking); one that waits for the handler to unwind must not, or the handler goes on with a
// destroyed object.
TEST(ThreadTest, SendWhenUnwoundWaitsForAHandlerBlockedInASendToAThirdThread) {
  struct Session {
    int value = 7;
  };
  for (bool when_unwound : {false, true}) {
    SCOPED_TRACE(when_unwound ? "send when unwound" : "plain send");
    WakeSignalSocketServer ss;
    rtc::Thread signaling(&ss);
    rtc::Thread network;
    signaling.Start();
    network.Start();
    auto* session = new Session;
    std::vector<std::string> order;  // written on the signaling thread only
    std::latch handler_entered(1);
    std::latch close_queued(1);
    int seen = 0;

    std::thread caller([&] {
      signaling.Invoke([&] {
        handler_entered.count_down();
        close_queued.wait();
        network.Invoke([] {});
        seen = session->value;  // freed here if the close ran in our middle
        order.push_back("handler done");
      });
    });
    handler_entered.wait();
    ss.Arm([&] { close_queued.count_down(); });
    std::thread closer([&] {
      if (when_unwound) {
        signaling.InvokeWhenUnwound([&] {
          order.push_back("closed");
          delete session;
        });
      } else {
        // The session stays alive here: only the order is looked at.
        signaling.Invoke([&] { order.push_back("closed"); });
      }
    });
    caller.join();
    closer.join();
    EXPECT_EQ(seen, 7);
    if (when_unwound) {
      EXPECT_EQ(order, (std::vector<std::string>{"handler done", "closed"}));
    } else {
      EXPECT_EQ(order, (std::vector<std::string>{"closed", "handler done"}));
      delete session;
    }
    signaling.Stop();
    network.Stop();
  }
}

TEST(ThreadTest, QuitFromAnotherThreadEndsRun) {
  rtc::Thread worker;
  std::atomic<bool> ran{false};
  struct Runner : public rtc::Runnable {
    std::atomic<bool>* ran;
    void Run(rtc::Thread* t) override {
      t->Run();
      *ran = true;
    }
  } runner;
  runner.ran = &ran;
  worker.Start(&runner);
  worker.Quit();
  worker.Join();
  EXPECT_TRUE(ran);
}

TEST(ThreadTest, PostedWorkFromManyThreadsArrivesInPerSenderOrder) {
  rtc::Thread worker;
  worker.Start();
  struct PerSender : public rtc::MessageHandler {
    std::vector<std::vector<uint32_t>> seen{4};
    void OnMessage(Message* msg) override {
      seen[msg->message_id / 1000].push_back(msg->message_id % 1000);
    }
  } handler;
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (uint32_t i = 0; i < 200; ++i) worker.Post(&handler, s * 1000 + i);
    });
  }
  for (auto& t : senders) t.join();
  worker.Invoke([] {});  // everything posted before this has run
  worker.Stop();
  for (const auto& seq : handler.seen) {
    ASSERT_EQ(seq.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(seq[i], i);
  }
}

TEST(ThreadTest, ProcessMessagesRunsWhatFallsDueUnderAFakeClock) {
  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  Recorder r;
  thread.PostDelayed(1000, &r, 1);
  thread.Post(&r, 2);
  EXPECT_TRUE(thread.ProcessMessages(0));
  EXPECT_EQ(r.ids, std::vector<uint32_t>{2});
  clock.AdvanceTimeMillis(1000);
  EXPECT_TRUE(thread.ProcessMessages(0));
  EXPECT_EQ(r.ids, (std::vector<uint32_t>{2, 1}));
  thread.Quit();
  EXPECT_FALSE(thread.ProcessMessages(0));
}

TEST(ThreadTest, DelayedMessageOnAStartedThreadFiresWhenTheFakeClockAdvances) {
  rtc::ScopedFakeClock clock;
  rtc::Thread worker;
  worker.Start();
  struct Signal : public rtc::MessageHandler {
    rtc::Event fired{false, false};
    void OnMessage(Message*) override { fired.Set(); }
  } handler;
  worker.PostDelayed(60000, &handler, 1);
  worker.Invoke([] {});  // the worker has seen the message and waits for it
  clock.AdvanceTimeMillis(60000);
  EXPECT_TRUE(handler.fired.Wait(10000));
  worker.Stop();
}

// Counts the wake-ups asked of it by the thread that waits in it, which find that thread awake.
class SelfWakeCountingSocketServer : public rtc::PhysicalSocketServer {
 public:
  std::atomic<rtc::Thread*> owner{nullptr};
  std::atomic<int> self_wakes{0};
  std::atomic<int> other_wakes{0};
  void WakeUp() override {
    ++(rtc::Thread::Current() == owner.load() ? self_wakes : other_wakes);
    rtc::PhysicalSocketServer::WakeUp();
  }
};

// What a thread's handlers post to the thread itself, at once or for later, runs without the
// thread waking itself up; what other threads post still wakes it.
TEST(ThreadTest, PostsToTheThreadItselfRunWithoutAWakeUpAndOthersStillWakeIt) {
  rtc::ScopedFakeClock clock;
  SelfWakeCountingSocketServer ss;
  rtc::Thread worker(&ss);
  worker.Start();
  ss.owner = &worker;
  struct Chain : public rtc::MessageHandler {
    rtc::Thread* thread = nullptr;
    std::vector<uint32_t> ids;
    rtc::Event done{false, false};
    rtc::Event delayed_posted{false, false};
    void OnMessage(Message* msg) override {
      ids.push_back(msg->message_id);
      if (msg->message_id < 5) thread->Post(this, msg->message_id + 1);
      if (msg->message_id == 5) {
        thread->PostDelayed(1000, this, 6);
        delayed_posted.Set();
      }
      if (msg->message_id == 6) done.Set();
    }
  } chain;
  chain.thread = &worker;
  worker.Post(&chain, 1);
  ASSERT_TRUE(chain.delayed_posted.Wait(10000));
  worker.Invoke([] {});  // the worker is back in its wait, with the delayed message on its heap
  EXPECT_FALSE(chain.done.Wait(0));
  clock.AdvanceTimeMillis(1000);
  ASSERT_TRUE(chain.done.Wait(10000));
  EXPECT_EQ(chain.ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ss.self_wakes.load(), 0);
  EXPECT_GE(ss.other_wakes.load(), 1);
  worker.Stop();
}

TEST(ThreadManagerTest, WrapCurrentThreadMakesOneThreadPerOsThread) {
  std::thread os_thread([] {
    auto* tm = rtc::ThreadManager::Instance();
    EXPECT_EQ(tm->CurrentThread(), nullptr);
    rtc::Thread* t = tm->WrapCurrentThread();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tm->WrapCurrentThread(), t);
    EXPECT_EQ(rtc::Thread::Current(), t);
    EXPECT_TRUE(t->IsCurrent());
    tm->UnwrapCurrentThread();
    EXPECT_EQ(tm->CurrentThread(), nullptr);
  });
  os_thread.join();
}

// A socket server that records the waits it is asked for and can hold a rule of its own, the way
// the program's main thread decides in Wait whether to quit.
class RuleSocketServer : public rtc::PhysicalSocketServer {
 public:
  std::function<bool()> should_quit;
  int waits = 0;
  bool Wait(int cms, bool process_io) override {
    ++waits;
    if (should_quit && should_quit() && message_queue()) message_queue()->Quit();
    (void)cms;
    return rtc::PhysicalSocketServer::Wait(0, process_io);
  }
};

TEST(ThreadTest, ReplacedSocketServerDecidesInWaitAndNullRestoresTheDefault) {
  rtc::AutoThread thread;
  rtc::SocketServer* original = thread.socketserver();
  RuleSocketServer rule;
  int quit_after = 3;
  rule.should_quit = [&] { return --quit_after <= 0; };
  thread.set_socketserver(&rule);
  EXPECT_EQ(rule.message_queue(), &thread);
  thread.Run();  // returns because the rule quit the queue
  EXPECT_GE(rule.waits, 3);
  thread.set_socketserver(nullptr);
  EXPECT_EQ(thread.socketserver(), original);
  EXPECT_EQ(rule.message_queue(), nullptr);
}

}  // namespace
