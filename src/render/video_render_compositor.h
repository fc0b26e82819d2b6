// The renderer behind a video render module: every video stream and every bitmap of the module is
// a channel, a picture with a z-order and a rectangle in fractions of the window. A screen-update
// thread composes the channels into a back buffer when something changed (a new frame or bitmap, a
// channel moved, added or removed, the window resized), at most once per refresh of the display,
// and hands the picture to the window (RenderTarget), which shows it on its own thread. A scene in
// which nothing changes costs nothing.
//
// Pictures are sampled linearly. A video frame comes made at the size its channel is drawn (the
// channel tells that size to the frame's maker) and is kept as it is; one of another size is
// scaled (in YUV) once, to that size. It is converted to RGB while it is composed, straight into
// the picture. A bitmap is scaled once
// when its content or its drawn size changes. Composing then only converts or copies rows, or
// blends them where a picture has transparent pixels.
//
// One recursive lock serves the compositor and all its channels. Threads: the user-interface
// thread (channels made, moved, filled with bitmaps and deleted through the module), each stream's
// delivery thread (frames into its channel) and the screen-update thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/media/videoframe.h"
#include "src/render/render_target.h"
#include "src/render/video_render_module.h"

namespace Vxwebrtc {

// A picture of exactly width x height pixels, rows top-down: in 0xAARRGGBB, or, for a video
// frame, the channel's frame in I420 (`yuv`, of the texture's size, at its own strides), with
// `pixels` then empty. A frame is kept in YUV so that it is converted only where it is drawn,
// into the composed picture itself.
struct RenderTexture {
  RenderTexture(int w, int h)
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0u) {}
  bool IsYuv() const { return yuv != nullptr; }
  int width;
  int height;
  std::vector<uint32_t> pixels;
  const webrtc::I420VideoFrame* yuv = nullptr;
};

// A picture made ready for drawing at one size: scaled with a linear filter and, when the picture
// has transparent pixels, with its colours premultiplied by alpha.
struct ScaledPicture {
  int width = 0;
  int height = 0;
  bool valid = false;
  std::vector<uint32_t> pixels;
  // Of a picture with transparency, each row's columns [first, last) outside which every pixel is
  // fully transparent (first == last: all of it), so that drawing passes over them unread. The
  // session keeps empty window-sized layers over its videos, which every frame would blend whole.
  std::vector<std::pair<int, int>> visible;
};

// A part of the window in pixels, [x0, x1) x [y0, y1): what must be composed again.
struct PixelArea {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Set when something asked for a pass, even one that covers no pixel.
  bool marked = false;
  static PixelArea Whole(int width, int height) { return {0, 0, width, height, true}; }
  bool Empty() const { return !marked && (x1 <= x0 || y1 <= y0); }
  void Add(const PixelArea& other) {
    if (other.x1 > other.x0 && other.y1 > other.y0) {
      if (x1 <= x0 || y1 <= y0) {
        x0 = other.x0, y0 = other.y0, x1 = other.x1, y1 = other.y1;
      } else {
        x0 = std::min(x0, other.x0), y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1), y1 = std::max(y1, other.y1);
      }
    }
    marked = true;
  }
  PixelArea Clipped(int width, int height) const {
    PixelArea out{std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height),
                  marked};
    if (out.x1 <= out.x0 || out.y1 <= out.y0) out.x0 = out.y0 = out.x1 = out.y1 = 0;
    return out;
  }
};

// What the next pass must compose again: a few rectangles of the window, or all of it. A video
// scene changes one stream's rectangle at a time; keeping rectangles apart (rather than one box
// around them) lets the pass compose, and the window take, only those.
class PixelDamage {
 public:
  // More rectangles than this become the one box around them.
  static constexpr size_t kMaxRects = 8;
  void AddWhole() {
    whole_ = true;
    marked_ = true;
    rects_.clear();
  }
  // Adds a rectangle, merged with any it overlaps or touches; an empty one only asks for a pass.
  void Add(const PixelArea& area);
  bool Empty() const { return !marked_; }
  bool whole() const { return whole_; }
  // The rectangles clipped to a window of `width` x `height`, none empty; the whole window when
  // whole.
  std::vector<PixelArea> Clipped(int width, int height) const;
  void Clear() {
    whole_ = marked_ = false;
    rects_.clear();
  }

 private:
  bool whole_ = false;
  bool marked_ = false;
  std::vector<PixelArea> rects_;
};

// What the compositor draws into: the back buffer, sized at creation (empty while the pictures
// are drawn in the window's own buffer).
struct RenderDevice {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> back_buffer;
};

// The renderer's face towards the module's window renderer.
class WindowsRenderBackend {
 public:
  virtual ~WindowsRenderBackend() = default;
  virtual int32_t Init() = 0;
  // A new channel (replacing none: the module refuses live ids before it asks).
  virtual VideoRenderSink* CreateChannel(uint32_t id, uint32_t z_order, float left, float top,
                                         float right, float bottom) = 0;
  // 0, or -1 when there is no such channel.
  virtual int32_t DeleteChannel(uint32_t id) = 0;
  virtual int32_t GetChannelSettings(uint32_t id, uint32_t stream_id, uint32_t* z_order,
                                     float* left, float* top, float* right, float* bottom) = 0;
  virtual int32_t StartRender() = 0;
  virtual int32_t StopRender() = 0;
  virtual bool IsFullScreen() = 0;
  virtual int32_t SetCropping(uint32_t id, uint32_t stream_id, float left, float top, float right,
                              float bottom) = 0;
  virtual int32_t ConfigureChannel(uint32_t id, uint32_t stream_id, uint32_t z_order, float left,
                                   float top, float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                          uint32_t text_color, uint32_t background_color, float left, float top,
                          float right, float bottom) = 0;
  // The renderer-wide overlay, drawn over every channel; a null bitmap removes it.
  virtual int32_t SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id, const ColorKey* key,
                            float left, float top, float right, float bottom) = 0;
  virtual int32_t ChangeWindow(RenderTarget* window) = 0;
  virtual int32_t QueryGraphicsMemory(uint64_t* total, uint64_t* available) = 0;
};

class VideoRenderCompositor;

class CompositorChannel : public VideoRenderSink {
 public:
  // `owner` is told when the channel's picture changes without a new frame or bitmap.
  CompositorChannel(rtc::CriticalSection* lock, RenderDevice* device, VideoRenderCompositor* owner,
                    uint32_t z_order, float left, float top, float right, float bottom);
  ~CompositorChannel() override;

  // A video frame; a frame of a new size first re-creates the picture at that size. The frame is
  // copied (or scaled to the size it is drawn); TakeFrame keeps a frame of that size as it is.
  int32_t RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) override;
  int32_t TakeFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame, bool* taken) override;
  // The drawn size as last published (PublishDrawnSize), read without the compositor's lock.
  bool DrawnSize(int* width, int* height) override;
  int32_t CopyTakenFrame(webrtc::I420VideoFrame* frame) override;
  // First fill of a bitmap channel; from then on the channel is redrawn at every pass.
  int32_t SetBitmap(const RenderBitmap* bitmap, const ColorKey* key) override;
  // New content of the same size; another size answers -1 and keeps the old picture.
  int32_t UpdateBitmap(const RenderBitmap* bitmap, const ColorKey* key) override;
  // Re-creates an empty picture at the new size.
  int32_t FrameSizeChange(int width, int height, int streams) override;

  // Makes the frame the picture at the size the channel is drawn: a frame of that size is taken
  // as it is when `taken` is given (its buffers exchanged with the picture's last ones, *taken
  // set), else copied; a frame of another size is scaled. -1 while the previous frame was not
  // drawn yet. A copy or scaling runs outside the compositor's lock.
  int32_t DeliverFrame(webrtc::I420VideoFrame& frame, bool* taken = nullptr);
  // A new device: the picture is re-created empty at the channel's size.
  int32_t SetDevice(RenderDevice* device);
  // Works out the size the channel is drawn at from its rectangle and the device, for DrawnSize;
  // under the compositor's lock, whenever either changes.
  void PublishDrawnSize();

  void SetStreamSettings(uint16_t stream_id, uint32_t z_order, float left, float top, float right,
                         float bottom);
  void GetStreamSettings(uint32_t* z_order, float* left, float* top, float* right,
                         float* bottom) const;
  // Whether the channel holds content not drawn yet.
  bool IsUpdated() const;
  // The channel's picture: a bitmap at its own size, a video frame at the size it was drawn when
  // the frame came (the frame's own size while the channel has no area on the window).
  const RenderTexture* texture() const { return texture_.get(); }
  // The size of the content: the last frame's or bitmap's.
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  friend class VideoRenderCompositor;
  // Copies (and keys) a bitmap into the picture, which must have the bitmap's size.
  void Fill(const RenderBitmap& bitmap, const ColorKey* key);
  bool MakeTexture(int width, int height);

  rtc::CriticalSection* lock_;
  RenderDevice* device_;
  VideoRenderCompositor* owner_;
  std::unique_ptr<RenderTexture> texture_;
  // Whether the picture has pixels that are not fully opaque.
  bool has_alpha_ = false;
  ScaledPicture scaled_;
  // The video picture (the texture's `yuv` while it shows one). It outlives a re-made texture, so
  // that the frame taken last can still be copied out.
  webrtc::I420VideoFrame frame_;
  // A frame's copy or scaling, outside the compositor's lock: one at a time per channel, into the
  // buffers the picture gave back at the frame before.
  std::mutex convert_mutex_;
  webrtc::I420VideoFrame spare_;
  // Whether frame_ holds a frame taken as it came (rather than a copy or a scaling).
  bool frame_taken_ = false;
  // The drawn size, width in the high half and height in the low; 0 when it has none.
  std::atomic<uint64_t> drawn_size_{0};
  bool updated_ = false;
  int width_ = 0;
  int height_ = 0;
  uint16_t stream_id_ = 0;
  uint32_t z_order_;
  float left_, top_, right_, bottom_;
};

class VideoRenderCompositor : public WindowsRenderBackend {
 public:
  static constexpr int kDefaultRefreshRate = 60;
  static constexpr int kMaxWaitMs = 100;
  static constexpr uint32_t kClearColor = 0xFF000000u;
  // The largest back buffer or picture side the compositor makes.
  static constexpr int kMaxSide = 16384;
  // Rows composed before they are looked through for the window's colour key: so many rows of a
  // 1920-pixel picture (240 KiB) are still in a core's own cache.
  static constexpr int kBandRows = 32;

  // `paced`: whether Init starts the screen-update thread (tests draw by calling DrawChannels).
  VideoRenderCompositor(RenderTarget* window, bool full_screen, bool paced = true);
  ~VideoRenderCompositor() override;

  int32_t Init() override;
  VideoRenderSink* CreateChannel(uint32_t id, uint32_t z_order, float left, float top, float right,
                                 float bottom) override;
  int32_t DeleteChannel(uint32_t id) override;
  int32_t GetChannelSettings(uint32_t id, uint32_t stream_id, uint32_t* z_order, float* left,
                             float* top, float* right, float* bottom) override;
  int32_t StartRender() override;
  int32_t StopRender() override;
  bool IsFullScreen() override { return full_screen_; }
  int32_t SetCropping(uint32_t id, uint32_t stream_id, float left, float top, float right,
                      float bottom) override;
  int32_t ConfigureChannel(uint32_t id, uint32_t stream_id, uint32_t z_order, float left, float top,
                           float right, float bottom) override;
  int32_t SetTransparentBackground(bool enable) override;
  int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length, uint32_t text_color,
                  uint32_t background_color, float left, float top, float right,
                  float bottom) override;
  int32_t SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id, const ColorKey* key, float left,
                    float top, float right, float bottom) override;
  int32_t ChangeWindow(RenderTarget* window) override;
  int32_t QueryGraphicsMemory(uint64_t* total, uint64_t* available) override;

  // One pass of composing: -1 without drawing when nothing changed since the last pass or there
  // is no device; else the picture is composed and presented, 0.
  int32_t DrawChannels();
  // One pass of the screen-update thread: waits for a change (at most kMaxWaitMs) and for the
  // display's next refresh since the last picture, then draws; false ends the thread.
  bool ScreenUpdateProcess();
  // Something on the window changed: the next pass composes the whole window again, or only the
  // rectangle given (fractions of the window).
  void MarkChanged();
  void MarkChanged(float left, float top, float right, float bottom);
  // Drops the device and makes a new one; every channel's picture comes back empty.
  int32_t ResetDevice();

  // The pacing period in ms, set by Init.
  int timer_period_ms() const { return period_ms_; }
  CompositorChannel* FindChannel(uint32_t id);

 private:
  int32_t InitDevice();
  int32_t CloseDevice();
  // Draws `texture` over the rectangle (fractions of the window), scaled with a linear filter
  // through `scaled` and blended by its alpha when it has any, clipped to `clip`, into `canvas`
  // (the device's size).
  void DrawPicture(uint32_t* canvas, const RenderTexture& texture, bool has_alpha,
                   ScaledPicture* scaled, float left, float top, float right, float bottom,
                   const PixelArea& clip);
  // The part of `area` that `channel` draws over whole with opaque pixels (its rectangle when its
  // picture has no transparency); false when it draws none of it so.
  bool OpaquePart(const CompositorChannel& channel, const PixelArea& area, PixelArea* part) const;
  // Composes `area` of the picture from the channels (back to front in `order`) and the overlay.
  void DrawArea(uint32_t* canvas, const std::vector<CompositorChannel*>& order,
                const PixelArea& area);
  void Wake();
  void ThreadMain();

  rtc::CriticalSection lock_;
  RenderTarget* window_;
  const bool full_screen_;
  const bool paced_;
  std::unique_ptr<RenderDevice> device_;
  std::map<uint32_t, std::unique_ptr<CompositorChannel>> channels_;
  // Back to front: the largest z-order is drawn first; among equal ones the last filed first.
  std::multimap<uint32_t, uint32_t> z_order_to_channel_;
  std::unique_ptr<RenderTexture> overlay_;
  bool overlay_alpha_ = false;
  ScaledPicture overlay_scaled_;
  // What the next pass must compose again, beside the channels' own updated flags.
  PixelDamage damage_;
  float overlay_left_ = 0.f, overlay_top_ = 0.f, overlay_right_ = 0.f, overlay_bottom_ = 0.f;
  bool window_reset_ = false;
  // Whether the window has had a picture of the back buffer: the first one is whole.
  bool presented_ = false;
  // Whether the last picture was drawn in the window's own buffer rather than the back buffer
  // (which is then let go): a pass that changes over draws its picture whole.
  bool in_window_buffer_ = false;
  int period_ms_ = 1000 / kDefaultRefreshRate;

  // The screen-update thread and its timer.
  std::thread thread_;
  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  bool stopping_ = false;
  bool wake_ = false;
  std::chrono::steady_clock::time_point last_present_{};
};

}  // namespace Vxwebrtc
