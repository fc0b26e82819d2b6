#include "rtc/base/thread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace rtc {
inline namespace lite {
namespace {

thread_local Thread* t_current = nullptr;
// True when the manager made the calling OS thread's Thread itself (WrapCurrentThread).
thread_local bool t_wrapped_by_manager = false;

}  // namespace

// One Send in flight: the target runs it and marks it done; the sender waits for that.
struct Thread::SendRecord {
  Thread* source = nullptr;  // the sender's Thread, when it has one
  Message msg;
  bool when_unwound = false;  // run only from the target's loop, not inside its own Send wait
  bool done = false;
  std::mutex mutex;
  std::condition_variable cv;
};

ThreadManager* ThreadManager::Instance() {
  static ThreadManager manager;
  return &manager;
}

Thread* ThreadManager::CurrentThread() { return t_current; }

void ThreadManager::SetCurrentThread(Thread* thread) { t_current = thread; }

Thread* ThreadManager::WrapCurrentThread() {
  Thread* result = CurrentThread();
  if (!result) {
    result = new Thread();
    result->WrapCurrent();
    t_wrapped_by_manager = true;
  }
  return result;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* t = CurrentThread();
  if (t && t_wrapped_by_manager) {
    t->UnwrapCurrent();
    t_wrapped_by_manager = false;
    delete t;
  }
}

Thread::Thread(SocketServer* ss) : MessageQueue(ss) {}

Thread::~Thread() {
  Stop();
  if (t_current == this) t_current = nullptr;
  // Senders still waiting on us must not hang: release them as if their message ran.
  std::list<SendRecord*> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(crit_);
    pending.swap(sendlist_);
  }
  for (SendRecord* rec : pending) CompleteSend(rec);
}

Thread* Thread::Current() { return t_current; }

bool Thread::IsCurrent() const { return t_current == this; }

bool Thread::SetName(const std::string& name, const void* obj) {
  if (running_) return false;
  name_ = name;
  if (obj) {
    char buf[24];
    snprintf(buf, sizeof(buf), " 0x%p", obj);
    name_ += buf;
  }
  return true;
}

bool Thread::Start(Runnable* runnable) {
  if (running_ || thread_.joinable()) return false;
  Restart();
  runnable_ = runnable;
  owned_ = true;
  running_ = true;
  thread_ = std::thread([this] {
    t_current = this;
    if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    if (runnable_) {
      runnable_->Run(this);
    } else {
      Run();
    }
    t_current = nullptr;
  });
  return true;
}

void Thread::Join() {
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      LOG(LS_ERROR) << "Thread::Join called on the thread itself";
      return;
    }
    thread_.join();
  }
  running_ = false;
}

void Thread::Stop() {
  MessageQueue::Quit();
  Join();
}

void Thread::Quit() { MessageQueue::Quit(); }

void Thread::Run() { ProcessMessages(kForever); }

bool Thread::ProcessMessages(int cmsLoop) {
  const int64_t msEnd = cmsLoop == kForever ? 0 : TimeMillis() + cmsLoop;
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return !IsQuitting();
    Dispatch(&msg);
    if (cmsLoop != kForever) {
      cmsNext = static_cast<int>(msEnd - TimeMillis());
      if (cmsNext < 0) return true;
    }
  }
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  SendImpl(phandler, id, pdata, false);
}

void Thread::SendWhenUnwound(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  SendImpl(phandler, id, pdata, true);
}

void Thread::SendImpl(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                      bool when_unwound) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return;
  }

  SendRecord rec;
  rec.source = Thread::Current();
  rec.msg = msg;
  rec.when_unwound = when_unwound;
  {
    std::lock_guard<std::recursive_mutex> lock(crit_);
    sendlist_.push_back(&rec);
  }
  WakeUpSocketServer();

  // While waiting, a sender that is itself a Thread keeps running what is sent to it, so two
  // threads sending to each other do not deadlock; it sleeps in its own socket server, which the
  // target wakes when the message has run.
  if (rec.source) {
    Thread* self = rec.source;
    ++self->send_waits_;
    while (true) {
      self->ReceiveSends();
      {
        std::lock_guard<std::mutex> lock(rec.mutex);
        if (rec.done) break;
      }
      self->socketserver()->Wait(kForever, false);
    }
    // Sends held back while we waited run once the loop has them again; the wake-up that
    // announced them was spent on this wait.
    if (--self->send_waits_ == 0) {
      bool held = false;
      {
        std::lock_guard<std::recursive_mutex> lock(self->crit_);
        held = !self->sendlist_.empty();
      }
      if (held) self->WakeUpSocketServer();
    }
  } else {
    std::unique_lock<std::mutex> lock(rec.mutex);
    rec.cv.wait(lock, [&rec] { return rec.done; });
  }
}

void Thread::CompleteSend(SendRecord* rec) {
  SocketServer* wake = rec->source ? rec->source->socketserver() : nullptr;
  {
    std::lock_guard<std::mutex> lock(rec->mutex);
    rec->done = true;
    rec->cv.notify_all();
  }
  if (wake) wake->WakeUp();
}

void Thread::ReceiveSends() {
  while (true) {
    SendRecord* rec = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(crit_);
      // Inside one of our own Send waits, a handler of ours is mid-way: what must wait for it
      // to unwind stays queued, in order.
      auto it = sendlist_.begin();
      if (send_waits_ > 0) {
        while (it != sendlist_.end() && (*it)->when_unwound) ++it;
      }
      if (it == sendlist_.end()) return;
      rec = *it;
      sendlist_.erase(it);
    }
    Message msg = rec->msg;
    if (msg.phandler) msg.phandler->OnMessage(&msg);
    CompleteSend(rec);
  }
}

bool Thread::WrapCurrent() {
  if (t_current && t_current != this) return false;
  owned_ = false;
  running_ = true;
  t_current = this;
  return true;
}

void Thread::UnwrapCurrent() {
  if (t_current == this) t_current = nullptr;
  running_ = false;
}

AutoThread::AutoThread(SocketServer* ss) : Thread(ss), previous_(Thread::Current()) {
  ThreadManager::Instance()->SetCurrentThread(this);
}

AutoThread::~AutoThread() {
  Stop();
  if (Thread::Current() == this) ThreadManager::Instance()->SetCurrentThread(previous_);
}

}  // namespace lite
}  // namespace rtc
