// Video frames in I420: the frame a track hands its renderers (cricket::VideoFrame) and the copy the
// render engine keeps (webrtc::I420VideoFrame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cricket {
inline namespace lite {

class VideoFrame {
 public:
  VideoFrame() = default;
  // A copy is always the frame's own picture, tight (pitches as InitToBlack's), even of a frame
  // that shows another owner's planes: such planes change under it once the owner moves on.
  VideoFrame(const VideoFrame& other);
  VideoFrame& operator=(const VideoFrame& other);
  VideoFrame(VideoFrame&& other) noexcept;
  VideoFrame& operator=(VideoFrame&& other) noexcept;
  ~VideoFrame() = default;

  // A black frame of the given size (pitches: width, and (width + 1) / 2 for U and V).
  bool InitToBlack(int width, int height, int64_t time_stamp_ns);
  // A copy of an I420 picture given by its planes and pitches (a decoder's, a camera's), made
  // tight (pitches as InitToBlack's). False for a size out of range or a pitch below the width.
  bool InitFromI420(int width, int height, const uint8_t* y, int y_pitch, const uint8_t* u,
                    int u_pitch, const uint8_t* v, int v_pitch, int64_t time_stamp_ns);
  // Shows an I420 picture that another owner keeps (a decoder's output) without copying it, at
  // the owner's pitches; each plane must be readable for its pitch times its rows. The frame is
  // good only until that owner changes or frees the picture: hand it on synchronously, or copy
  // it. The writing accessors first make the picture the frame's own, so a write never reaches
  // the owner's planes. Same checks as InitFromI420.
  bool InitFromExternalI420(int width, int height, const uint8_t* y, int y_pitch,
                            const uint8_t* u, int u_pitch, const uint8_t* v, int v_pitch,
                            int64_t time_stamp_ns);
  // True while the planes are another owner's (InitFromExternalI420, until a write).
  bool is_external() const { return external_; }

  size_t GetWidth() const { return width_; }
  size_t GetHeight() const { return height_; }
  const uint8_t* GetYPlane() const { return y_; }
  const uint8_t* GetUPlane() const { return u_; }
  const uint8_t* GetVPlane() const { return v_; }
  uint8_t* GetYPlane() { return MakeOwn(), const_cast<uint8_t*>(y_); }
  uint8_t* GetUPlane() { return MakeOwn(), const_cast<uint8_t*>(u_); }
  uint8_t* GetVPlane() { return MakeOwn(), const_cast<uint8_t*>(v_); }
  int32_t GetYPitch() const { return y_pitch_; }
  int32_t GetUPitch() const { return u_pitch_; }
  int32_t GetVPitch() const { return v_pitch_; }
  int64_t GetTimeStamp() const { return time_stamp_ns_; }
  void SetTimeStamp(int64_t ns) { time_stamp_ns_ = ns; }

 private:
  // Sizes the own buffer for a tight picture of the frame's size and points the planes at it;
  // the bytes are left as they were (every caller writes all of them).
  void AllocateTight();
  // Copies another owner's planes into the own buffer (tight); nothing for own planes.
  void MakeOwn();
  void CopyFrom(const VideoFrame& other);

  int width_ = 0, height_ = 0;
  int32_t y_pitch_ = 0, u_pitch_ = 0, v_pitch_ = 0;
  int64_t time_stamp_ns_ = 0;
  // The planes shown: into own_ (tight, Y then U then V), or another owner's.
  const uint8_t* y_ = nullptr;
  const uint8_t* u_ = nullptr;
  const uint8_t* v_ = nullptr;
  bool external_ = false;
  // Not value-initialised: a new picture is written whole, so zeroing it first is wasted work.
  std::unique_ptr<uint8_t[]> own_;
  size_t own_capacity_ = 0;
};

}  // namespace lite
}  // namespace cricket

namespace webrtc {
inline namespace lite {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2 };

// Leaves new bytes unset when a vector grows: a plane about to be copied over whole need not be
// zeroed first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class I420VideoFrame {
 public:
  I420VideoFrame() = default;

  // Copies the three planes' pictures into the frame's own buffers, at the strides given; the
  // bytes of a row past the picture's width are zero. Refused (-1) when a size is not positive
  // or a plane is smaller than its pitch times its rows, or a pitch is below the plane's width.
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v);
  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
  // Makes the frame a width x height picture with planes packed without padding, from the planes
  // of a src_width x src_height one: copied when the sizes match, else scaled bilinearly. Buffers
  // already large enough are kept and not cleared first (every byte is written). -1 for a size
  // CreateEmptyFrame refuses or a failed copy or scaling (the frame's pixels are then undefined).
  int ScaleFrom(const uint8_t* y, int y_stride, const uint8_t* u, int u_stride, const uint8_t* v,
                int v_stride, int src_width, int src_height, int width, int height);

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
  // Checks and takes the size and strides; the planes are left as they are.
  bool SetGeometry(int width, int height, int stride_y, int stride_u, int stride_v);

  int width_ = 0, height_ = 0;
  int stride_[3] = {0, 0, 0};
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> planes_[3];
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
};

}  // namespace lite
}  // namespace webrtc
