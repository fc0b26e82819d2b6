// What a display backend does for the toolkit: native windows, input, drawing and waking the
// user-interface thread. The SDL2 backend shows real windows; the headless one keeps only state,
// for tests.
#pragma once

#include <string>

#include "platform/ui/types.h"

namespace ui {

class Window;

class Backend {
 public:
  virtual ~Backend() = default;
  // A native window for `window` (its title, style, rectangle and visibility are read from it).
  // Overlay windows are drawn inside their owner and get no native window.
  virtual bool CreateNativeWindow(Window* window) = 0;
  virtual void DestroyNativeWindow(Window* window) = 0;
  // The window's visibility, rectangle, style or title changed.
  virtual void UpdateNativeWindow(Window* window) = 0;
  virtual void Minimize(Window* window) = 0;
  // The window is (or stops being) modal for its owner: the desktop keeps it above the owner and
  // gives it the owner's clicks. Called before the window is shown for its modal loop.
  virtual void SetModal(Window* /*window*/, bool /*modal*/) {}
  // Brings the window to the top of the desktop's stacking order.
  virtual void Raise(Window* /*window*/) {}
  // The window's owner was shown again while the window stayed open: the desktop is told again
  // whose the window is (a window manager lets go of that while the owner is unmapped, and maps
  // the owner above it). Raise then brings it back above its owner.
  virtual void Reown(Window* /*window*/) {}
  // Draws the window (and the overlays it owns) now.
  virtual void Paint(Window* window) = 0;
  // Waits up to timeout_ms (-1: no limit) for input or Wake, and hands input to the dispatcher.
  virtual void WaitForEvents(int timeout_ms) = 0;
  // Takes input that is already there, without waiting.
  virtual void PollEvents() = 0;
  // Any thread: makes WaitForEvents return.
  virtual void Wake() = 0;
  // Text input for an edit (so input methods compose into it), with the caret's rectangle. Going
  // off must not lose text already read: keys read with the click that moves the focus to another
  // field are that field's.
  virtual void SetTextInput(Window* window, bool on, const Rect& caret) = 0;
  virtual Size GetScreenSize() = 0;
  // The display's refresh rate in Hz; 0 when it cannot be read.
  virtual int GetRefreshRate() { return 0; }
};

}  // namespace ui
