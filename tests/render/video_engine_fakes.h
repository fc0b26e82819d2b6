// Test doubles for the video render engine: a window that records what the compositor presents,
// a sink that records delivered frames and can be waited on, a video track, log capture, and frame
// makers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/base/logging.h"
#include "rtc/media/mediastreaminterface.h"
#include "rtc/media/videoframe.h"
#include "src/render/render_target.h"
#include "src/render/video_render_module.h"
#include "tests/support/arrivals.h"

namespace video_test {

// A frame of one grey level (Y plane) with neutral chroma.
inline webrtc::I420VideoFrame GreyFrame(int width, int height, uint8_t y, int64_t render_time = 0) {
  webrtc::I420VideoFrame f;
  const int cw = (width + 1) / 2;
  f.CreateEmptyFrame(width, height, width, cw, cw);
  std::fill_n(f.buffer(webrtc::kYPlane), f.allocated_size(webrtc::kYPlane), y);
  std::fill_n(f.buffer(webrtc::kUPlane), f.allocated_size(webrtc::kUPlane), 128);
  std::fill_n(f.buffer(webrtc::kVPlane), f.allocated_size(webrtc::kVPlane), 128);
  f.set_render_time_ms(render_time);
  return f;
}

inline uint8_t YAt(const webrtc::I420VideoFrame& f, int x, int y) {
  return f.buffer(webrtc::kYPlane)[y * f.stride(webrtc::kYPlane) + x];
}

// A bitmap of one colour.
inline RenderBitmap Solid(int w, int h, uint32_t argb) {
  RenderBitmap b(w, h);
  std::fill(b.pixels.begin(), b.pixels.end(), argb);
  return b;
}

class LogCapture : public rtc::LogSink {
 public:
  LogCapture() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  bool Has(const std::string& text) { return Count(text) > 0; }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// What a delivery thread handed over, and a wait for it.
class RecordingSink : public Vxwebrtc::VideoRenderSink {
 public:
  struct Delivery {
    uint32_t stream_id;
    int width, height;
    int64_t render_time;
    uint8_t y0;     // Y of the top-left pixel
    uint8_t y_end;  // Y of the bottom-right pixel
  };
  int32_t RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Delivery d{stream_id, frame.width(), frame.height(), frame.render_time_ms(), 0, 0};
    if (!frame.IsZeroSize()) {
      d.y0 = YAt(frame, 0, 0);
      d.y_end = YAt(frame, frame.width() - 1, frame.height() - 1);
    }
    deliveries_.push_back(d);
    arrivals_.Arrived();
    return 0;
  }
  // Waits (bounded) until at least n frames arrived.
  bool WaitFor(size_t n, int timeout_ms = 5000) {
    return arrivals_.WaitUntil([&] { return deliveries_.size() >= n; },
                               std::chrono::milliseconds(timeout_ms));
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }

 private:
  std::mutex mutex_;
  testing_support::Arrivals arrivals_{mutex_};
  std::vector<Delivery> deliveries_;
};

// A window of a fixed client size that keeps every picture presented to it.
class FakeTarget : public Vxwebrtc::RenderTarget {
 public:
  FakeTarget(int w, int h, int refresh = 60) : width_(w), height_(h), refresh_(refresh) {}
  bool GetClientSize(int* w, int* h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sized_) return false;
    *w = width_;
    *h = height_;
    return true;
  }
  bool GetScreenSize(int* w, int* h) override {
    *w = 1920;
    *h = 1080;
    return true;
  }
  int RefreshRate() override { return refresh_; }
  bool Present(const uint32_t* pixels, int w, int h) override {
    return PresentDamaged(pixels, w, h, nullptr);
  }
  // The window's picture changes only where the damage says: a rectangle the compositor forgot to
  // name keeps the old pixels, and the tests that compare pictures see it.
  bool PresentDamaged(const uint32_t* pixels, int w, int h,
                      const std::vector<Vxwebrtc::DamageRect>* damage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!damage || w != last_w_ || h != last_h_) {
      last_.assign(pixels, pixels + static_cast<size_t>(w) * h);
    } else {
      for (const Vxwebrtc::DamageRect& r : *damage) {
        for (int y = r.y; y < r.y + r.height; ++y) {
          std::copy_n(pixels + static_cast<size_t>(y) * w + r.x, r.width,
                      last_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * w + r.x));
        }
      }
    }
    damages_.push_back(damage ? std::optional<std::vector<Vxwebrtc::DamageRect>>(*damage)
                              : std::nullopt);
    last_w_ = w;
    last_h_ = h;
    ++presents_;
    arrivals_.Arrived();
    return present_ok_;
  }
  // With a buffer of its own (set_keeps_buffer), the window lets the compositor draw in it; its
  // picture is then what that buffer holds when a picture ends.
  uint32_t* BeginPicture(int w, int h, bool* kept) override {
    *kept = false;
    if (!keeps_buffer_) return nullptr;
    mutex_.lock();
    *kept = buffer_kept_ && w == buffer_w_ && h == buffer_h_;
    if (!*kept) {
      // Not the last picture: anything the compositor fails to draw over shows as poison.
      buffer_.assign(static_cast<size_t>(w) * h, kPoison);
      buffer_w_ = w;
      buffer_h_ = h;
    }
    buffer_kept_ = false;
    return buffer_.data();
  }
  bool EndPicture(const std::vector<Vxwebrtc::DamageRect>* damage) override {
    buffer_kept_ = true;
    last_ = buffer_;
    last_w_ = buffer_w_;
    last_h_ = buffer_h_;
    damages_.push_back(damage ? std::optional<std::vector<Vxwebrtc::DamageRect>>(*damage)
                              : std::nullopt);
    ++presents_;
    const bool ok = present_ok_;
    mutex_.unlock();
    arrivals_.Arrived();
    return ok;
  }
  // The window's colour key (none: the window has none).
  bool GetColorKey(uint32_t* rgb) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!color_key_) return false;
    *rgb = *color_key_;
    return true;
  }
  void set_color_key(std::optional<uint32_t> rgb) {
    std::lock_guard<std::mutex> lock(mutex_);
    color_key_ = rgb;
  }
  void set_keeps_buffer(bool keeps) {
    std::lock_guard<std::mutex> lock(mutex_);
    keeps_buffer_ = keeps;
  }
  // The window's buffer no longer holds the last picture (it was let go, say).
  void lose_buffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(buffer_.begin(), buffer_.end(), kPoison);
    buffer_kept_ = false;
  }
  static constexpr uint32_t kPoison = 0xFFDEAD00u;
  // The damage of each present, in order; nullopt: the whole picture.
  std::vector<std::optional<std::vector<Vxwebrtc::DamageRect>>> damages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return damages_;
  }
  void RestoreWindow() override { ++restores_; }

  int presents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return presents_;
  }
  uint32_t Pixel(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_[static_cast<size_t>(y) * last_w_ + x];
  }
  int last_width() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_w_;
  }
  // Waits (bounded) for a presented picture whose pixel (x, y) satisfies `pred`.
  template <typename Pred>
  bool WaitForPixel(int x, int y, Pred pred, int timeout_ms = 5000) {
    return arrivals_.WaitUntil(
        [&] { return !last_.empty() && pred(last_[static_cast<size_t>(y) * last_w_ + x]); },
        std::chrono::milliseconds(timeout_ms));
  }
  // Waits (bounded) for a presented picture `w` pixels wide.
  bool WaitForWidth(int w, int timeout_ms = 5000) {
    return arrivals_.WaitUntil([&] { return last_w_ == w; },
                               std::chrono::milliseconds(timeout_ms));
  }
  void set_size(int w, int h) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = w;
    height_ = h;
  }
  void set_present_ok(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ok_ = ok;
  }
  void set_sized(bool sized) {
    std::lock_guard<std::mutex> lock(mutex_);
    sized_ = sized;
  }
  int restores_ = 0;

 private:
  std::mutex mutex_;
  testing_support::Arrivals arrivals_{mutex_};
  int width_, height_, refresh_;
  bool sized_ = true;
  bool present_ok_ = true;
  std::vector<uint32_t> last_;
  int last_w_ = 0, last_h_ = 0;
  int presents_ = 0;
  std::vector<std::optional<std::vector<Vxwebrtc::DamageRect>>> damages_;
  bool keeps_buffer_ = false;
  std::optional<uint32_t> color_key_;
  bool buffer_kept_ = false;
  std::vector<uint32_t> buffer_;
  int buffer_w_ = 0, buffer_h_ = 0;
};

// A track that delivers frames to its renderers on the caller's thread. RemoveRenderer waits for
// a delivery in progress, as the library's tracks do.
class FakeTrack : public webrtc::VideoTrackInterface {
 public:
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return "camera"; }
  bool enabled() const override { return true; }
  TrackState state() const override { return kLive; }
  bool set_enabled(bool) override { return true; }
  bool set_state(TrackState) override { return true; }
  webrtc::VideoSourceInterface* GetSource() const override { return nullptr; }
  void AddRenderer(webrtc::VideoRendererInterface* r) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++adds;
      renderers_.insert(r);
    }
    if (on_add) on_add();
  }
  // Runs as a renderer is added, after it is: a track whose frames already flow reaches a new
  // renderer at once.
  std::function<void()> on_add;
  void RemoveRenderer(webrtc::VideoRendererInterface* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++removes;
    renderers_.erase(r);
  }
  // A frame of one grey level (Y 16 is black, 235 white).
  void Deliver(int width, int height, uint8_t luma = 16) {
    cricket::VideoFrame frame;
    frame.InitToBlack(width, height, 0);
    std::fill_n(frame.GetYPlane(), static_cast<size_t>(frame.GetYPitch()) * height, luma);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* r : renderers_) {
      r->SetSize(width, height);
      r->RenderFrame(&frame);
    }
  }
  size_t renderer_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return renderers_.size();
  }
  int adds = 0;
  int removes = 0;

 private:
  std::mutex mutex_;
  std::set<webrtc::VideoRendererInterface*> renderers_;
};

}  // namespace video_test
