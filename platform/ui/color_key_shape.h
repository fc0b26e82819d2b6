// The window shape that a colour key cuts: pixels of the key colour are see-through, the rest is
// the window. Kept apart from the display so that the cut can be tested on plain pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace ui {

struct ShapeRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ShapeRect&) const = default;
};

// The rectangles that cover every pixel whose low 24 bits (red, green, blue) differ from `key`,
// for a picture of `width` x `height` pixels, `stride` pixels a row. Runs of rows with the same
// opaque spans share one rectangle. `*keyed` tells whether any pixel had the key colour: without
// one the window needs no shape at all.
std::vector<ShapeRect> OpaqueRects(const uint32_t* pixels, int width, int height, int stride,
                                   uint32_t key, bool* keyed);

}  // namespace ui
