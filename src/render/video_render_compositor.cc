/*
 * Composing is driven from here: the device is sized to the window or the screen, channels are
 * kept by id and filed by z-order, there is one overlay bitmap, and changes are recorded as damage
 * in pixels. Each change marks damage and wakes the screen-update thread. That thread waits for a
 * wake, then for one display period after the last shown picture, and then runs a pass under the
 * compositor lock. Init must run before anything is drawn: it sets the period, starts the thread
 * when the engine is paced, and makes the device.
 */
#include "src/render/video_render_compositor.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <memory>
#include <utility>

#include "rtc/base/logging.h"
#include "src/render/video_render_compositor_internal.h"

namespace Vxwebrtc {

using compositing::AnyTransparent;
using compositing::ApplyColorKey;
using compositing::DrawnRect;
using compositing::PixelRect;
using compositing::ValidBitmap;

VideoRenderCompositor::VideoRenderCompositor(RenderTarget* window, bool full_screen, bool paced)
    : window_(window), full_screen_(full_screen), paced_(paced) {}

VideoRenderCompositor::~VideoRenderCompositor() {
  {
    // stopping_ is set under the timer mutex, so neither wait in ScreenUpdateProcess can miss it
    // between testing its predicate and going to sleep.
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
  // A rate of 60 gives 1000 / 60 = 16 ms. A rate above 1000 gives 0, which is raised to 1.
  period_ms_ = 1000 / rate;
  if (period_ms_ <= 0) period_ms_ = 1;
  // The thread is started only once, so a second Init keeps it. The thread may start before the
  // device exists: until then each pass logs and goes back to waiting.
  if (paced_ && !thread_.joinable()) {
    thread_ = std::thread(&VideoRenderCompositor::ThreadMain, this);
  }
  return InitDevice();
}

// A full-screen engine takes the screen's size, otherwise the window's client size. On failure
// device_ is left as it was, which inside ResetDevice means none.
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
  // No picture has been shown on this device yet, so its first pass draws the whole window.
  presented_ = false;
  return 0;
}

int32_t VideoRenderCompositor::CloseDevice() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "VideoRenderCompositor::CloseDevice";
  // The overlay goes with the device, so after a reset it is absent until SetBitmap is called
  // again.
  overlay_.reset();
  device_.reset();
  return 0;
}

int32_t VideoRenderCompositor::ResetDevice() {
  rtc::CritScope cs(&lock_);
  LOG(LS_INFO) << "VideoRenderCompositor::ResetDevice";
  // The channels share the compositor's lock. Each one drops its picture and its device pointer
  // before the device is freed, so no frame lands in a picture of the old device.
  for (auto& [key, channel] : channels_) {
    rtc::CritScope channel_cs(channel->lock_);
    channel->texture_.reset();
    channel->device_ = nullptr;
    channel->PublishDrawnSize();
  }
  CloseDevice();
  // If this fails, the channels keep no device, and they refuse frames until a later reset
  // succeeds.
  if (InitDevice() != 0) {
    LOG(LS_ERROR) << "VideoRenderCompositor::ResetDevice failed to InitDevice";
    return -1;
  }
  // SetDevice makes each channel a new picture at its last frame size, and MarkChanged then asks
  // for the whole window.
  for (auto& [key, channel] : channels_) channel->SetDevice(device_.get());
  MarkChanged();
  return 0;
}

VideoRenderSink* VideoRenderCompositor::CreateChannel(uint32_t id, uint32_t z_order, float left,
                                                      float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  // An id already in use is replaced: the old channel is deleted first and its area is marked. The
  // new channel has no picture until its first frame's size makes one.
  DeleteChannel(id);
  auto channel = std::make_unique<CompositorChannel>(&lock_, device_.get(), this, z_order, left,
                                                     top, right, bottom);
  CompositorChannel* sink = channel.get();
  channels_[id] = std::move(channel);
  // DrawChannels walks this map from its end, so a larger z-order is drawn further back.
  z_order_to_channel_.emplace(z_order, id);
  return sink;
}

int32_t VideoRenderCompositor::DeleteChannel(uint32_t id) {
  rtc::CritScope cs(&lock_);
  // Only the first filing with this id is removed. The filing goes even when the id has no
  // channel, in which case -1 is returned.
  for (auto it = z_order_to_channel_.begin(); it != z_order_to_channel_.end(); ++it) {
    if (it->second == id) {
      z_order_to_channel_.erase(it);
      break;
    }
  }
  auto it = channels_.find(id);
  if (it == channels_.end()) return -1;
  const CompositorChannel& gone = *it->second;
  // The area the channel covered is marked before it goes, so the next pass draws what lies behind
  // it.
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
  // A null bitmap removes the overlay and marks where it was.
  if (!bitmap) {
    rtc::CritScope cs(&lock_);
    if (overlay_) MarkChanged(overlay_left_, overlay_top_, overlay_right_, overlay_bottom_);
    overlay_.reset();
    LOG(LS_INFO) << "Remove bitmap.";
    return 0;
  }
  // Fractions must lie in [0, 1] and give the overlay a width and a height. For example, left 0.25
  // with right 0.25 is refused.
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
  // From here on the old overlay is gone, even when there is no device to make the new one on.
  if (overlay_) MarkChanged(overlay_left_, overlay_top_, overlay_right_, overlay_bottom_);
  overlay_.reset();
  if (!device_) return -1;
  overlay_ = std::make_unique<RenderTexture>(bitmap->width, bitmap->height);
  overlay_->pixels = bitmap->pixels;
  if (key) ApplyColorKey(overlay_.get(), *key);
  // A bitmap that is fully opaque after keying is copied straight in; any other is blended.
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
  // The argument is ignored. The current window is re-measured at the next pass, and -1 is
  // returned.
  window_reset_ = true;
  Wake();
  return -1;
}

int32_t VideoRenderCompositor::QueryGraphicsMemory(uint64_t* total, uint64_t* available) {
  *total = 0;
  *available = 0;
  return -1;
}

void VideoRenderCompositor::MarkChanged() {
  rtc::CritScope cs(&lock_);
  damage_.AddWhole();
  Wake();
}

// With a 1280x720 device, the fractions 0.5, 0, 1, 0.5 round to pixels 640 to 1280 across and 0 to
// 360 down.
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

// Callers often hold lock_ here. The lock order is lock_ then timer_mutex_, and
// ScreenUpdateProcess releases timer_mutex_ before taking lock_, so the two never cycle.
void VideoRenderCompositor::Wake() {
  std::lock_guard<std::mutex> lock(timer_mutex_);
  wake_ = true;
  timer_cv_.notify_all();
}

// Returning false ends the screen-update thread.
bool VideoRenderCompositor::ScreenUpdateProcess() {
  {
    std::unique_lock<std::mutex> lock(timer_mutex_);
    // After kMaxWaitMs without a wake, a pass runs anyway. DrawChannels then finds nothing changed
    // and draws nothing.
    timer_cv_.wait_for(lock, std::chrono::milliseconds(kMaxWaitMs),
                       [this] { return stopping_ || wake_; });
    // Never faster than the display: a change waits for the next refresh after the last picture.
    const auto next = last_present_ + std::chrono::milliseconds(period_ms_);
    // For example, with a 16 ms period and the last picture shown at t, a wake at t + 5 is drawn
    // at t + 16.
    timer_cv_.wait_until(lock, next, [this] { return stopping_; });
    if (stopping_) return false;
    // Changes marked during the waits are already in damage_ and are drawn by this pass. A later
    // change sets wake_ again and gets its own pass.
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
      // A window whose size cannot be read ends the thread.
      return false;
    }
    device_->width = width;
    device_->height = height;
    // Made again at the new size by the pass that draws in it.
    std::vector<uint32_t>().swap(device_->back_buffer);
    window_reset_ = false;
    // Frames are made at the new drawn sizes from now on.
    for (auto& [key, channel] : channels_) channel->PublishDrawnSize();
    // The back buffer is now empty, so the next pass treats it as fresh and draws the whole
    // picture.
    MarkChanged();
    return true;
  }
  // A return of -1 means nothing changed or there is no device. It leaves last_present_ as it was,
  // so the next change is not held back further.
  const int32_t drawn = DrawChannels();
  if (drawn == 0) {
    // last_present_ is written under the timer mutex because the pacing wait reads it under that
    // mutex.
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
  // The thread asks for one below the highest round-robin priority. If that is refused, it keeps
  // its default priority and only logs the refusal.
  param.sched_priority = sched_get_priority_max(SCHED_RR) - 1;
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param); error != 0) {
    LOG(LS_INFO) << "VideoRenderCompositor: screen-update thread without real-time priority ("
                 << std::strerror(error) << ")";
  }
  // Passes run until ScreenUpdateProcess returns false: on stopping, on an unreadable window size,
  // or on a lost full-screen display.
  while (ScreenUpdateProcess()) {
  }
}

}  // namespace Vxwebrtc
