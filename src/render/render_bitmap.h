// Pictures of the render scene and the text rasteriser that draws into them.
//
// A bitmap is a plain block of 32-bit pixels: the toolkit's image loader lends them to the scene
// (button and panel pictures), and text elements make their own. The scene never looks inside a
// bitmap; the compositor copies its pixels into a surface of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pixels are 0xAARRGGBB, rows top-down, `width` pixels a row without padding.
struct RenderBitmap {
  RenderBitmap() = default;
  RenderBitmap(int w, int h)
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0u) {}
  // Owners delete bitmaps through this type; a loader may keep more beside the pixels.
  virtual ~RenderBitmap() = default;
  RenderBitmap(const RenderBitmap&) = default;
  RenderBitmap& operator=(const RenderBitmap&) = default;

  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// How one line of text is drawn.
struct TextStyle {
  std::string face;    // font family name (UTF-8); the rasteriser maps it to an installed font
  int pixel_size = 0;  // em height in pixels
  bool bold = false;
  uint32_t argb = 0;  // colour of the glyphs, alpha included
};

// Draws text into a bitmap. The toolkit provides the real one; the scene asks the current render
// window for it.
class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;

  // Draws `text` (UTF-8, one line) anti-aliased into `target`: the line starts at x = `x` and its
  // vertical centre lies at y = `center_y`, both in the bitmap's pixels. Nothing wraps; glyphs
  // outside the bitmap are clipped.
  virtual void DrawTextLine(RenderBitmap& target, std::string_view text, const TextStyle& style,
                            int x, int center_y) = 0;
};
