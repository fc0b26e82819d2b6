// Video frames in I420: the frame a track hands its renderers (cricket::VideoFrame) and the copy the
// render engine keeps (webrtc::I420VideoFrame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cricket {
inline namespace lite {

class VideoFrame {
 public:
  VideoFrame() = default;
  // A black frame of the given size (pitches: width, and (width + 1) / 2 for U and V).
  bool InitToBlack(int width, int height, int64_t time_stamp_ns);
  // A copy of an I420 picture given by its planes and pitches (a decoder's, a camera's), made
  // tight (pitches as InitToBlack's). False for a size out of range or a pitch below the width.
  bool InitFromI420(int width, int height, const uint8_t* y, int y_pitch, const uint8_t* u,
                    int u_pitch, const uint8_t* v, int v_pitch, int64_t time_stamp_ns);

  size_t GetWidth() const { return width_; }
  size_t GetHeight() const { return height_; }
  const uint8_t* GetYPlane() const { return y_.data(); }
  const uint8_t* GetUPlane() const { return u_.data(); }
  const uint8_t* GetVPlane() const { return v_.data(); }
  uint8_t* GetYPlane() { return y_.data(); }
  uint8_t* GetUPlane() { return u_.data(); }
  uint8_t* GetVPlane() { return v_.data(); }
  int32_t GetYPitch() const { return y_pitch_; }
  int32_t GetUPitch() const { return uv_pitch_; }
  int32_t GetVPitch() const { return uv_pitch_; }
  int64_t GetTimeStamp() const { return time_stamp_ns_; }
  void SetTimeStamp(int64_t ns) { time_stamp_ns_ = ns; }

 private:
  int width_ = 0, height_ = 0;
  int32_t y_pitch_ = 0, uv_pitch_ = 0;
  int64_t time_stamp_ns_ = 0;
  std::vector<uint8_t> y_, u_, v_;
};

}  // namespace lite
}  // namespace cricket

namespace webrtc {
inline namespace lite {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2 };

class I420VideoFrame {
 public:
  I420VideoFrame() = default;

  // Copies the three planes into the frame's own buffers. Refused (-1) when a size is not positive
  // or a plane is smaller than its pitch times its rows, or a pitch is below the plane's width.
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v);
  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);

  uint8_t* buffer(PlaneType type);
  const uint8_t* buffer(PlaneType type) const;
  int allocated_size(PlaneType type) const;
  int stride(PlaneType type) const;
  int width() const { return width_; }
  int height() const { return height_; }
  bool IsZeroSize() const { return width_ == 0 || height_ == 0; }

  void set_timestamp(uint32_t ts) { timestamp_ = ts; }
  uint32_t timestamp() const { return timestamp_; }
  void set_render_time_ms(int64_t ms) { render_time_ms_ = ms; }
  int64_t render_time_ms() const { return render_time_ms_; }

  void SwapFrame(I420VideoFrame* other);

 private:
  int width_ = 0, height_ = 0;
  int stride_[3] = {0, 0, 0};
  std::vector<uint8_t> planes_[3];
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
};

}  // namespace lite
}  // namespace webrtc
