// Xlib ends the process on any protocol error it is not told otherwise about. Under a window
// manager, a window can go away or be reparented between a request that names it and the
// server's answer (a frame the manager replaces while it starts, a window destroyed meanwhile);
// the errors that follow say only that, and must not end the program.
#pragma once

namespace ui {

// While one lives, BadWindow and BadDrawable errors are logged and passed over; any other error
// goes to the handler that was in place before (SDL's, and through it Xlib's default). Installed
// on the thread that talks to the X server, after the video system has started.
class X11ErrorGuard {
 public:
  X11ErrorGuard();
  ~X11ErrorGuard();
  X11ErrorGuard(const X11ErrorGuard&) = delete;
  X11ErrorGuard& operator=(const X11ErrorGuard&) = delete;

  // How many errors were passed over since the process started.
  static int passed_over();
};

}  // namespace ui
