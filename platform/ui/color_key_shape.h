// The window shape that a colour key cuts: pixels of the key colour are see-through, the rest is
// the window. Kept apart from the display so that the cut can be tested on plain pixels.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ui {

struct ShapeRect {
  int x = 0, y = 0, w = 0, h = 0;
  // Of a changed rectangle: whoever drew it found no pixel of the key colour in it, so that it
  // need not be looked through for one again.
  bool unkeyed = false;
  bool operator==(const ShapeRect&) const = default;
};

// The rectangles that cover every pixel whose low 24 bits (red, green, blue) differ from `key`,
// for a picture of `width` x `height` pixels, `stride` pixels a row. Runs of rows with the same
// opaque spans share one rectangle. `*keyed` tells whether any pixel had the key colour: without
// one the window needs no shape at all.
std::vector<ShapeRect> OpaqueRects(const uint32_t* pixels, int width, int height, int stride,
                                   uint32_t key, bool* keyed);

// The same shape kept from one picture to the next, so that a picture of which only some
// rectangles changed is scanned only there: a video scene changes one stream's rectangle at a
// time, and scanning the whole window for each frame cost as much as drawing it.
class ColorKeyShape {
 public:
  // Takes a picture. `damage` names the rectangles that changed since the picture taken before
  // (those marked unkeyed are only scanned where they changed the shape's rows); null (or a new
  // size or key, or the first picture) scans the whole picture. True when the
  // shape changed, so that the window must be cut again.
  bool Update(const uint32_t* pixels, int width, int height, int stride, uint32_t key,
              const std::vector<ShapeRect>* damage);
  // Forgets the picture: the next one is scanned whole and counts as a change.
  void Reset() { valid_ = false; }
  const std::vector<ShapeRect>& rects() const { return rects_; }
  // Whether any pixel has the key colour.
  bool keyed() const { return keyed_rows_ > 0; }

 private:
  using Spans = std::vector<std::pair<int, int>>;  // (start, length) of each opaque run
  void ScanRow(const uint32_t* row, Spans* spans) const;
  // Scans row `y` again after pixels [x0, x1) of it changed (`unkeyed`: to none of the key
  // colour); true when its spans changed.
  bool RescanRow(const uint32_t* row, int y, int x0, int x1, bool unkeyed);
  void SetRow(int y, Spans spans);
  void Merge();

  bool valid_ = false;
  int width_ = 0;
  int height_ = 0;
  uint32_t key_ = 0;
  std::vector<Spans> rows_;
  int keyed_rows_ = 0;
  std::vector<ShapeRect> rects_;
};

}  // namespace ui
