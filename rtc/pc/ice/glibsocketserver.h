// The network thread's socket server: an rtc::Thread waiting in it iterates a GLib main context,
// so libnice's sources and the thread's messages share one thread without polling. A posted
// message wakes the context with g_main_context_wakeup.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "rtc/base/socketserver.h"

typedef struct _GMainContext GMainContext;

namespace rtc {
inline namespace lite {

class GlibSocketServer : public SocketServer {
 public:
  // Creates its own context (released in the destructor).
  GlibSocketServer();
  ~GlibSocketServer() override;

  GMainContext* context() const { return context_; }

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;
  // The network thread speaks through libnice only.
  AsyncSocket* CreateAsyncSocket(int family, int type) override;

 private:
  GMainContext* context_;
  std::atomic<bool> woken_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace lite
}  // namespace rtc
