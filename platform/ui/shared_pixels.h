// A block of pixels that the display server can read straight from our memory (System V shared
// memory, which the X server attaches), so that a picture drawn in it is shown without first
// being copied into the window's own buffer. Plain memory where no such block can be had.
//
// Made and freed on any thread: only the backend, on the user-interface thread, tells the display
// server about a block, and a block freed while the server still holds it stays alive for the
// server alone until the backend lets it go.
#pragma once

#include <cstdint>
#include <vector>

namespace ui {

class SharedPixels {
 public:
  // width x height pixels, all 0. Sizes must be positive.
  SharedPixels(int width, int height);
  ~SharedPixels();
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;

  uint32_t* data() { return pixels_; }
  const uint32_t* data() const { return pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The shared memory segment's id; -1 for plain memory.
  int segment() const { return segment_; }

 private:
  int width_;
  int height_;
  int segment_ = -1;
  uint32_t* pixels_ = nullptr;
  std::vector<uint32_t> plain_;
};

}  // namespace ui
