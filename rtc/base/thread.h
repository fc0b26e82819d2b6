// A thread with its message queue. `Thread` either owns an OS thread (Start/Stop) or wraps the
// calling one (ThreadManager::WrapCurrentThread, as the program's main thread does). Every OS
// thread has at most one current Thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "rtc/base/messagequeue.h"

namespace rtc {
inline namespace lite {

class Thread;

class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // Makes a Thread for the calling OS thread when it has none; the manager owns that one.
  Thread* WrapCurrentThread();
  // Undoes WrapCurrentThread (deletes the Thread it made).
  void UnwrapCurrentThread();
};

class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void Run(Thread* thread) = 0;
};

class Thread : public MessageQueue {
 public:
  explicit Thread(SocketServer* ss = nullptr);
  // Stops the thread (joins it) before the queue goes away.
  ~Thread() override;

  static Thread* Current();

  bool IsCurrent() const;

  // A name for logs; set before Start.
  bool SetName(const std::string& name, const void* obj);
  const std::string& name() const { return name_; }

  // Starts an OS thread that runs `runnable` (null: the message loop, Run()).
  bool Start(Runnable* runnable = nullptr);
  // Quits the loop and joins the OS thread. Never on the thread itself.
  virtual void Stop();
  // Joins without asking to quit.
  void Join();
  bool RunningForTest() const { return running_; }

  // Runs the message loop until Quit.
  virtual void Run();

  // Runs `pdata` on this thread and waits for it to finish. From this thread: runs at once.
  // While this thread itself waits in a Send, it runs what other threads send to it (so two
  // threads sending to each other do not deadlock): a handler here that sends elsewhere may see
  // other threads' sends run in its middle.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Like Send, but this thread runs it only from its own message loop, never in the middle of one
  // of its handlers that is waiting in a Send. For work that destroys what such a handler may still
  // be using (closing an object whose handler waits on another thread). The sender still runs what
  // is sent to it while it waits. From this thread: runs at once, like Send.
  void SendWhenUnwound(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Runs `functor` on this thread, waits, and returns its result.
  template <class FunctorT>
  auto Invoke(FunctorT&& functor) -> std::invoke_result_t<FunctorT> {
    using ReturnT = std::invoke_result_t<FunctorT>;
    if constexpr (std::is_void_v<ReturnT>) {
      FunctorMessageHandler<void> handler([&] { functor(); });
      Send(&handler);
    } else {
      ReturnT result{};
      FunctorMessageHandler<void> handler([&] { result = functor(); });
      Send(&handler);
      return result;
    }
  }

  // Invoke through SendWhenUnwound.
  template <class FunctorT>
  void InvokeWhenUnwound(FunctorT&& functor) {
    FunctorMessageHandler<void> handler([&] { functor(); });
    SendWhenUnwound(&handler);
  }

  // Dispatches messages for up to cms milliseconds of the clock (kForever: until Quit).
  // Returns false when the queue was asked to quit.
  bool ProcessMessages(int cms);

  // Makes this Thread the current one of the calling OS thread, which it then represents.
  bool WrapCurrent();
  void UnwrapCurrent();

  void Quit() override;

 private:
  template <class R>
  class FunctorMessageHandler : public MessageHandler {
   public:
    explicit FunctorMessageHandler(std::function<void()> fn) : fn_(std::move(fn)) {}
    void OnMessage(Message*) override { fn_(); }

   private:
    std::function<void()> fn_;
  };

  void ReceiveSends() override;
  bool RunsOnCurrentThread() const override { return IsCurrent(); }
  struct SendRecord;
  static void CompleteSend(SendRecord* rec);
  void SendImpl(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool when_unwound);
  friend class ThreadManager;

  std::string name_;
  std::thread thread_;
  std::thread::id owner_id_{};
  std::atomic<bool> running_{false};
  bool owned_ = true;  // false when wrapping an OS thread that we did not start
  Runnable* runnable_ = nullptr;
  std::list<SendRecord*> sendlist_;
  // How many of this thread's own Sends are waiting on its stack; touched only on this thread.
  int send_waits_ = 0;
};

// Wraps the calling OS thread for the lifetime of the object when it has no Thread yet (tests).
class AutoThread : public Thread {
 public:
  explicit AutoThread(SocketServer* ss = nullptr);
  ~AutoThread() override;

 private:
  Thread* previous_;
};

}  // namespace lite
}  // namespace rtc
