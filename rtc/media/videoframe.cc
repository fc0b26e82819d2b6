#include "rtc/media/videoframe.h"

#include <cstring>
#include <utility>

#include "libyuv/convert.h"

namespace cricket {
inline namespace lite {

bool VideoFrame::InitToBlack(int width, int height, int64_t time_stamp_ns) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  width_ = width;
  height_ = height;
  y_pitch_ = width;
  uv_pitch_ = (width + 1) / 2;
  const int uv_rows = (height + 1) / 2;
  y_.assign(static_cast<size_t>(y_pitch_) * height, 16);
  u_.assign(static_cast<size_t>(uv_pitch_) * uv_rows, 128);
  v_.assign(static_cast<size_t>(uv_pitch_) * uv_rows, 128);
  time_stamp_ns_ = time_stamp_ns;
  return true;
}

bool VideoFrame::InitFromI420(int width, int height, const uint8_t* y, int y_pitch,
                              const uint8_t* u, int u_pitch, const uint8_t* v, int v_pitch,
                              int64_t time_stamp_ns) {
  const int half = (width + 1) / 2;
  if (!y || !u || !v || y_pitch < width || u_pitch < half || v_pitch < half) return false;
  if (!InitToBlack(width, height, time_stamp_ns)) return false;
  libyuv::I420Copy(y, y_pitch, u, u_pitch, v, v_pitch, y_.data(), y_pitch_, u_.data(), uv_pitch_,
                   v_.data(), uv_pitch_, width, height);
  return true;
}

}  // namespace lite
}  // namespace cricket

namespace webrtc {
inline namespace lite {

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  const int half_width = (width + 1) / 2;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride_y < width ||
      stride_u < half_width || stride_v < half_width) {
    return -1;
  }
  const int uv_rows = (height + 1) / 2;
  width_ = width;
  height_ = height;
  stride_[kYPlane] = stride_y;
  stride_[kUPlane] = stride_u;
  stride_[kVPlane] = stride_v;
  planes_[kYPlane].assign(static_cast<size_t>(stride_y) * height, 0);
  planes_[kUPlane].assign(static_cast<size_t>(stride_u) * uv_rows, 0);
  planes_[kVPlane].assign(static_cast<size_t>(stride_v) * uv_rows, 0);
  return 0;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u, int stride_v) {
  if (!buffer_y || !buffer_u || !buffer_v) return -1;
  if (CreateEmptyFrame(width, height, stride_y, stride_u, stride_v) != 0) return -1;
  const int sizes[3] = {size_y, size_u, size_v};
  const uint8_t* sources[3] = {buffer_y, buffer_u, buffer_v};
  for (int p = 0; p < 3; ++p) {
    // A plane given smaller than the frame needs would be read past its end.
    if (sizes[p] < static_cast<int>(planes_[p].size())) {
      *this = I420VideoFrame();
      return -1;
    }
    std::memcpy(planes_[p].data(), sources[p], planes_[p].size());
  }
  return 0;
}

uint8_t* I420VideoFrame::buffer(PlaneType type) {
  return planes_[type].empty() ? nullptr : planes_[type].data();
}
const uint8_t* I420VideoFrame::buffer(PlaneType type) const {
  return planes_[type].empty() ? nullptr : planes_[type].data();
}
int I420VideoFrame::allocated_size(PlaneType type) const {
  return static_cast<int>(planes_[type].size());
}
int I420VideoFrame::stride(PlaneType type) const { return stride_[type]; }

void I420VideoFrame::SwapFrame(I420VideoFrame* other) { std::swap(*this, *other); }

}  // namespace lite
}  // namespace webrtc
