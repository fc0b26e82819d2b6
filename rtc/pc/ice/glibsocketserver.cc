#include "rtc/pc/ice/glibsocketserver.h"

#include <glib.h>

#include <chrono>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

GlibSocketServer::GlibSocketServer() : context_(g_main_context_new()) {}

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
