// The window that a video render module draws on, as the compositor sees it. The user-interface
// side implements it: the compositor never touches the window system itself, it hands finished
// pictures over and the window shows them on its own thread.
#pragma once

#include <cstdint>

namespace Vxwebrtc {

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  // The window's client size in pixels; false when it cannot be read (the window is gone).
  virtual bool GetClientSize(int* width, int* height) = 0;
  // The screen's size in pixels; false when unknown.
  virtual bool GetScreenSize(int* width, int* height) = 0;
  // The display's refresh rate in Hz; 0 when unknown.
  virtual int RefreshRate() = 0;
  // Any thread. Shows a finished picture (0xAARRGGBB, rows top-down, no padding), scaled to the
  // window. False when the picture cannot be shown now (the display is lost).
  virtual bool Present(const uint32_t* pixels, int width, int height) = 0;
  // Puts the window back after full-screen drawing ends.
  virtual void RestoreWindow() {}
};

}  // namespace Vxwebrtc
