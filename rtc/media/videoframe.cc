/*
 * Holds I420 pictures in two frame types. cricket::VideoFrame either shows planes another owner
 * keeps or owns one tight buffer holding Y, then U, then V. Copying, the writing accessors and
 * MakeOwn turn a shown picture into an owned one through AllocateTight and libyuv::I420Copy, and
 * the buffer is reused whenever it is large enough. webrtc::I420VideoFrame keeps each plane in its
 * own vector; SetGeometry checks and records the size before CreateFrame, CreateEmptyFrame or
 * ScaleFrom fill the planes. Chroma planes are half width and half height, rounded up.
 */
#include "rtc/media/videoframe.h"

#include <cstring>
#include <utility>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace cricket {
inline namespace lite {

namespace {

// Both sides must lie in 1..16384, so zero and negative sizes are refused.
bool ValidSize(int width, int height) {
  return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

bool ValidPlanes(int width, const uint8_t* y, int y_pitch, const uint8_t* u, int u_pitch,
                 const uint8_t* v, int v_pitch) {
  // Rounds up: a width of 5 needs chroma pitches of at least 3. Null planes and pitches narrower
  // than a row are refused.
  const int half = (width + 1) / 2;
  return y && u && v && y_pitch >= width && u_pitch >= half && v_pitch >= half;
}

}  // namespace

VideoFrame::VideoFrame(const VideoFrame& other) { CopyFrom(other); }

VideoFrame& VideoFrame::operator=(const VideoFrame& other) {
  // Self-assignment is skipped, because copying a frame's own planes into its own reused buffer
  // would copy them onto themselves.
  if (this != &other) CopyFrom(other);
  return *this;
}

// Members start at their defaults, with own_ null, so the move assignment has nothing of this
// frame to drop.
VideoFrame::VideoFrame(VideoFrame&& other) noexcept { *this = std::move(other); }

VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
  if (this == &other) return *this;
  // The own buffer moves with its plane pointers; the source is left empty.
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  y_pitch_ = std::exchange(other.y_pitch_, 0);
  u_pitch_ = std::exchange(other.u_pitch_, 0);
  v_pitch_ = std::exchange(other.v_pitch_, 0);
  time_stamp_ns_ = std::exchange(other.time_stamp_ns_, 0);
  y_ = std::exchange(other.y_, nullptr);
  u_ = std::exchange(other.u_, nullptr);
  v_ = std::exchange(other.v_, nullptr);
  external_ = std::exchange(other.external_, false);
  own_ = std::move(other.own_);
  own_capacity_ = std::exchange(other.own_capacity_, 0);
  return *this;
}

void VideoFrame::CopyFrom(const VideoFrame& other) {
  time_stamp_ns_ = other.time_stamp_ns_;
  // An empty source leaves this frame empty but keeps its own buffer and capacity for reuse.
  if (other.width_ == 0 || other.height_ == 0) {
    width_ = height_ = 0;
    y_pitch_ = u_pitch_ = v_pitch_ = 0;
    y_ = u_ = v_ = nullptr;
    external_ = false;
    return;
  }
  // An external source is read at the owner's pitches, and the result is tight and owned either
  // way.
  InitFromI420(other.width_, other.height_, other.y_, other.y_pitch_, other.u_, other.u_pitch_,
               other.v_, other.v_pitch_, other.time_stamp_ns_);
}

// Example: 5x3 gives pitches 5 and 3, Y 15 bytes, U and V 3x2 = 6 bytes each, 27 in all, with U at
// offset 15 and V at 21.
void VideoFrame::AllocateTight() {
  y_pitch_ = width_;
  u_pitch_ = v_pitch_ = (width_ + 1) / 2;
  const size_t y_size = static_cast<size_t>(y_pitch_) * height_;
  const size_t uv_size = static_cast<size_t>(u_pitch_) * ((height_ + 1) / 2);
  const size_t total = y_size + 2 * uv_size;
  // The buffer only grows, so a smaller picture reuses it and frames of changing size do not
  // reallocate each time.
  if (total > own_capacity_) {
    own_.reset(new uint8_t[total]);
    own_capacity_ = total;
  }
  y_ = own_.get();
  u_ = y_ + y_size;
  v_ = u_ + uv_size;
  external_ = false;
}

void VideoFrame::MakeOwn() {
  if (!external_) return;
  // The old plane pointers and pitches are saved first because AllocateTight overwrites them with
  // the own buffer's.
  const uint8_t *y = y_, *u = u_, *v = v_;
  const int y_pitch = y_pitch_, u_pitch = u_pitch_, v_pitch = v_pitch_;
  AllocateTight();
  libyuv::I420Copy(y, y_pitch, u, u_pitch, v, v_pitch, const_cast<uint8_t*>(y_), y_pitch_,
                   const_cast<uint8_t*>(u_), u_pitch_, const_cast<uint8_t*>(v_), v_pitch_, width_,
                   height_);
}

bool VideoFrame::InitToBlack(int width, int height, int64_t time_stamp_ns) {
  if (!ValidSize(width, height)) return false;
  width_ = width;
  height_ = height;
  AllocateTight();
  const size_t y_size = static_cast<size_t>(y_pitch_) * height;
  const size_t uv_size = static_cast<size_t>(u_pitch_) * ((height + 1) / 2);
  // Limited-range black: luma 16 and neutral chroma 128. U and V are set in one run because the
  // tight layout puts them back to back.
  std::memset(own_.get(), 16, y_size);
  std::memset(own_.get() + y_size, 128, 2 * uv_size);
  time_stamp_ns_ = time_stamp_ns;
  return true;
}

bool VideoFrame::InitFromI420(int width, int height, const uint8_t* y, int y_pitch,
                              const uint8_t* u, int u_pitch, const uint8_t* v, int v_pitch,
                              int64_t time_stamp_ns) {
  // All checks come before any member changes, so a refused call leaves the frame as it was.
  if (!ValidPlanes(width, y, y_pitch, u, u_pitch, v, v_pitch) || !ValidSize(width, height)) {
    return false;
  }
  width_ = width;
  height_ = height;
  AllocateTight();
  libyuv::I420Copy(y, y_pitch, u, u_pitch, v, v_pitch, const_cast<uint8_t*>(y_), y_pitch_,
                   const_cast<uint8_t*>(u_), u_pitch_, const_cast<uint8_t*>(v_), v_pitch_, width,
                   height);
  time_stamp_ns_ = time_stamp_ns;
  return true;
}

bool VideoFrame::InitFromExternalI420(int width, int height, const uint8_t* y, int y_pitch,
                                      const uint8_t* u, int u_pitch, const uint8_t* v,
                                      int v_pitch, int64_t time_stamp_ns) {
  if (!ValidPlanes(width, y, y_pitch, u, u_pitch, v, v_pitch) || !ValidSize(width, height)) {
    return false;
  }
  width_ = width;
  height_ = height;
  // Takes the caller's pointers and pitches as they are. own_ and its capacity are kept, so a
  // later MakeOwn can reuse that buffer.
  y_pitch_ = y_pitch;
  u_pitch_ = u_pitch;
  v_pitch_ = v_pitch;
  y_ = y;
  u_ = u;
  v_ = v;
  external_ = true;
  time_stamp_ns_ = time_stamp_ns;
  return true;
}

}  // namespace lite
}  // namespace cricket

namespace webrtc {
inline namespace lite {

// The size limits match ValidSize, and the chroma strides must cover half the width rounded up.
// Nothing changes on refusal.
bool I420VideoFrame::SetGeometry(int width, int height, int stride_y, int stride_u,
                                 int stride_v) {
  const int half_width = (width + 1) / 2;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride_y < width ||
      stride_u < half_width || stride_v < half_width) {
    return false;
  }
  width_ = width;
  height_ = height;
  stride_[kYPlane] = stride_y;
  stride_[kUPlane] = stride_u;
  stride_[kVPlane] = stride_v;
  return true;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  if (!SetGeometry(width, height, stride_y, stride_u, stride_v)) return -1;
  const int uv_rows = (height + 1) / 2;
  // assign zeroes every byte and sizes each plane to its stride times its rows.
  planes_[kYPlane].assign(static_cast<size_t>(stride_y) * height, 0);
  planes_[kUPlane].assign(static_cast<size_t>(stride_u) * uv_rows, 0);
  planes_[kVPlane].assign(static_cast<size_t>(stride_v) * uv_rows, 0);
  return 0;
}

int I420VideoFrame::ScaleFrom(const uint8_t* y, int y_stride, const uint8_t* u, int u_stride,
                              const uint8_t* v, int v_stride, int src_width, int src_height,
                              int width, int height) {
  const int chroma_width = (width + 1) / 2;
  if (!SetGeometry(width, height, width, chroma_width, chroma_width)) return -1;
  const int uv_rows = (height + 1) / 2;
  // resize keeps a buffer that is already large enough, and with UninitializedAllocator the new
  // bytes stay unset; the copy or scale below writes them all.
  planes_[kYPlane].resize(static_cast<size_t>(width) * height);
  planes_[kUPlane].resize(static_cast<size_t>(chroma_width) * uv_rows);
  planes_[kVPlane].resize(static_cast<size_t>(chroma_width) * uv_rows);
  uint8_t* oy = planes_[kYPlane].data();
  uint8_t* ou = planes_[kUPlane].data();
  uint8_t* ov = planes_[kVPlane].data();
  if (width == src_width && height == src_height) {
    return libyuv::I420Copy(y, y_stride, u, u_stride, v, v_stride, oy, width, ou, chroma_width, ov,
                            chroma_width, width, height) == 0
               ? 0
               : -1;
  }
  return libyuv::I420Scale(y, y_stride, u, u_stride, v, v_stride, src_width, src_height, oy, width,
                           ou, chroma_width, ov, chroma_width, width, height,
                           libyuv::kFilterBilinear) == 0
             ? 0
             : -1;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u, int stride_v) {
  if (!buffer_y || !buffer_u || !buffer_v) return -1;
  if (!SetGeometry(width, height, stride_y, stride_u, stride_v)) return -1;
  const int sizes[3] = {size_y, size_u, size_v};
  const uint8_t* sources[3] = {buffer_y, buffer_u, buffer_v};
  const int rows[3] = {height, (height + 1) / 2, (height + 1) / 2};
  for (int p = 0; p < 3; ++p) {
    // Example: width 5, height 3 and stride_u 3 need 3 x 2 = 6 bytes of U, so a size_u of 5 is
    // refused.
    const size_t need = static_cast<size_t>(stride_[p]) * rows[p];
    // A plane given smaller than the frame needs would be read past its end.
    if (sizes[p] < 0 || static_cast<size_t>(sizes[p]) < need) {
      *this = I420VideoFrame();
      // The frame was reset just above because SetGeometry had already taken the new size and
      // strides, which would disagree with the old planes.
      return -1;
    }
  }
  // Row by row, the picture's width of each: a decoder's planes carry a border in their pitch
  // that is no part of the picture. The bytes past the width are cleared, so every byte of the
  // frame is set without clearing the planes first.
  const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
  for (int p = 0; p < 3; ++p) {
    planes_[p].resize(static_cast<size_t>(stride_[p]) * rows[p]);
    const size_t pitch = static_cast<size_t>(stride_[p]), used = static_cast<size_t>(widths[p]);
    uint8_t* to = planes_[p].data();
    const uint8_t* from = sources[p];
    // The source rows are taken to lie stride_[p] apart too, the same pitch as the destination's.
    for (int row = 0; row < rows[p]; ++row, to += pitch, from += pitch) {
      std::memcpy(to, from, used);
      if (pitch > used) std::memset(to + used, 0, pitch - used);
    }
  }
  return 0;
}

uint8_t* I420VideoFrame::buffer(PlaneType type) {
  // An empty plane, as in a default frame or one reset by a refused CreateFrame, reads as null.
  return planes_[type].empty() ? nullptr : planes_[type].data();
}
const uint8_t* I420VideoFrame::buffer(PlaneType type) const {
  return planes_[type].empty() ? nullptr : planes_[type].data();
}
int I420VideoFrame::allocated_size(PlaneType type) const {
  return static_cast<int>(planes_[type].size());
}
int I420VideoFrame::stride(PlaneType type) const { return stride_[type]; }

// std::swap goes through the implicit move operations, so the plane vectors trade buffers without
// copying pixels.
void I420VideoFrame::SwapFrame(I420VideoFrame* other) { std::swap(*this, *other); }

}  // namespace lite
}  // namespace webrtc
