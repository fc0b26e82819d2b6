// A channel of the compositor: a video stream's frames, scaled to the size they are drawn, or a
// bitmap, keyed by its colour key.
#include <memory>
#include <mutex>

#include "rtc/base/logging.h"
#include "rtc/media/videoframe.h"
#include "src/render/video_render_compositor.h"
#include "src/render/video_render_compositor_internal.h"

namespace Vxwebrtc {

namespace compositing {

bool ValidBitmap(const RenderBitmap& bitmap) {
  return bitmap.width > 0 && bitmap.height > 0 && bitmap.width <= VideoRenderCompositor::kMaxSide &&
         bitmap.height <= VideoRenderCompositor::kMaxSide &&
         bitmap.pixels.size() ==
             static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
}

void ApplyColorKey(RenderTexture* texture, ColorKey key) {
  for (uint32_t& p : texture->pixels) {
    p = (p & 0x00FFFFFFu) | ((p & 0x00FFFFFFu) == (key & 0x00FFFFFFu) ? 0u : 0xFF000000u);
  }
}

bool AnyTransparent(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels) {
    if ((p >> 24) != 0xFF) return true;
  }
  return false;
}

}  // namespace compositing

using compositing::AnyTransparent;
using compositing::ApplyColorKey;
using compositing::DrawnRect;
using compositing::PixelRect;
using compositing::ValidBitmap;

CompositorChannel::CompositorChannel(rtc::CriticalSection* lock, RenderDevice* device,
                                     VideoRenderCompositor* owner, uint32_t z_order, float left,
                                     float top, float right, float bottom)
    : lock_(lock),
      device_(device),
      owner_(owner),
      z_order_(z_order),
      left_(left),
      top_(top),
      right_(right),
      bottom_(bottom) {
  rtc::CritScope cs(lock_);
  PublishDrawnSize();
}

CompositorChannel::~CompositorChannel() = default;

bool CompositorChannel::MakeTexture(int width, int height) {
  texture_.reset();
  scaled_.valid = false;
  // A new picture is empty: fully transparent until something fills it.
  has_alpha_ = true;
  if (owner_) owner_->MarkChanged(left_, top_, right_, bottom_);
  if (!device_ || width <= 0 || height <= 0 || width > VideoRenderCompositor::kMaxSide ||
      height > VideoRenderCompositor::kMaxSide) {
    return false;
  }
  texture_ = std::make_unique<RenderTexture>(width, height);
  return true;
}

void CompositorChannel::PublishDrawnSize() {
  rtc::CritScope cs(lock_);
  PixelRect rect;
  uint64_t size = 0;
  if (device_ &&
      DrawnRect(left_, top_, right_, bottom_, device_->width, device_->height, &rect)) {
    size = static_cast<uint64_t>(rect.width) << 32 | static_cast<uint32_t>(rect.height);
  }
  drawn_size_.store(size, std::memory_order_relaxed);
}

bool CompositorChannel::DrawnSize(int* width, int* height) {
  const uint64_t size = drawn_size_.load(std::memory_order_relaxed);
  if (size == 0) return false;
  *width = static_cast<int>(size >> 32);
  *height = static_cast<int>(size & 0xFFFFFFFFu);
  return true;
}

int32_t CompositorChannel::CopyTakenFrame(webrtc::I420VideoFrame* frame) {
  rtc::CritScope cs(lock_);
  if (!frame_taken_ || frame_.IsZeroSize()) return -1;
  *frame = frame_;
  return 0;
}

int32_t CompositorChannel::RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) {
  return TakeFrame(stream_id, frame, nullptr);
}

int32_t CompositorChannel::TakeFrame(uint32_t /*stream_id*/, webrtc::I420VideoFrame& frame,
                                     bool* taken) {
  if (taken) *taken = false;
  {
    rtc::CritScope cs(lock_);
    if (frame.IsZeroSize()) {
      // Nothing to show: the picture that is there stays.
      LOG(LS_ERROR) << "Empty frame for CompositorChannel.";
      return -1;
    }
    if (frame.width() != width_ || frame.height() != height_) {
      if (FrameSizeChange(frame.width(), frame.height(), 1) == -1) return -1;
      // The new picture is empty: this frame fills it even when the last one was not drawn yet,
      // which is gone with the old picture anyway.
      updated_ = false;
    }
  }
  return DeliverFrame(frame, taken);
}

int32_t CompositorChannel::DeliverFrame(webrtc::I420VideoFrame& frame, bool* taken) {
  LOG(LS_VERBOSE) << "DeliverFrame to CompositorChannel";
  std::lock_guard<std::mutex> converting(convert_mutex_);
  int width = frame.width(), height = frame.height();
  // The picture is shown only when whole: a refused or failed frame keeps the one that was there.
  // Under the lock, with the channel still as the frame found it.
  const auto show = [&](webrtc::I420VideoFrame* picture, bool as_taken) {
    frame_.SwapFrame(picture);
    frame_taken_ = as_taken;
    std::vector<uint32_t>().swap(texture_->pixels);
    texture_->yuv = &frame_;
    texture_->width = width;
    texture_->height = height;
    scaled_.valid = false;
    has_alpha_ = false;
    updated_ = true;
    if (owner_) owner_->MarkChanged(left_, top_, right_, bottom_);
  };
  {
    rtc::CritScope cs(lock_);
    if (updated_) {
      LOG(LS_VERBOSE) << "Last frame hasn't been rendered yet. Drop this frame.";
      return -1;
    }
    if (!device_) {
      LOG(LS_ERROR) << "Compositor for rendering not initialized.";
      return -1;
    }
    if (!texture_ || width_ != frame.width() || height_ != frame.height()) {
      LOG(LS_ERROR) << "Texture for rendering not initialized.";
      return -1;
    }
    // The frame is made at the size it is drawn, so that composing only converts it.
    PixelRect rect;
    if (DrawnRect(left_, top_, right_, bottom_, device_->width, device_->height, &rect)) {
      width = rect.width;
      height = rect.height;
    }
    if (taken && width == frame.width() && height == frame.height()) {
      // Made at this size by its sender: the frame becomes the picture as it is, and gives the
      // sender back the buffers of the picture before.
      show(&frame, true);
      *taken = true;
      return 0;
    }
  }
  // Copied or scaled aside, outside the lock. It is converted to RGB when it is composed.
  const int result = spare_.ScaleFrom(
      frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane), frame.buffer(webrtc::kUPlane),
      frame.stride(webrtc::kUPlane), frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
      frame.width(), frame.height(), width, height);
  if (result != 0) {
    LOG(LS_ERROR) << "Failed to lock a texture in CompositorChannel.";
    return -1;
  }
  rtc::CritScope cs(lock_);
  // The channel may have been emptied meanwhile (a device reset, a new size): then it waits for
  // the next frame.
  if (!device_ || !texture_ || updated_ || width_ != frame.width() || height_ != frame.height()) {
    return -1;
  }
  // The buffers of the picture before come back for the next one.
  show(&spare_, false);
  return 0;
}

int32_t CompositorChannel::FrameSizeChange(int width, int height, int streams) {
  LOG(LS_INFO) << "FrameSizeChange, width: " << width << ", height: " << height
               << ", streams: " << streams;
  rtc::CritScope cs(lock_);
  width_ = width;
  height_ = height;
  return MakeTexture(width, height) ? 0 : -1;
}

void CompositorChannel::Fill(const RenderBitmap& bitmap, const ColorKey* key) {
  texture_->pixels = bitmap.pixels;
  texture_->yuv = nullptr;
  if (key) ApplyColorKey(texture_.get(), *key);
  has_alpha_ = AnyTransparent(texture_->pixels);
  scaled_.valid = false;
  updated_ = true;
  if (owner_) owner_->MarkChanged(left_, top_, right_, bottom_);
}

int32_t CompositorChannel::SetBitmap(const RenderBitmap* bitmap, const ColorKey* key) {
  if (!bitmap) {
    LOG(LS_INFO) << "No bitmap.";
    return 0;
  }
  rtc::CritScope cs(lock_);
  updated_ = false;
  if (!ValidBitmap(*bitmap)) {
    LOG(LS_ERROR) << "Compositor failed to SetBitmap invalid bitmap";
    return -1;
  }
  width_ = bitmap->width;
  height_ = bitmap->height;
  // A picture of another size is made anew, so that no copy can run past its end.
  if (!texture_ || texture_->width != width_ || texture_->height != height_) {
    if (!MakeTexture(width_, height_)) return -1;
  }
  Fill(*bitmap, key);
  return 0;
}

int32_t CompositorChannel::UpdateBitmap(const RenderBitmap* bitmap, const ColorKey* key) {
  if (!bitmap) {
    LOG(LS_INFO) << "No bitmap.";
    return -1;
  }
  rtc::CritScope cs(lock_);
  if (!texture_) {
    LOG(LS_INFO) << "No Texture.";
    return -1;
  }
  updated_ = false;
  if (bitmap->width != texture_->width || bitmap->height != texture_->height ||
      !ValidBitmap(*bitmap)) {
    LOG(LS_INFO) << "Invalid Texture size";
    return -1;
  }
  Fill(*bitmap, key);
  return 0;
}

int32_t CompositorChannel::SetDevice(RenderDevice* device) {
  rtc::CritScope cs(lock_);
  device_ = device;
  PublishDrawnSize();
  return MakeTexture(width_, height_) ? 0 : -1;
}

void CompositorChannel::SetStreamSettings(uint16_t stream_id, uint32_t z_order, float left,
                                          float top, float right, float bottom) {
  rtc::CritScope cs(lock_);
  stream_id_ = stream_id;
  z_order_ = z_order;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  PublishDrawnSize();
}

void CompositorChannel::GetStreamSettings(uint32_t* z_order, float* left, float* top, float* right,
                                          float* bottom) const {
  rtc::CritScope cs(lock_);
  *z_order = z_order_;
  *left = left_;
  *top = top_;
  *right = right_;
  *bottom = bottom_;
}

bool CompositorChannel::IsUpdated() const {
  rtc::CritScope cs(lock_);
  return updated_;
}

}  // namespace Vxwebrtc
