#include "src/render/video_render_compositor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "libyuv/convert_argb.h"
#include "rtc/base/logging.h"
#include "rtc/media/videoframe.h"

namespace Vxwebrtc {

namespace {

// The rectangle a channel gets when it is pushed off the window: no area, so nothing is drawn.
constexpr float kHiddenLeft = 0.99f, kHiddenTop = 0.01f, kHiddenRight = 0.99f,
                kHiddenBottom = 0.01f;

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

uint32_t Blend(uint32_t src, uint32_t dst) {
  const uint32_t a = src >> 24;
  if (a == 0xFF) return src;
  if (a == 0) return dst;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF;
    const uint32_t d = (dst >> shift) & 0xFF;
    out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// The half-open pixel span whose centres lie in [from, to) of a side of `size` pixels.
void PixelSpan(double from, double to, int size, int* first, int* end) {
  double a = std::ceil(from - 0.5);
  double b = std::ceil(to - 0.5);
  if (a < 0) a = 0;
  if (b > size) b = size;
  *first = static_cast<int>(a);
  *end = b < a ? *first : static_cast<int>(b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CompositorChannel

CompositorChannel::CompositorChannel(rtc::CriticalSection* lock, RenderDevice* device,
                                     uint32_t z_order, float left, float top, float right,
                                     float bottom)
    : lock_(lock),
      device_(device),
      z_order_(z_order),
      left_(left),
      top_(top),
      right_(right),
      bottom_(bottom) {}

CompositorChannel::~CompositorChannel() = default;

bool CompositorChannel::MakeTexture(int width, int height) {
  texture_.reset();
  if (!device_ || width <= 0 || height <= 0 || width > VideoRenderCompositor::kMaxSide ||
      height > VideoRenderCompositor::kMaxSide) {
    return false;
  }
  texture_ = std::make_unique<RenderTexture>(width, height);
  return true;
}

int32_t CompositorChannel::RenderFrame(uint32_t /*stream_id*/, webrtc::I420VideoFrame& frame) {
  rtc::CritScope cs(lock_);
  if (frame.width() != width_ || frame.height() != height_) {
    if (FrameSizeChange(frame.width(), frame.height(), 1) == -1) return -1;
    // The new picture is empty: this frame fills it even when the last one was not drawn yet,
    // which is gone with the old picture anyway.
    updated_ = false;
  }
  return DeliverFrame(frame);
}

int32_t CompositorChannel::DeliverFrame(const webrtc::I420VideoFrame& frame) {
  LOG(LS_VERBOSE) << "DeliverFrame to CompositorChannel";
  rtc::CritScope cs(lock_);
  if (updated_) {
    LOG(LS_VERBOSE) << "Last frame hasn't been rendered yet. Drop this frame.";
    return -1;
  }
  if (!device_) {
    LOG(LS_ERROR) << "Compositor for rendering not initialized.";
    return -1;
  }
  if (!texture_ || texture_->width != frame.width() || texture_->height != frame.height()) {
    LOG(LS_ERROR) << "Texture for rendering not initialized.";
    return -1;
  }
  // The frame is converted aside and shown only when whole: a failed conversion keeps the
  // picture that was there.
  scratch_.resize(texture_->pixels.size());
  if (libyuv::I420ToARGB(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                         frame.buffer(webrtc::kUPlane), frame.stride(webrtc::kUPlane),
                         frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
                         reinterpret_cast<uint8_t*>(scratch_.data()), 4 * texture_->width,
                         texture_->width, texture_->height) != 0) {
    LOG(LS_ERROR) << "Failed to lock a texture in CompositorChannel.";
    return -1;
  }
  texture_->pixels.swap(scratch_);
  updated_ = true;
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
  if (key) ApplyColorKey(texture_.get(), *key);
  updated_ = true;
  clear_after_draw_ = false;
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

bool CompositorChannel::IsUpdated(bool* clear_after_draw) const {
  rtc::CritScope cs(lock_);
  if (clear_after_draw) *clear_after_draw = clear_after_draw_;
  return updated_;
}

void CompositorChannel::ClearUpdated() {
  rtc::CritScope cs(lock_);
  if (clear_after_draw_) updated_ = false;
}

// ---------------------------------------------------------------------------------------------
// VideoRenderCompositor

VideoRenderCompositor::VideoRenderCompositor(RenderTarget* window, bool full_screen, bool paced)
    : window_(window), full_screen_(full_screen), paced_(paced) {}

VideoRenderCompositor::~VideoRenderCompositor() {
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    stopping_ = true;
    timer_cv_.notify_all();
  }
  // The thread draws under the lock; it is joined before the device and the channels go.
  if (thread_.joinable()) thread_.join();
  rtc::CritScope cs(&lock_);
  CloseDevice();
  channels_.clear();
  z_order_to_channel_.clear();
  if (full_screen_ && window_) window_->RestoreWindow();
}

int32_t VideoRenderCompositor::Init() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "VideoRenderCompositor::Init";
  int rate = window_ ? window_->RefreshRate() : 0;
  if (rate <= 0) rate = kDefaultRefreshRate;
  period_ms_ = 1000 / rate;
  if (period_ms_ <= 0) period_ms_ = 1;
  if (paced_ && !thread_.joinable()) {
    thread_ = std::thread(&VideoRenderCompositor::ThreadMain, this);
  }
  return InitDevice();
}

int32_t VideoRenderCompositor::InitDevice() {
  rtc::CritScope cs(&lock_);
  int width = 0, height = 0;
  const bool sized = window_ && (full_screen_ ? window_->GetScreenSize(&width, &height)
                                              : window_->GetClientSize(&width, &height));
  if (!sized) {
    LOG(LS_ERROR) << "VideoRenderCompositor::InitDevice Could not get window size";
    return -1;
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    LOG(LS_ERROR) << "VideoRenderCompositor::InitDevice failed in InitializeDevice";
    return -1;
  }
  auto device = std::make_unique<RenderDevice>();
  device->width = width;
  device->height = height;
  device->back_buffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kClearColor);
  device_ = std::move(device);
  return 0;
}

int32_t VideoRenderCompositor::CloseDevice() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "VideoRenderCompositor::CloseDevice";
  overlay_.reset();
  device_.reset();
  return 0;
}

int32_t VideoRenderCompositor::ResetDevice() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "VideoRenderCompositor::ResetDevice";
  for (auto& [key, channel] : channels_) {
    rtc::CritScope channel_cs(channel->lock_);
    channel->texture_.reset();
    channel->device_ = nullptr;
  }
  CloseDevice();
  if (InitDevice() != 0) {
    LOG(LS_ERROR) << "VideoRenderCompositor::ResetDevice failed to InitDevice";
    return -1;
  }
  for (auto& [key, channel] : channels_) channel->SetDevice(device_.get());
  return 0;
}

VideoRenderSink* VideoRenderCompositor::CreateChannel(uint32_t id, uint32_t z_order, float left,
                                                      float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  DeleteChannel(id);
  auto channel =
      std::make_unique<CompositorChannel>(&lock_, device_.get(), z_order, left, top, right, bottom);
  CompositorChannel* sink = channel.get();
  channels_[id] = std::move(channel);
  z_order_to_channel_.emplace(z_order, id);
  return sink;
}

int32_t VideoRenderCompositor::DeleteChannel(uint32_t id) {
  rtc::CritScope cs(&lock_);
  for (auto it = z_order_to_channel_.begin(); it != z_order_to_channel_.end(); ++it) {
    if (it->second == id) {
      z_order_to_channel_.erase(it);
      break;
    }
  }
  auto it = channels_.find(id);
  if (it == channels_.end()) return -1;
  channels_.erase(it);
  return 0;
}

CompositorChannel* VideoRenderCompositor::FindChannel(uint32_t id) {
  rtc::CritScope cs(&lock_);
  auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}

int32_t VideoRenderCompositor::GetChannelSettings(uint32_t id, uint32_t /*stream_id*/,
                                                  uint32_t* z_order, float* left, float* top,
                                                  float* right, float* bottom) {
  rtc::CritScope cs(&lock_);
  CompositorChannel* channel = FindChannel(id);
  if (!channel) {
    LOG(LS_ERROR) << "Compositor render failed to find channel";
    return -1;
  }
  channel->GetStreamSettings(z_order, left, top, right, bottom);
  return 0;
}

int32_t VideoRenderCompositor::StartRender() {
  LOG(LS_ERROR) << "Not supported.";
  return 0;
}

int32_t VideoRenderCompositor::StopRender() {
  LOG(LS_ERROR) << "Not supported.";
  return 0;
}

int32_t VideoRenderCompositor::SetCropping(uint32_t, uint32_t, float, float, float, float) {
  LOG(LS_ERROR) << "Not supported.";
  return 0;
}

int32_t VideoRenderCompositor::ConfigureChannel(uint32_t id, uint32_t stream_id, uint32_t z_order,
                                                float left, float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  CompositorChannel* channel = FindChannel(id);
  if (!channel) {
    LOG(LS_ERROR) << "Compositor render failed to find channel";
    return -1;
  }
  channel->SetStreamSettings(static_cast<uint16_t>(stream_id), z_order, left, top, right, bottom);
  // Re-filed behind the others of its z-order.
  for (auto it = z_order_to_channel_.begin(); it != z_order_to_channel_.end(); ++it) {
    if (it->second == id) {
      z_order_to_channel_.erase(it);
      break;
    }
  }
  z_order_to_channel_.emplace(z_order, id);
  return 0;
}

int32_t VideoRenderCompositor::SetTransparentBackground(bool) {
  LOG(LS_ERROR) << "Not supported.";
  return 0;
}

int32_t VideoRenderCompositor::SetText(uint8_t, const uint8_t*, int32_t, uint32_t, uint32_t, float,
                                       float, float, float) {
  LOG(LS_ERROR) << "Not supported.";
  return 0;
}

int32_t VideoRenderCompositor::SetBitmap(const RenderBitmap* bitmap, uint8_t /*picture_id*/,
                                         const ColorKey* key, float left, float top, float right,
                                         float bottom) {
  if (!bitmap) {
    rtc::CritScope cs(&lock_);
    overlay_.reset();
    LOG(LS_INFO) << "Remove bitmap.";
    return 0;
  }
  if (left < 0.f || left > 1.f || top < 0.f || top > 1.f || right < 0.f || right > 1.f ||
      bottom < 0.f || bottom > 1.f || top >= bottom || left >= right) {
    LOG(LS_ERROR) << "Compositor SetBitmap invalid parameter";
    return -1;
  }
  rtc::CritScope cs(&lock_);
  if (!ValidBitmap(*bitmap)) {
    LOG(LS_ERROR) << "Compositor failed to SetBitmap invalid bitmap";
    return -1;
  }
  overlay_.reset();
  if (!device_) return -1;
  overlay_ = std::make_unique<RenderTexture>(bitmap->width, bitmap->height);
  overlay_->pixels = bitmap->pixels;
  if (key) ApplyColorKey(overlay_.get(), *key);
  overlay_left_ = left;
  overlay_top_ = top;
  overlay_right_ = right;
  overlay_bottom_ = bottom;
  return 0;
}

int32_t VideoRenderCompositor::ChangeWindow(RenderTarget*) {
  LOG(LS_ERROR) << "Not supported.";
  rtc::CritScope cs(&lock_);
  window_reset_ = true;
  return -1;
}

int32_t VideoRenderCompositor::QueryGraphicsMemory(uint64_t* total, uint64_t* available) {
  *total = 0;
  *available = 0;
  return -1;
}

void VideoRenderCompositor::DrawQuad(const RenderTexture& texture, float left, float top,
                                     float right, float bottom) {
  RenderDevice& d = *device_;
  const double x0 = static_cast<double>(left) * d.width;
  const double x1 = static_cast<double>(right) * d.width;
  const double y0 = static_cast<double>(top) * d.height;
  const double y1 = static_cast<double>(bottom) * d.height;
  if (!(x1 > x0) || !(y1 > y0) || texture.width <= 0 || texture.height <= 0) return;
  int px0, px1, py0, py1;
  PixelSpan(x0, x1, d.width, &px0, &px1);
  PixelSpan(y0, y1, d.height, &py0, &py1);
  if (px0 >= px1) return;
  // Nearest texel of each column, worked out once per quad.
  std::vector<int> columns(static_cast<size_t>(px1 - px0));
  for (int x = px0; x < px1; ++x) {
    const int tx = static_cast<int>((x + 0.5 - x0) / (x1 - x0) * texture.width);
    columns[static_cast<size_t>(x - px0)] = std::clamp(tx, 0, texture.width - 1);
  }
  for (int y = py0; y < py1; ++y) {
    const int ty = std::clamp(static_cast<int>((y + 0.5 - y0) / (y1 - y0) * texture.height), 0,
                              texture.height - 1);
    const uint32_t* src_row = texture.pixels.data() + static_cast<size_t>(ty) * texture.width;
    uint32_t* dst = d.back_buffer.data() + static_cast<size_t>(y) * d.width + px0;
    for (int tx : columns) {
      const uint32_t p = src_row[tx];
      *dst = (p >> 24) == 0xFF ? p : Blend(p, *dst);
      ++dst;
    }
  }
}

int32_t VideoRenderCompositor::DrawChannels() {
  rtc::CritScope cs(&lock_);
  bool any_updated = false;
  for (auto& [key, channel] : channels_) {
    if (channel->IsUpdated(nullptr)) any_updated = true;
  }
  if (!any_updated) return -1;
  if (!device_) return -1;

  std::fill(device_->back_buffer.begin(), device_->back_buffer.end(), kClearColor);
  for (auto it = z_order_to_channel_.rbegin(); it != z_order_to_channel_.rend(); ++it) {
    auto found = channels_.find(it->second);
    if (found == channels_.end()) continue;
    CompositorChannel* channel = found->second.get();
    rtc::CritScope channel_cs(channel->lock_);
    if (channel->left_ > 1.f || channel->top_ > 1.f || channel->right_ > 1.f ||
        channel->bottom_ > 1.f) {
      channel->left_ = kHiddenLeft;
      channel->top_ = kHiddenTop;
      channel->right_ = kHiddenRight;
      channel->bottom_ = kHiddenBottom;
    }
    if (channel->texture_) {
      DrawQuad(*channel->texture_, channel->left_, channel->top_, channel->right_,
               channel->bottom_);
      LOG(LS_VERBOSE) << "Frame has been rendered to the screen.";
    }
    channel->ClearUpdated();
  }
  if (overlay_) DrawQuad(*overlay_, overlay_left_, overlay_top_, overlay_right_, overlay_bottom_);
  if (window_ && !window_->Present(device_->back_buffer.data(), device_->width, device_->height)) {
    return -2;
  }
  return 0;
}

bool VideoRenderCompositor::ScreenUpdateProcess() {
  {
    std::unique_lock<std::mutex> lock(timer_mutex_);
    timer_cv_.wait_for(lock, std::chrono::milliseconds(std::min(period_ms_, kMaxWaitMs)),
                       [this] { return stopping_; });
    if (stopping_) return false;
  }
  rtc::CritScope cs(&lock_);
  if (!device_) {
    LOG(LS_ERROR) << "renderDevice not created.";
    return true;
  }
  if (window_reset_) {
    // The back buffer follows the window's new size; the channels keep their pictures.
    int width = 0, height = 0;
    if (!window_ || !window_->GetClientSize(&width, &height) || width <= 0 || height <= 0 ||
        width > kMaxSide || height > kMaxSide) {
      LOG(LS_ERROR) << "VideoRenderCompositor::InitDevice Could not get window size";
      return false;
    }
    device_->width = width;
    device_->height = height;
    device_->back_buffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height),
                                kClearColor);
    window_reset_ = false;
    return true;
  }
  if (DrawChannels() == -2) {
    LOG(LS_ERROR) << "VideoRenderCompositor::ScreenUpdateProcess display lost";
    // A lost full-screen display ends drawing for good; the window makes a new engine on its next
    // switch. A windowed one is retried at the next pass.
    if (full_screen_) return false;
  }
  return true;
}

void VideoRenderCompositor::ThreadMain() {
  while (ScreenUpdateProcess()) {
  }
}

}  // namespace Vxwebrtc
