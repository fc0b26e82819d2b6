#include "src/render/video_render_compositor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "rtc/base/colorscan.h"
#include "rtc/base/logging.h"
#include "rtc/media/videoframe.h"
#include "src/render/pixel_blend.h"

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

bool AnyTransparent(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels) {
    if ((p >> 24) != 0xFF) return true;
  }
  return false;
}

// Colours multiplied by alpha, so that linear filtering does not bleed the colour of transparent
// pixels into their neighbours.
void Premultiply(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const uint32_t a = p >> 24;
    if (a == 0xFF) continue;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      out |= ((((p >> shift) & 0xFF) * a + 127) / 255) << shift;
    }
    pixels[i] = out;
  }
}

// Scales a picture with a bilinear filter, sampling at the target pixels' centres with the edges
// clamped, as a graphics card samples a texture; flat areas stay exactly as they are.
void ScaleBilinear(const uint32_t* src, int src_width, int src_height, uint32_t* dst, int width,
                   int height) {
  struct Tap {
    int a, b;
    uint32_t weight;  // of b, in 256ths
  };
  auto taps = [](int target, int source) {
    std::vector<Tap> out(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i) {
      double pos = (i + 0.5) * source / target - 0.5;
      pos = std::clamp(pos, 0.0, static_cast<double>(source - 1));
      const int a = static_cast<int>(pos);
      out[static_cast<size_t>(i)] = {a, std::min(a + 1, source - 1),
                                     static_cast<uint32_t>(std::lround((pos - a) * 256))};
    }
    return out;
  };
  const std::vector<Tap> columns = taps(width, src_width);
  const std::vector<Tap> rows = taps(height, src_height);
  for (int y = 0; y < height; ++y) {
    const Tap& row = rows[static_cast<size_t>(y)];
    const uint32_t* top = src + static_cast<size_t>(row.a) * src_width;
    const uint32_t* bottom = src + static_cast<size_t>(row.b) * src_width;
    uint32_t* out = dst + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const Tap& c = columns[static_cast<size_t>(x)];
      const uint32_t p00 = top[c.a], p01 = top[c.b], p10 = bottom[c.a], p11 = bottom[c.b];
      if (p00 == p01 && p00 == p10 && p00 == p11) {
        out[x] = p00;
        continue;
      }
      uint32_t value = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t upper = ((p00 >> shift) & 0xFF) * (256 - c.weight) +
                               ((p01 >> shift) & 0xFF) * c.weight;
        const uint32_t lower = ((p10 >> shift) & 0xFF) * (256 - c.weight) +
                               ((p11 >> shift) & 0xFF) * c.weight;
        value |= ((upper * (256 - row.weight) + lower * row.weight + 32768) >> 16) << shift;
      }
      out[x] = value;
    }
  }
}

// Where a rectangle of fractions lands on a window of `width` x `height` pixels: the pixels whose
// centres lie inside it, before clipping to the window. False when it covers no pixel.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};
bool DrawnRect(float left, float top, float right, float bottom, int width, int height,
               PixelRect* rect) {
  const double x0 = static_cast<double>(left) * width;
  const double x1 = static_cast<double>(right) * width;
  const double y0 = static_cast<double>(top) * height;
  const double y1 = static_cast<double>(bottom) * height;
  if (!(x1 > x0) || !(y1 > y0)) return false;
  const double px0 = std::ceil(x0 - 0.5), px1 = std::ceil(x1 - 0.5);
  const double py0 = std::ceil(y0 - 0.5), py1 = std::ceil(y1 - 0.5);
  const double max = VideoRenderCompositor::kMaxSide;
  if (px1 - px0 < 1 || py1 - py0 < 1 || px1 - px0 > max || py1 - py0 > max ||
      std::fabs(px0) > 4 * max || std::fabs(py0) > 4 * max) {
    return false;
  }
  rect->x = static_cast<int>(px0);
  rect->y = static_cast<int>(py0);
  rect->width = static_cast<int>(px1 - px0);
  rect->height = static_cast<int>(py1 - py0);
  return true;
}

// Converts the part [x, x + width) x [y, y + height) of a YUV picture into opaque pixels at `out`,
// rows `out_stride` pixels apart. Two columns and two rows share a chroma sample, starting at
// even ones: a part that starts on an odd column or row has that column or row converted on its
// own, so that every pixel meets its own chroma sample whatever part of the picture is drawn.
void ConvertI420(const RenderTexture& t, int x, int y, int width, int height, uint32_t* out,
                 int out_stride) {
  const int chroma_width = (t.width + 1) / 2;
  const uint8_t* const y_plane = t.yuv.data();
  const uint8_t* const u_plane = y_plane + static_cast<size_t>(t.width) * t.height;
  const uint8_t* const v_plane =
      u_plane + static_cast<size_t>(chroma_width) * static_cast<size_t>((t.height + 1) / 2);
  const auto block = [&](int bx, int by, int bw, int bh, uint32_t* to) {
    if (bw <= 0 || bh <= 0) return;
    const size_t chroma = static_cast<size_t>(by / 2) * chroma_width + static_cast<size_t>(bx / 2);
    libyuv::I420ToARGB(y_plane + static_cast<size_t>(by) * t.width + static_cast<size_t>(bx),
                       t.width, u_plane + chroma, chroma_width, v_plane + chroma, chroma_width,
                       reinterpret_cast<uint8_t*>(to), out_stride * 4, bw, bh);
  };
  const auto columns = [&](int by, int bh, uint32_t* row) {
    if (x & 1) {
      block(x, by, 1, bh, row);
      block(x + 1, by, width - 1, bh, row + 1);
    } else {
      block(x, by, width, bh, row);
    }
  };
  if (width <= 0 || height <= 0) return;
  if (y & 1) {
    columns(y, 1, out);
    columns(y + 1, height - 1, out + out_stride);
  } else {
    columns(y, height, out);
  }
}

// `parts` less `hole`: each part the hole overlaps is split into what lies above, below, left and
// right of it (at most four rectangles, none overlapping).
std::vector<PixelArea> CutOut(const std::vector<PixelArea>& parts, const PixelArea& hole) {
  std::vector<PixelArea> out;
  out.reserve(parts.size() + 3);
  for (const PixelArea& p : parts) {
    if (hole.x0 >= p.x1 || hole.x1 <= p.x0 || hole.y0 >= p.y1 || hole.y1 <= p.y0) {
      out.push_back(p);
      continue;
    }
    const int top = std::max(p.y0, hole.y0), bottom = std::min(p.y1, hole.y1);
    if (p.y0 < top) out.push_back({p.x0, p.y0, p.x1, top, true});
    if (bottom < p.y1) out.push_back({p.x0, bottom, p.x1, p.y1, true});
    if (p.x0 < hole.x0) out.push_back({p.x0, top, hole.x0, bottom, true});
    if (hole.x1 < p.x1) out.push_back({hole.x1, top, p.x1, bottom, true});
  }
  return out;
}

// Per row, the span from its first to past its last pixel that is not fully transparent.
void FindVisible(const uint32_t* pixels, int width, int height,
                 std::vector<std::pair<int, int>>* visible) {
  visible->resize(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * width;
    int first = 0, last = width;
    while (first < width && (row[first] >> 24) == 0) ++first;
    while (last > first && (row[last - 1] >> 24) == 0) --last;
    (*visible)[static_cast<size_t>(y)] = {first, last};
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CompositorChannel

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
      bottom_(bottom) {}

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

int32_t CompositorChannel::RenderFrame(uint32_t /*stream_id*/, webrtc::I420VideoFrame& frame) {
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
  return DeliverFrame(frame);
}

int32_t CompositorChannel::DeliverFrame(const webrtc::I420VideoFrame& frame) {
  LOG(LS_VERBOSE) << "DeliverFrame to CompositorChannel";
  std::lock_guard<std::mutex> converting(convert_mutex_);
  int width = frame.width(), height = frame.height();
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
  }
  // Scaled aside, outside the lock, and shown only when whole: a failed scaling keeps the picture
  // that was there. It is converted to RGB when it is composed.
  const int chroma_width = (width + 1) / 2;
  const size_t y_size = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t c_size = static_cast<size_t>(chroma_width) * static_cast<size_t>((height + 1) / 2);
  scaled_yuv_.resize(y_size + 2 * c_size);
  uint8_t* y = scaled_yuv_.data();
  uint8_t* u = y + y_size;
  uint8_t* v = u + c_size;
  int result;
  if (width == frame.width() && height == frame.height()) {
    result = libyuv::I420Copy(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                              frame.buffer(webrtc::kUPlane), frame.stride(webrtc::kUPlane),
                              frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane), y,
                              width, u, chroma_width, v, chroma_width, width, height);
  } else {
    result = libyuv::I420Scale(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                               frame.buffer(webrtc::kUPlane), frame.stride(webrtc::kUPlane),
                               frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
                               frame.width(), frame.height(), y, width, u, chroma_width, v,
                               chroma_width, width, height, libyuv::kFilterBilinear);
  }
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
  // The buffer of the frame before comes back for the next one.
  texture_->yuv.swap(scaled_yuv_);
  std::vector<uint32_t>().swap(texture_->pixels);
  texture_->width = width;
  texture_->height = height;
  scaled_.valid = false;
  has_alpha_ = false;
  updated_ = true;
  if (owner_) owner_->MarkChanged(left_, top_, right_, bottom_);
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
  std::vector<uint8_t>().swap(texture_->yuv);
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

bool CompositorChannel::IsUpdated() const {
  rtc::CritScope cs(lock_);
  return updated_;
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
  // The back buffer is made by the first pass that draws in it (none when the window keeps the
  // picture).
  device_ = std::move(device);
  presented_ = false;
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
  MarkChanged();
  return 0;
}

VideoRenderSink* VideoRenderCompositor::CreateChannel(uint32_t id, uint32_t z_order, float left,
                                                      float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  DeleteChannel(id);
  auto channel = std::make_unique<CompositorChannel>(&lock_, device_.get(), this, z_order, left,
                                                     top, right, bottom);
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
  const CompositorChannel& gone = *it->second;
  MarkChanged(gone.left_, gone.top_, gone.right_, gone.bottom_);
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
  // Where it was and where it goes are drawn anew.
  MarkChanged(channel->left_, channel->top_, channel->right_, channel->bottom_);
  MarkChanged(left, top, right, bottom);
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
    if (overlay_) MarkChanged(overlay_left_, overlay_top_, overlay_right_, overlay_bottom_);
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
  if (overlay_) MarkChanged(overlay_left_, overlay_top_, overlay_right_, overlay_bottom_);
  overlay_.reset();
  if (!device_) return -1;
  overlay_ = std::make_unique<RenderTexture>(bitmap->width, bitmap->height);
  overlay_->pixels = bitmap->pixels;
  if (key) ApplyColorKey(overlay_.get(), *key);
  overlay_alpha_ = AnyTransparent(overlay_->pixels);
  overlay_scaled_.valid = false;
  overlay_left_ = left;
  overlay_top_ = top;
  overlay_right_ = right;
  overlay_bottom_ = bottom;
  MarkChanged(left, top, right, bottom);
  return 0;
}

int32_t VideoRenderCompositor::ChangeWindow(RenderTarget*) {
  LOG(LS_ERROR) << "Not supported.";
  rtc::CritScope cs(&lock_);
  window_reset_ = true;
  Wake();
  return -1;
}

int32_t VideoRenderCompositor::QueryGraphicsMemory(uint64_t* total, uint64_t* available) {
  *total = 0;
  *available = 0;
  return -1;
}

void VideoRenderCompositor::DrawPicture(uint32_t* canvas, const RenderTexture& texture,
                                        bool has_alpha, ScaledPicture* scaled, float left,
                                        float top, float right, float bottom,
                                        const PixelArea& clip) {
  RenderDevice& d = *device_;
  PixelRect rect;
  if (texture.width <= 0 || texture.height <= 0 ||
      !DrawnRect(left, top, right, bottom, d.width, d.height, &rect)) {
    return;
  }
  const int x0 = std::max(rect.x, clip.x0), x1 = std::min(rect.x + rect.width, clip.x1);
  const int y0 = std::max(rect.y, clip.y0), y1 = std::min(rect.y + rect.height, clip.y1);
  if (x0 >= x1 || y0 >= y1) return;

  const bool same_size = texture.width == rect.width && texture.height == rect.height;
  if (texture.IsYuv() && same_size && !has_alpha) {
    // A frame at its drawn size: converted straight into the picture, only where it is drawn.
    ConvertI420(texture, x0 - rect.x, y0 - rect.y, x1 - x0, y1 - y0,
                canvas + static_cast<size_t>(y0) * d.width + x0, d.width);
    return;
  }
  const uint32_t* pixels = texture.pixels.data();
  if (has_alpha || !same_size) {
    if (!scaled->valid || scaled->width != rect.width || scaled->height != rect.height) {
      scaled->width = rect.width;
      scaled->height = rect.height;
      scaled->pixels.resize(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
      std::vector<uint32_t> converted;
      if (texture.IsYuv()) {
        // A frame drawn at another size than it came for (the channel moved or the window
        // changed since): scaled in RGB until the next frame comes at the new size.
        converted.resize(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height));
        ConvertI420(texture, 0, 0, texture.width, texture.height, converted.data(), texture.width);
      }
      const uint32_t* source = texture.IsYuv() ? converted.data() : texture.pixels.data();
      std::vector<uint32_t> premultiplied;
      if (has_alpha) {
        premultiplied.assign(source, source + static_cast<size_t>(texture.width) *
                                                  static_cast<size_t>(texture.height));
        Premultiply(premultiplied.data(), premultiplied.size());
        source = premultiplied.data();
      }
      if (texture.width == rect.width && texture.height == rect.height) {
        std::memcpy(scaled->pixels.data(), source, scaled->pixels.size() * sizeof(uint32_t));
      } else {
        // Done once per content or size: exactness matters more here than speed.
        ScaleBilinear(source, texture.width, texture.height, scaled->pixels.data(), rect.width,
                      rect.height);
      }
      scaled->visible.clear();
      if (has_alpha) FindVisible(scaled->pixels.data(), rect.width, rect.height, &scaled->visible);
      scaled->valid = true;
    }
    pixels = scaled->pixels.data();
  }
  for (int y = y0; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y - rect.y);
    int from = x0, to = x1;
    if (has_alpha) {
      from = std::max(from, rect.x + scaled->visible[row].first);
      to = std::min(to, rect.x + scaled->visible[row].second);
      if (from >= to) continue;
    }
    const uint32_t* src = pixels + row * static_cast<size_t>(rect.width) + (from - rect.x);
    uint32_t* dst = canvas + static_cast<size_t>(y) * d.width + from;
    if (has_alpha) {
      BlendRow(src, dst, to - from);
    } else {
      std::memcpy(dst, src, static_cast<size_t>(to - from) * sizeof(uint32_t));
    }
  }
}

bool VideoRenderCompositor::OpaquePart(const CompositorChannel& channel, const PixelArea& area,
                                       PixelArea* part) const {
  const RenderTexture* texture = channel.texture_.get();
  PixelRect rect;
  if (!texture || channel.has_alpha_ || texture->width <= 0 || texture->height <= 0 ||
      !DrawnRect(channel.left_, channel.top_, channel.right_, channel.bottom_, device_->width,
                 device_->height, &rect)) {
    return false;
  }
  *part = {std::max(rect.x, area.x0), std::max(rect.y, area.y0),
           std::min(rect.x + rect.width, area.x1), std::min(rect.y + rect.height, area.y1), true};
  return part->x0 < part->x1 && part->y0 < part->y1;
}

void PixelDamage::Add(const PixelArea& area) {
  marked_ = true;
  if (whole_ || area.x1 <= area.x0 || area.y1 <= area.y0) return;
  PixelArea merged{area.x0, area.y0, area.x1, area.y1, true};
  for (size_t i = 0; i < rects_.size();) {
    const PixelArea& r = rects_[i];
    // Overlapping, or sharing a side: one rectangle. Meeting at a corner only: kept apart.
    const bool cross_x = r.x0 < merged.x1 && merged.x0 < r.x1;
    const bool cross_y = r.y0 < merged.y1 && merged.y0 < r.y1;
    const bool touch_x = r.x0 <= merged.x1 && merged.x0 <= r.x1;
    const bool touch_y = r.y0 <= merged.y1 && merged.y0 <= r.y1;
    if ((cross_x && touch_y) || (touch_x && cross_y)) {
      merged.Add(r);
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;  // the larger rectangle may now touch one already passed
    } else {
      ++i;
    }
  }
  rects_.push_back(merged);
  if (rects_.size() > kMaxRects) {
    PixelArea box;
    for (const PixelArea& r : rects_) box.Add(r);
    rects_.assign(1, box);
  }
}

std::vector<PixelArea> PixelDamage::Clipped(int width, int height) const {
  std::vector<PixelArea> out;
  if (whole_) {
    if (width > 0 && height > 0) out.push_back(PixelArea::Whole(width, height));
    return out;
  }
  for (const PixelArea& r : rects_) {
    const PixelArea c = r.Clipped(width, height);
    if (c.x1 > c.x0 && c.y1 > c.y0) out.push_back(c);
  }
  return out;
}

void VideoRenderCompositor::DrawArea(uint32_t* canvas, const std::vector<CompositorChannel*>& order,
                                     const PixelArea& area) {
  // What an opaque picture hides of the layers behind it is not drawn: a video that fills the
  // window would otherwise be cleared and drawn over at each of its frames, and our own camera
  // and the robot's second one hide part of its main camera and the layers under them. Front to
  // back, each layer gets the parts of the area that no opaque picture in front of it covers;
  // what is left after the last shows the background.
  std::vector<std::vector<PixelArea>> shown(order.size());
  std::vector<PixelArea> open{area};
  for (size_t i = order.size(); i-- > 0 && !open.empty();) {
    shown[i] = open;
    PixelArea opaque;
    if (OpaquePart(*order[i], area, &opaque)) open = CutOut(open, opaque);
  }
  for (const PixelArea& part : open) {
    for (int y = part.y0; y < part.y1; ++y) {
      uint32_t* row = canvas + static_cast<size_t>(y) * device_->width;
      std::fill(row + part.x0, row + part.x1, kClearColor);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    CompositorChannel* channel = order[i];
    if (!channel->texture_) continue;
    for (const PixelArea& part : shown[i]) {
      DrawPicture(canvas, *channel->texture_, channel->has_alpha_, &channel->scaled_,
                  channel->left_, channel->top_, channel->right_, channel->bottom_, part);
    }
  }
  if (overlay_) {
    DrawPicture(canvas, *overlay_, overlay_alpha_, &overlay_scaled_, overlay_left_, overlay_top_,
                overlay_right_, overlay_bottom_, area);
  }
}

int32_t VideoRenderCompositor::DrawChannels() {
  rtc::CritScope cs(&lock_);
  bool any_updated = !damage_.Empty();
  for (auto& [key, channel] : channels_) {
    if (channel->IsUpdated()) any_updated = true;
  }
  if (!any_updated) return -1;
  if (!device_) return -1;
  // The window's colour key, if it has one: the window is told which rectangles were drawn
  // without it, so that it need not look through them for it.
  uint32_t key = 0;
  const bool find_key = window_ && window_->GetColorKey(&key);
  // Drawn where the window keeps its picture when it offers that (no copy to hand over), else in
  // the back buffer.
  bool kept = false;
  uint32_t* const in_window =
      window_ ? window_->BeginPicture(device_->width, device_->height, &kept) : nullptr;
  const size_t count = static_cast<size_t>(device_->width) * static_cast<size_t>(device_->height);
  bool fresh = false;
  if (!in_window && device_->back_buffer.size() != count) {
    device_->back_buffer.assign(count, kClearColor);
    fresh = true;
  }
  uint32_t* const canvas = in_window ? in_window : device_->back_buffer.data();
  // Only the damaged parts of the picture are composed again; the rest is the last picture's.
  // The window's first picture of this buffer is whole, whatever changed in it, as is one in a
  // buffer that does not hold the last picture.
  const bool whole = damage_.whole() || !presented_ || fresh ||
                     (in_window != nullptr) != in_window_buffer_ || (in_window && !kept);
  const std::vector<PixelArea> areas =
      whole ? std::vector<PixelArea>{PixelArea::Whole(device_->width, device_->height)}
            : damage_.Clipped(device_->width, device_->height);
  damage_.Clear();
  if (in_window && !in_window_buffer_) {
    // The window holds the pictures from now on.
    std::vector<uint32_t>().swap(device_->back_buffer);
  }
  in_window_buffer_ = in_window != nullptr;

  // Back to front.
  std::vector<CompositorChannel*> order;
  order.reserve(channels_.size());
  for (auto it = z_order_to_channel_.rbegin(); it != z_order_to_channel_.rend(); ++it) {
    auto found = channels_.find(it->second);
    if (found == channels_.end()) continue;
    CompositorChannel* channel = found->second.get();
    if (channel->left_ > 1.f || channel->top_ > 1.f || channel->right_ > 1.f ||
        channel->bottom_ > 1.f) {
      channel->left_ = kHiddenLeft;
      channel->top_ = kHiddenTop;
      channel->right_ = kHiddenRight;
      channel->bottom_ = kHiddenBottom;
    }
    order.push_back(channel);
  }
  std::vector<DamageRect> damage;
  damage.reserve(areas.size());
  for (const PixelArea& area : areas) {
    // With a key, a band of rows at a time, each looked through for it while it is still in the
    // processor's cache: looking through a whole video's rectangle afterwards (or the window's
    // thread doing it) reads it all from memory again. Without one, the area in one go.
    bool unkeyed = find_key;
    for (int y0 = area.y0, y1 = 0; y0 < area.y1; y0 = y1) {
      y1 = find_key ? std::min(area.y1, (y0 / kBandRows + 1) * kBandRows) : area.y1;
      const PixelArea band{area.x0, y0, area.x1, y1, true};
      DrawArea(canvas, order, band);
      for (int y = y0; unkeyed && y < y1; ++y) {
        const uint32_t* row = canvas + static_cast<size_t>(y) * device_->width + area.x0;
        unkeyed = !rtc::AnyPixelOfColor(row, area.x1 - area.x0, key);
      }
    }
    damage.push_back({area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0, unkeyed});
  }
  // Drawn: bitmaps as well as frames wait for their next change.
  for (CompositorChannel* channel : order) channel->updated_ = false;
  const bool shown =
      in_window ? window_->EndPicture(whole ? nullptr : &damage)
                : !window_ || window_->PresentDamaged(canvas, device_->width, device_->height,
                                                      whole ? nullptr : &damage);
  if (!shown) {
    // Not shown: the next pass tries again, with the whole picture.
    damage_.AddWhole();
    return -2;
  }
  presented_ = true;
  return 0;
}

void VideoRenderCompositor::MarkChanged() {
  rtc::CritScope cs(&lock_);
  damage_.AddWhole();
  Wake();
}

void VideoRenderCompositor::MarkChanged(float left, float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  PixelRect rect;
  if (device_ &&
      DrawnRect(left, top, right, bottom, device_->width, device_->height, &rect)) {
    damage_.Add(PixelArea{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
  } else if (!device_) {
    damage_.AddWhole();
  } else {
    // Off the window: nothing to draw, but the change is still a pass (its flags clear).
    damage_.Add(PixelArea{});
  }
  Wake();
}

void VideoRenderCompositor::Wake() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  wake_ = true;
  timer_cv_.notify_all();
}

bool VideoRenderCompositor::ScreenUpdateProcess() {
  {
    std::unique_lock<std::mutex> lock(timer_mutex_);
    timer_cv_.wait_for(lock, std::chrono::milliseconds(kMaxWaitMs),
                       [this] { return stopping_ || wake_; });
    // Never faster than the display: a change waits for the next refresh after the last picture.
    const auto next = last_present_ + std::chrono::milliseconds(period_ms_);
    timer_cv_.wait_until(lock, next, [this] { return stopping_; });
    if (stopping_) return false;
    wake_ = false;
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
    // Made again at the new size by the pass that draws in it.
    std::vector<uint32_t>().swap(device_->back_buffer);
    window_reset_ = false;
    MarkChanged();
    return true;
  }
  const int32_t drawn = DrawChannels();
  if (drawn == 0) {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    last_present_ = std::chrono::steady_clock::now();
  } else if (drawn == -2) {
    LOG(LS_ERROR) << "VideoRenderCompositor::ScreenUpdateProcess display lost";
    // A lost full-screen display ends drawing for good; the window makes a new engine on its next
    // switch. A windowed one is retried at the next pass.
    if (full_screen_) return false;
  }
  return true;
}

void VideoRenderCompositor::ThreadMain() {
  pthread_setname_np(pthread_self(), "ScreenUpdate");
  // Pictures are composed at real-time priority where the system allows it.
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR) - 1;
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param); error != 0) {
    LOG(LS_INFO) << "VideoRenderCompositor: screen-update thread without real-time priority ("
                 << std::strerror(error) << ")";
  }
  while (ScreenUpdateProcess()) {
  }
}

}  // namespace Vxwebrtc
