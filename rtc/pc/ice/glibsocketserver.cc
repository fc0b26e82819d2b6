#include "rtc/pc/ice/glibsocketserver.h"

#include <glib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

GlibSocketServer::GlibSocketServer() : context_(g_main_context_new()) {
  // A new context polls one descriptor: its wake-up. Found otherwise (another GLib), nothing is
  // taken away and every wait works as GLib's own iteration does.
  if (!g_main_context_acquire(context_)) return;
  gint priority = 0, timeout = 0;
  g_main_context_prepare(context_, &priority);
  GPollFD fds[2];
  if (g_main_context_query(context_, priority, &timeout, fds, 2) == 1 &&
      (fcntl(fds[0].fd, F_GETFL) & O_NONBLOCK)) {
    glib_wakeup_fd_ = fds[0].fd;  // read without waiting
  }
  g_main_context_release(context_);
}

GlibSocketServer::~GlibSocketServer() { g_main_context_unref(context_); }

bool GlibSocketServer::Wait(int cms, bool process_io) {
  if (!process_io) {
    // A thread blocked in Send waits here without running GLib sources.
    std::unique_lock<std::mutex> lock(mutex_);
    if (cms == kForever) {
      cv_.wait(lock, [&] { return woken_.load(); });
    } else {
      cv_.wait_for(lock, std::chrono::milliseconds(cms), [&] { return woken_.load(); });
    }
    woken_ = false;
    return true;
  }
  if (glib_wakeup_fd_ >= 0) {
    // One read empties it (an event counter gives all at once; a pipe's few bytes fit). Before
    // the flag is read, so that a message whose wake-up this took is still seen.
    uint64_t pending[8];
    [[maybe_unused]] ssize_t got = read(glib_wakeup_fd_, pending, sizeof pending);
  }
  if (woken_.exchange(false) || cms == 0) {
    g_main_context_iteration(context_, FALSE);
    return true;
  }
  GSource* timeout = nullptr;
  if (cms > 0) {
    timeout = g_timeout_source_new(static_cast<guint>(cms));
    g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr,
                          nullptr);
    g_source_attach(timeout, context_);
  }
  // A wake-up that came before this point is still pending in the context and ends the poll.
  g_main_context_iteration(context_, TRUE);
  if (timeout) {
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  woken_ = false;
  return true;
}

void GlibSocketServer::WakeUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
  g_main_context_wakeup(context_);
}

AsyncSocket* GlibSocketServer::CreateAsyncSocket(int, int) {
  LOG(LS_ERROR) << "GlibSocketServer: sockets of the network thread belong to libnice";
  return nullptr;
}

}  // namespace lite
}  // namespace rtc
