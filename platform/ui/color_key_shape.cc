#include "platform/ui/color_key_shape.h"

#include <cstddef>
#include <utility>

namespace ui {

namespace {

// Whether any pixel of the picture has the key colour. Most pictures have none (a video scene), and
// then this is all the scan costs: blocks of 64 pixels are compared without a branch inside, which
// the compiler does many at a time.
bool AnyKeyed(const uint32_t* pixels, int width, int height, int stride, uint32_t key) {
  constexpr int kBlock = 64;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) {
      uint32_t hit = 0;
      for (int i = 0; i < kBlock; ++i) hit |= (row[x + i] & 0xFFFFFFu) == key;
      if (hit) return true;
    }
    for (; x < width; ++x) {
      if ((row[x] & 0xFFFFFFu) == key) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ShapeRect> OpaqueRects(const uint32_t* pixels, int width, int height, int stride,
                                   uint32_t key, bool* keyed) {
  std::vector<ShapeRect> rects;
  *keyed = false;
  if (!pixels || width <= 0 || height <= 0 || stride < width) return rects;
  key &= 0xFFFFFFu;
  if (!AnyKeyed(pixels, width, height, stride, key)) {
    rects.push_back({0, 0, width, height});
    return rects;
  }
  // The spans of the rectangles still open (growing downwards), and those of the current row.
  std::vector<std::pair<int, int>> open_spans, spans;
  std::vector<std::size_t> open_index;  // where each open span's rectangle is in `rects`
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    spans.clear();
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] & 0xFFFFFFu) == key) {
        *keyed = true;
        ++x;
      }
      const int start = x;
      while (x < width && (row[x] & 0xFFFFFFu) != key) ++x;
      if (x > start) spans.emplace_back(start, x - start);
    }
    if (spans == open_spans) {
      for (std::size_t i : open_index) ++rects[i].h;
      continue;
    }
    open_spans = spans;
    open_index.clear();
    for (const auto& [sx, sw] : spans) {
      open_index.push_back(rects.size());
      rects.push_back({sx, y, sw, 1});
    }
  }
  return rects;
}

}  // namespace ui
