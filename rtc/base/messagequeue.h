// Messages, handlers and the message queue of a thread, with the library's semantics:
// Post/PostDelayed queue a message; Clear drops matching messages and deletes their data;
// a handler that is destroyed is cleared from every queue first, so no message reaches a dead one.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "rtc/base/socketserver.h"

namespace rtc {
inline namespace lite {

class MessageQueue;

class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Owns a heap object for the message's lifetime.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(T* data) : data_(data) {}
  const std::unique_ptr<T>& data() const { return data_; }
  std::unique_ptr<T>& data() { return data_; }

 private:
  std::unique_ptr<T> data_;
};

struct Message;

class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;
};

constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);
constexpr uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  int64_t ts_sensitive = 0;

  bool Match(MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
  }
};
using MessageList = std::list<Message>;

// Keeps track of every live queue, so that a dying handler can be cleared from all of them and a
// fake clock can wake them all.
class MessageQueueManager {
 public:
  static void Add(MessageQueue* queue);
  static void Remove(MessageQueue* queue);
  static void Clear(MessageHandler* handler);
  static void WakeAllForTesting();
};

class MessageQueue {
 public:
  static constexpr int kForever = -1;

  // ss may be null: the queue then creates and owns a PhysicalSocketServer.
  explicit MessageQueue(SocketServer* ss = nullptr);
  virtual ~MessageQueue();

  SocketServer* socketserver();
  // Replaces the socket server (null restores the queue's own default one). Not owned.
  void set_socketserver(SocketServer* ss);

  // Makes the next Get return false; Run and ProcessMessages end at their next check.
  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();

  // Waits up to cmsWait (kForever: without end) for the next due message; false on quit or time-out.
  virtual bool Get(Message* pmsg, int cmsWait = kForever, bool process_io = true);
  virtual bool Peek(Message* pmsg, int cmsWait = 0);
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  virtual void PostAt(int64_t tstamp, MessageHandler* phandler, uint32_t id = 0,
                      MessageData* pdata = nullptr);
  // Removes matching messages (phandler null: any handler). With `removed`, the messages move there
  // and their data stays alive for the caller; otherwise their data is deleted.
  virtual void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY,
                     MessageList* removed = nullptr);
  virtual void Dispatch(Message* pmsg);

  size_t size();
  bool empty() { return size() == 0; }
  // Milliseconds until the next message is due: 0 when one is ready, kForever when none.
  int GetDelay();

  // Deletes `doomed` on this queue's thread, after what is already queued.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(nullptr, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

 protected:
  template <class T>
  class DisposeData : public MessageData {
   public:
    explicit DisposeData(T* data) : data_(data) {}
    ~DisposeData() override { delete data_; }

   private:
    T* data_;
  };

  struct DelayedMessage {
    int64_t due_ms;
    uint64_t seq;
    Message msg;
    bool operator<(const DelayedMessage& o) const {
      return due_ms != o.due_ms ? due_ms > o.due_ms : seq > o.seq;
    }
  };

  void WakeUpSocketServer();
  // True on the thread that runs this queue's loop: what it posts to itself is found when its
  // handler returns, before the loop waits again, so it needs no wake-up.
  virtual bool RunsOnCurrentThread() const { return false; }
  // Runs messages sent (Thread::Send) to this queue's thread; a plain queue has none.
  virtual void ReceiveSends() {}

  std::recursive_mutex crit_;
  MessageList msgq_;
  std::vector<DelayedMessage> dmsgq_;  // a heap ordered by due time, then posting order
  uint64_t dmsgq_next_seq_ = 0;
  bool peek_keep_ = false;
  Message msgPeek_;
  std::atomic<bool> fStop_{false};
  SocketServer* ss_;
  std::unique_ptr<SocketServer> default_ss_;
};

}  // namespace lite
}  // namespace rtc
