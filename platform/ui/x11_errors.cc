#include "platform/ui/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>

#include "rtc/base/logging.h"

namespace ui {
namespace {

std::mutex g_mutex;
int g_guards = 0;
XErrorHandler g_previous = nullptr;
std::atomic<int> g_passed_over{0};

int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    g_passed_over.fetch_add(1, std::memory_order_relaxed);
    LOG(LS_WARNING) << "X error passed over: "
                    << (error->error_code == BadWindow ? "BadWindow" : "BadDrawable")
                    << " on request " << static_cast<int>(error->request_code) << " for 0x"
                    << std::hex << error->resourceid << std::dec
                    << " (a window went away or was reparented meanwhile)";
    return 0;
  }
  XErrorHandler previous;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    previous = g_previous;
  }
  if (previous) return previous(display, error);
  return 0;
}

}  // namespace

X11ErrorGuard::X11ErrorGuard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_guards++ == 0) g_previous = XSetErrorHandler(&OnXError);
}

X11ErrorGuard::~X11ErrorGuard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_guards != 0) return;
  // Put back what was there, unless someone has put in a handler of their own since.
  XErrorHandler current = XSetErrorHandler(g_previous);
  if (current != &OnXError) XSetErrorHandler(current);
  g_previous = nullptr;
}

void X11ErrorGuard::OnTop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // What was put in front meanwhile is SDL's, which calls the handler it found (this one): it is
  // left out of the chain rather than made the next in it, which would loop.
  XSetErrorHandler(&OnXError);
}

int X11ErrorGuard::passed_over() { return g_passed_over.load(std::memory_order_relaxed); }

}  // namespace ui
