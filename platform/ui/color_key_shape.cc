/*
 * Finds which parts of a picture are opaque under a colour key and keeps that result from one
 * picture to the next. Each row is reduced to spans of non-key pixels (ScanRow), rows_ holds them,
 * and keyed_rows_ counts the rows that are not one whole-width span. Merge stacks runs of rows
 * with identical spans into rectangles. Update scans the whole picture for a new size or key, or
 * when no damage list is given; otherwise it rescans only the damaged rows, and merges again only
 * when a row changed.
 */
#include "platform/ui/color_key_shape.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "rtc/base/colorscan.h"

namespace ui {

std::vector<ShapeRect> OpaqueRects(const uint32_t* pixels, int width, int height, int stride,
                                   uint32_t key, bool* keyed) {
  *keyed = false;
  // Invalid input yields no rectangles, with keyed false.
  if (!pixels || width <= 0 || height <= 0 || stride < width) return {};
  ColorKeyShape shape;
  shape.Update(pixels, width, height, stride, key, nullptr);
  *keyed = shape.keyed();
  return shape.rects();
}

void ColorKeyShape::ScanRow(const uint32_t* row, Spans* spans) const {
  spans->clear();
  // Example, width 6: the row K A A K K B with key K gives the spans (1,2) and (5,1); a row with
  // no K is the single span (0,6).
  if (!rtc::AnyPixelOfColor(row, width_, key_)) {
    spans->emplace_back(0, width_);
    return;
  }
  int x = 0;
  while (x < width_) {
    while (x < width_ && (row[x] & 0xFFFFFFu) == key_) ++x;
    const int start = x;
    while (x < width_ && (row[x] & 0xFFFFFFu) != key_) ++x;
    if (x > start) spans->emplace_back(start, x - start);
  }
}

void ColorKeyShape::SetRow(int y, Spans spans) {
  const auto whole = [this](const Spans& s) {
    return s.size() == 1 && s[0].first == 0 && s[0].second == width_;
  };
  // Keeps keyed_rows_ in step with the rows. A row going from whole to (0,2),(3,1) adds 1, and one
  // going back subtracts 1. A row made only of key pixels has no spans and counts as keyed.
  keyed_rows_ += (whole(rows_[y]) ? 0 : -1) + (whole(spans) ? 0 : 1);
  rows_[y] = std::move(spans);
}

bool ColorKeyShape::RescanRow(const uint32_t* row, int y, int x0, int x1, bool unkeyed) {
  const Spans& old = rows_[y];
  // The common case: the changed pixels lay inside one opaque run and still have no key pixel
  // (known, or looked for here).
  const bool was_opaque = std::any_of(old.begin(), old.end(), [&](const std::pair<int, int>& s) {
    return s.first <= x0 && s.first + s.second >= x1;
  });
  // Otherwise the range crossed a gap or may now hold a key pixel, and the whole row is scanned
  // again.
  if (was_opaque && (unkeyed || !rtc::AnyPixelOfColor(row + x0, x1 - x0, key_))) return false;
  Spans spans;
  ScanRow(row, &spans);
  if (spans == old) return false;
  SetRow(y, std::move(spans));
  return true;
}

void ColorKeyShape::Merge() {
  rects_.clear();
  // The rectangles still open (growing downwards): where each is in `rects_`, and their row.
  std::vector<std::size_t> open_index;
  const Spans* open_spans = nullptr;
  // Example: rows 0 and 1 with (0,4) and row 2 with (0,1),(3,1) give (0,0,4,2), (0,2,1,1) and
  // (3,2,1,1); a row whose span list differs from the one above opens new rectangles even for
  // spans that match.
  for (int y = 0; y < height_; ++y) {
    const Spans& spans = rows_[y];
    if (open_spans && spans == *open_spans) {
      for (std::size_t i : open_index) ++rects_[i].h;
      continue;
    }
    open_spans = &spans;
    open_index.clear();
    for (const auto& [sx, sw] : spans) {
      open_index.push_back(rects_.size());
      rects_.push_back({sx, y, sw, 1});
    }
  }
}

bool ColorKeyShape::Update(const uint32_t* pixels, int width, int height, int stride,
                           uint32_t key, const std::vector<ShapeRect>* damage) {
  // Only red, green and blue count: the key is masked here and the pixels are masked in ScanRow,
  // so alpha is ignored.
  key &= 0xFFFFFFu;
  if (!pixels || width <= 0 || height <= 0 || stride < width) {
    // Counts as a change unless the kept shape was valid with no rectangles and no keyed rows.
    const bool changed = !valid_ || !rects_.empty() || keyed_rows_ > 0;
    rows_.clear();
    rects_.clear();
    keyed_rows_ = 0;
    width_ = height_ = 0;
    valid_ = false;
    return changed;
  }
  const auto row_at = [&](int y) {
    // The offset is computed in size_t, so that y times stride does not overflow int for large
    // pictures.
    return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
  };
  if (!damage || !valid_ || width != width_ || height != height_ || key != key_) {
    // The earlier rectangles and keyed state are kept only to tell whether the full scan changed
    // anything.
    const std::vector<ShapeRect> before = valid_ ? rects_ : std::vector<ShapeRect>();
    const bool keyed_before = valid_ && keyed();
    width_ = width;
    height_ = height;
    key_ = key;
    rows_.assign(static_cast<std::size_t>(height), Spans{{0, width}});
    keyed_rows_ = 0;
    Spans spans;
    for (int y = 0; y < height; ++y) {
      ScanRow(row_at(y), &spans);
      SetRow(y, spans);
    }
    Merge();
    const bool changed = !valid_ || rects_ != before || keyed() != keyed_before;
    valid_ = true;
    return changed;
  }
  bool changed = false;
  for (const ShapeRect& r : *damage) {
    // Damage is clipped to the picture: (-5,2,10,3) on a picture 8 wide rescans columns [0,5) of
    // rows 2 to 4, and a rectangle wholly outside is skipped.
    const int x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width_);
    const int y0 = std::max(r.y, 0), y1 = std::min(r.y + r.h, height_);
    if (x1 <= x0) continue;
    for (int y = y0; y < y1; ++y) changed |= RescanRow(row_at(y), y, x0, x1, r.unkeyed);
  }
  if (changed) Merge();
  return changed;
}

}  // namespace ui
