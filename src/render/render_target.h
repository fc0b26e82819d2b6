// The window that a video render module draws on, as the compositor sees it. The user-interface
// side implements it: the compositor never touches the window system itself, it hands finished
// pictures over and the window shows them on its own thread.
#pragma once

#include <cstdint>
#include <vector>

namespace Vxwebrtc {

// A rectangle of a presented picture, in pixels.
struct DamageRect {
  int x = 0, y = 0, width = 0, height = 0;
  // No pixel in it has the window's colour key (GetColorKey): the compositor looked while drawing.
  bool unkeyed = false;
  bool operator==(const DamageRect&) const = default;
};

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  // The window's client size in pixels; false when it cannot be read (the window is gone).
  virtual bool GetClientSize(int* width, int* height) = 0;
  // The screen's size in pixels; false when unknown.
  virtual bool GetScreenSize(int* width, int* height) = 0;
  // The display's refresh rate in Hz; 0 when unknown.
  virtual int RefreshRate() = 0;
  // Any thread. The colour (0xRRGGBB) whose pixels the window shows see-through, when it has
  // one: the compositor then tells, with each damaged rectangle, whether it drew any such pixel.
  // Asked before BeginPicture, never while a picture is begun.
  virtual bool GetColorKey(uint32_t* /*rgb*/) { return false; }
  // Any thread. Shows a finished picture (0xAARRGGBB, rows top-down, no padding), scaled to the
  // window. False when the picture cannot be shown now (the display is lost).
  virtual bool Present(const uint32_t* pixels, int width, int height) = 0;
  // As Present, naming the rectangles whose pixels changed since the picture presented before
  // (inside the picture, not overlapping); the rest of the picture is the same. Null: all of it.
  // A window may then copy and upload only those. The default takes the whole picture.
  virtual bool PresentDamaged(const uint32_t* pixels, int width, int height,
                              const std::vector<DamageRect>* /*damage*/) {
    return Present(pixels, width, height);
  }
  // A picture buffer the window keeps from one picture to the next, for the compositor to draw in
  // place: it saves handing a finished picture over by copy. Returns the buffer (width x height,
  // as Present takes) held for the caller until EndPicture, or null when the window keeps none
  // (then Present or PresentDamaged). `*kept`: the buffer still holds the last picture finished in
  // it; when false, whatever it holds must be drawn over whole.
  virtual uint32_t* BeginPicture(int /*width*/, int /*height*/, bool* kept) {
    *kept = false;
    return nullptr;
  }
  // Ends what BeginPicture began: the picture in the buffer is finished, and `damage` names what
  // changed in it (as PresentDamaged takes it; null: all of it). The buffer is released either
  // way; false as Present returns false.
  virtual bool EndPicture(const std::vector<DamageRect>* /*damage*/) { return false; }
  // Puts the window back after full-screen drawing ends.
  virtual void RestoreWindow() {}
};

}  // namespace Vxwebrtc
