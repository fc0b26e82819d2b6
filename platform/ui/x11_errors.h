// Xlib ends the process on any protocol error it is not told otherwise about. Under a window
// manager, a window can go away or be reparented between a request that names it and the
// server's answer (a frame the manager replaces while it starts, a window destroyed meanwhile);
// the errors that follow say only that, and must not end the program.
#pragma once

namespace ui {

// While one lives, BadWindow and BadDrawable errors are logged and passed over; any other error
// goes to the handler that was in place before (Xlib's default, which ends the process). Made
// before SDL's video system starts, so that SDL keeps it as the handler it puts back when it shuts
// down (errors still unread on SDL's connections are read as it closes them), put on top again
// with `OnTop` once SDL has started (SDL puts a handler of its own in front), and ended after SDL
// has shut down.
class X11ErrorGuard {
 public:
  X11ErrorGuard();
  ~X11ErrorGuard();
  X11ErrorGuard(const X11ErrorGuard&) = delete;
  X11ErrorGuard& operator=(const X11ErrorGuard&) = delete;

  // Puts the guard's handler in front of whatever was installed since it was made.
  void OnTop();

  // How many errors were passed over since the process started.
  static int passed_over();
};

}  // namespace ui
