// What a thread waits in: a SocketServer dispatches socket I/O while the thread has no message
// due, and is woken when a message is posted. A derived server can hold a rule of its own in Wait
// (the program's main thread decides there whether to quit).
#pragma once

#include <memory>

namespace rtc {
inline namespace lite {

class MessageQueue;
class AsyncSocket;

class SocketServer {
 public:
  static constexpr int kForever = -1;
  virtual ~SocketServer() = default;

  // The queue whose thread waits in this server; set by the queue when it takes the server.
  virtual void SetMessageQueue(MessageQueue* queue) { queue_ = queue; }
  MessageQueue* message_queue() const { return queue_; }

  // Waits up to cms milliseconds (kForever: until woken), dispatching I/O when process_io.
  // Returns false on a failure of the wait itself.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Makes a current or next Wait return soon. Callable from any thread.
  virtual void WakeUp() = 0;

  // A non-blocking TCP (SOCK_STREAM) or UDP (SOCK_DGRAM) socket whose events run in this server.
  virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;

 private:
  MessageQueue* queue_ = nullptr;
};

}  // namespace lite
}  // namespace rtc
