/*
 * Runs a thread's message queue: posted messages wait in an immediate FIFO and delayed ones in a
 * heap ordered by due time. Get moves due delayed messages across, drops disposal markers and
 * otherwise blocks in the socket server until something arrives or the time is up. All queue state
 * sits behind a recursive mutex, and a post from another thread wakes the socket server. A global
 * registry of live queues lets a dying MessageHandler strip its messages from every queue, and a
 * peeked message is held aside until Get takes it.
 */
#include "rtc/base/messagequeue.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "rtc/base/logging.h"
#include "rtc/base/physicalsocketserver.h"
#include "rtc/base/timeutils.h"

namespace rtc {
inline namespace lite {
namespace {

std::mutex& ManagerMutex() {
  static std::mutex m;
  return m;
}
std::set<MessageQueue*>& Queues() {
  static std::set<MessageQueue*> queues;
  return queues;
}

}  // namespace

// A handler's pending messages are cleared from every registered queue as it dies, so none of them
// is dispatched to it afterwards.
MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

void MessageQueueManager::Add(MessageQueue* queue) {
  std::lock_guard<std::mutex> lock(ManagerMutex());
  Queues().insert(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  std::lock_guard<std::mutex> lock(ManagerMutex());
  Queues().erase(queue);
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  std::lock_guard<std::mutex> lock(ManagerMutex());
  // Called without the virtual dispatch: a queue is listed from its base constructor on, while a
  // derived thread may still be setting its own vtable on another thread.
  for (MessageQueue* q : Queues()) q->MessageQueue::Clear(handler);
}

void MessageQueueManager::WakeAllForTesting() {
  std::lock_guard<std::mutex> lock(ManagerMutex());
  for (MessageQueue* q : Queues()) q->socketserver()->WakeUp();
}

// Without a socket server, the queue creates one and owns it through default_ss_.
MessageQueue::MessageQueue(SocketServer* ss) : ss_(ss) {
  if (!ss_) {
    default_ss_ = std::make_unique<PhysicalSocketServer>();
    ss_ = default_ss_.get();
  }
  ss_->SetMessageQueue(this);
  MessageQueueManager::Add(this);
}

MessageQueue::~MessageQueue() {
  // Leaving the registry first means a handler dying on another thread no longer reaches this
  // half-destroyed queue.
  MessageQueueManager::Remove(this);
  Clear(nullptr);
  std::lock_guard<std::recursive_mutex> lock(crit_);
  if (ss_) ss_->SetMessageQueue(nullptr);
}

SocketServer* MessageQueue::socketserver() {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  return ss_;
}

void MessageQueue::set_socketserver(SocketServer* ss) {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  if (ss_) ss_->SetMessageQueue(nullptr);
  // A null argument falls back to the queue's own server, created on first need; the wake-up lets
  // a loop blocked on the old server look again.
  if (!ss) {
    if (!default_ss_) default_ss_ = std::make_unique<PhysicalSocketServer>();
    ss = default_ss_.get();
  }
  ss_ = ss;
  ss_->SetMessageQueue(this);
  ss_->WakeUp();
}

void MessageQueue::WakeUpSocketServer() {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  ss_->WakeUp();
}

void MessageQueue::Quit() {
  fStop_ = true;
  WakeUpSocketServer();
}

bool MessageQueue::IsQuitting() { return fStop_; }

void MessageQueue::Restart() { fStop_ = false; }

bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  // The same message comes back from each Peek until Get takes it.
  if (peek_keep_) {
    *pmsg = msgPeek_;
    return true;
  }
  if (!Get(pmsg, cmsWait)) return false;
  msgPeek_ = *pmsg;
  peek_keep_ = true;
  return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait, bool process_io) {
  if (peek_keep_) {
    *pmsg = msgPeek_;
    peek_keep_ = false;
    return true;
  }

  // Start of the wait; the remaining time is measured from here on each pass.
  const int64_t start = TimeMillis();
  while (true) {
    ReceiveSends();

    int cmsDelayNext = kForever;
    while (true) {
      {
        std::lock_guard<std::recursive_mutex> lock(crit_);
        const int64_t now = TimeMillis();
        // Due delayed messages join the immediate queue in due order, behind what is there.
        while (!dmsgq_.empty()) {
          const DelayedMessage& top = dmsgq_.front();
          if (top.due_ms > now) {
            // Clamped to 2^30 ms so that the cast to int cannot overflow; a message due 5000 ms
            // from now gives a wait of 5000.
            cmsDelayNext = static_cast<int>(std::min<int64_t>(top.due_ms - now, 1 << 30));
            break;
          }
          msgq_.push_back(top.msg);
          std::pop_heap(dmsgq_.begin(), dmsgq_.end());
          dmsgq_.pop_back();
        }
        if (msgq_.empty()) break;
        *pmsg = msgq_.front();
        msgq_.pop_front();
      }
      // A disposal marker without a handler is never returned: its data is deleted and the next
      // message is taken.
      if (pmsg->message_id == MQID_DISPOSE && pmsg->phandler == nullptr) {
        delete pmsg->pdata;
        *pmsg = Message();
        continue;
      }
      return true;
    }

    // Checked only once no message is ready, so a quitting queue still hands out what is already
    // queued.
    if (fStop_) break;

    int cmsNext;
    if (cmsWait == kForever) {
      cmsNext = cmsDelayNext;
    } else {
      // With cmsWait 100 and 30 ms gone, 70 ms remain; a delayed message due in 20 ms shortens the
      // wait to 20.
      cmsNext = static_cast<int>(std::max<int64_t>(0, cmsWait - (TimeMillis() - start)));
      if (cmsDelayNext != kForever && cmsDelayNext < cmsNext) cmsNext = cmsDelayNext;
    }

    // A failed wait ends Get with false at once.
    if (!socketserver()->Wait(cmsNext, process_io)) return false;

    if (cmsWait != kForever && TimeMillis() - start >= cmsWait) return false;
  }
  return false;
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                        bool time_sensitive) {
  if (fStop_) {
    // A stopped queue runs nothing more: the data must not leak.
    delete pdata;
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(crit_);
    Message msg;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    // A time-sensitive message is stamped 150 ms after posting.
    if (time_sensitive) msg.ts_sensitive = TimeMillis() + 150;
    msgq_.push_back(msg);
  }
  // A wake-up costs a write, a return from the wait and a read, and on the receive threads every
  // other message is one they post themselves.
  if (!RunsOnCurrentThread()) WakeUpSocketServer();
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  // A negative delay counts as zero, so the message is due at once.
  PostAt(TimeMillis() + std::max(0, cmsDelay), phandler, id, pdata);
}

void MessageQueue::PostAt(int64_t tstamp, MessageHandler* phandler, uint32_t id,
                          MessageData* pdata) {
  if (fStop_) {
    delete pdata;
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(crit_);
    Message msg;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    // Each delayed message gets the next sequence number, stored beside its due time.
    dmsgq_.push_back(DelayedMessage{tstamp, dmsgq_next_seq_++, msg});
    std::push_heap(dmsgq_.begin(), dmsgq_.end());
  }
  // The loop works out its next wait from the heap after the handler returns.
  if (!RunsOnCurrentThread()) WakeUpSocketServer();
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  auto drop = [removed](const Message& msg) {
    if (removed) {
      removed->push_back(msg);
    } else {
      delete msg.pdata;
    }
  };

  // A message held by Peek is matched too, so it cannot be delivered after being cleared.
  if (peek_keep_ && msgPeek_.Match(phandler, id)) {
    drop(msgPeek_);
    peek_keep_ = false;
  }
  for (auto it = msgq_.begin(); it != msgq_.end();) {
    if (it->Match(phandler, id)) {
      drop(*it);
      it = msgq_.erase(it);
    } else {
      ++it;
    }
  }
  // remove_if shifts the survivors and breaks the heap order, so the heap is rebuilt once
  // something has been removed.
  auto end = std::remove_if(dmsgq_.begin(), dmsgq_.end(), [&](const DelayedMessage& d) {
    if (!d.msg.Match(phandler, id)) return false;
    drop(d.msg);
    return true;
  });
  if (end != dmsgq_.end()) {
    dmsgq_.erase(end, dmsgq_.end());
    std::make_heap(dmsgq_.begin(), dmsgq_.end());
  }
}

void MessageQueue::Dispatch(Message* pmsg) {
  // A message with no handler is taken off the queue and dispatched to nothing.
  if (pmsg->phandler) pmsg->phandler->OnMessage(pmsg);
}

size_t MessageQueue::size() {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  // Delayed messages count whether or not they are due, and so does a peeked message.
  return msgq_.size() + dmsgq_.size() + (peek_keep_ ? 1u : 0u);
}

int MessageQueue::GetDelay() {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  if (!msgq_.empty()) return 0;
  if (!dmsgq_.empty()) {
    int64_t delay = dmsgq_.front().due_ms - TimeMillis();
    // A message due 250 ms from now gives 250; an overdue one gives 0.
    return delay < 0 ? 0 : static_cast<int>(std::min<int64_t>(delay, 1 << 30));
  }
  return kForever;
}

}  // namespace lite
}  // namespace rtc
