// What the compositor's files share: checks and preparation of a bitmap's pixels, and where a
// rectangle of fractions of the window lands in pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "src/render/video_render_compositor.h"

namespace Vxwebrtc {
namespace compositing {

bool ValidBitmap(const RenderBitmap& bitmap);

// Pixels of the key's colour become fully transparent, all others fully opaque.
void ApplyColorKey(RenderTexture* texture, ColorKey key);

// Whether any pixel is not fully opaque.
bool AnyTransparent(const std::vector<uint32_t>& pixels);

// Where a rectangle of fractions lands on a window of `width` x `height` pixels: the pixels whose
// centres lie inside it, before clipping to the window. False when it covers no pixel.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};
bool DrawnRect(float left, float top, float right, float bottom, int width, int height,
               PixelRect* rect);

}  // namespace compositing
}  // namespace Vxwebrtc
