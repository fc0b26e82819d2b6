// The network thread's socket server: an rtc::Thread waiting in it iterates a GLib main context,
// so libnice's sources and the thread's messages share one thread without polling. A posted
// message wakes the context with g_main_context_wakeup.
//
// GLib wakes its own context whenever a source's descriptors go back into the poll after the
// source ran (libnice's socket, at every packet). Left in place, that wake-up ends the next wait at
// once for nothing: a poll, a read and a pass over every source more per packet. So a blocking
// wait first takes away a pending wake-up: what GLib's wake-ups announce (sources added, removed or
// due sooner) is read afresh by the pass itself, which starts after it, and a posted message is
// known by its own flag, read after it too.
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
  int glib_wakeup_fd_ = -1;  // the context's own wake-up descriptor; -1 when not found
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace lite
}  // namespace rtc
