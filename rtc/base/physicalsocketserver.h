// The default socket server: epoll over the thread's sockets, woken through an eventfd.
#pragma once

#include <map>
#include <mutex>

#include "rtc/base/socket.h"
#include "rtc/base/socketserver.h"

namespace rtc {
inline namespace lite {

// Something that waits for file descriptor events in a PhysicalSocketServer.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual int GetDescriptor() = 0;
  // EPOLLIN/EPOLLOUT-style mask of what the dispatcher wants now.
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnEvent(uint32_t epoll_events) = 0;
};

class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;
  AsyncSocket* CreateAsyncSocket(int family, int type) override;

  void Add(Dispatcher* d);
  void Remove(Dispatcher* d);
  // Call when a dispatcher's requested events change.
  void Update(Dispatcher* d);

 private:
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::recursive_mutex crit_;
  std::map<Dispatcher*, int> dispatchers_;  // dispatcher -> its descriptor
  uint64_t generation_ = 0;  // changes whenever the set changes, so a removed one is not called
};

}  // namespace lite
}  // namespace rtc
