#include "src/windows/mainframe_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/window.h"

MainRenderHost::MainRenderHost(ui::WindowHandle window, Callbacks callbacks)
    : window_(window), callbacks_(std::move(callbacks)) {}

void MainRenderHost::SetSizes(int client_width, int client_height, int screen_width,
                              int screen_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  client_width_ = client_width;
  client_height_ = client_height;
  screen_width_ = screen_width;
  screen_height_ = screen_height;
}

int MainRenderHost::RefreshRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refresh_rate_;
}

void MainRenderHost::SetRefreshRate(int hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_rate_ = hz;
}

bool MainRenderHost::GetClientSize(int* width, int* height) {
  if (!ui::IsWindow(window_)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  *width = client_width_;
  *height = client_height_;
  return true;
}

bool MainRenderHost::GetScreenSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (screen_width_ <= 0 || screen_height_ <= 0) return false;
  *width = screen_width_;
  *height = screen_height_;
  return true;
}

namespace {

using Vxwebrtc::DamageRect;

// More rectangles than this between two pictures the window takes count as the whole picture.
constexpr size_t kMaxDamageRects = 16;

void CopyRect(const uint32_t* from, uint32_t* to, int width, const DamageRect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(r.x);
    std::memcpy(to + at, from + at, static_cast<size_t>(r.width) * sizeof(uint32_t));
  }
}

}  // namespace

bool MainRenderHost::Present(const uint32_t* pixels, int width, int height) {
  return PresentDamaged(pixels, width, height, nullptr);
}

bool MainRenderHost::PresentDamaged(const uint32_t* pixels, int width, int height,
                                    const std::vector<DamageRect>* damage) {
  if (!pixels || width <= 0 || height <= 0) return false;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A new size changes the whole picture; a buffer that holds no picture of this size is
    // filled whole, but only the damage is what changed.
    const bool changed_whole = !damage || width != latest_width_ || height != latest_height_;
    if (changed_whole) {
      pending_whole_ = true;
      pending_damage_.clear();
    }
    latest_width_ = width;
    latest_height_ = height;
    if (changed_whole || stale_whole_ || width != pending_width_ || height != pending_height_ ||
        pending_.size() != count) {
      pending_.assign(pixels, pixels + count);
      pending_width_ = width;
      pending_height_ = height;
      if (!changed_whole) AddDamage(*damage, width, height);
    } else {
      // The buffer still lacks what changed in the picture the window took last; then the new
      // change. The rest of it already holds these pixels.
      for (const DamageRect& r : stale_) CopyRect(pixels, pending_.data(), width, r);
      for (const DamageRect& r : AddDamage(*damage, width, height)) {
        CopyRect(pixels, pending_.data(), width, r);
      }
    }
    stale_.clear();
    stale_whole_ = false;
    has_pending_ = true;
    // One wake-up for any number of pictures: the window shows only the newest.
    post = !picture_posted_;
    picture_posted_ = true;
  }
  if (post && !ui::PostMessage(window_, WM_APP_SCENE_PICTURE)) {
    std::lock_guard<std::mutex> lock(mutex_);
    picture_posted_ = false;
    return false;
  }
  return true;
}

std::vector<DamageRect> MainRenderHost::AddDamage(const std::vector<DamageRect>& damage,
                                                  int width, int height) {
  std::vector<DamageRect> clipped;
  for (const DamageRect& given : damage) {
    const int x0 = std::max(given.x, 0), x1 = std::min(given.x + given.width, width);
    const int y0 = std::max(given.y, 0), y1 = std::min(given.y + given.height, height);
    if (x1 > x0 && y1 > y0) clipped.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  if (!pending_whole_) {
    pending_damage_.insert(pending_damage_.end(), clipped.begin(), clipped.end());
    if (pending_damage_.size() > kMaxDamageRects) {
      pending_whole_ = true;
      pending_damage_.clear();
    }
  }
  return clipped;
}

bool MainRenderHost::TakePicture() {
  bool whole = false;
  std::vector<DamageRect> damage;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    picture_posted_ = false;
    if (!has_pending_) return false;
    shown_.swap(pending_);
    std::swap(shown_width_, pending_width_);
    std::swap(shown_height_, pending_height_);
    has_pending_ = false;
    // The buffer handed back holds the picture shown before: it lacks what changed since.
    whole = pending_whole_;
    damage = pending_damage_;
    stale_whole_ = pending_whole_;
    stale_ = std::move(pending_damage_);
    pending_damage_.clear();
    pending_whole_ = false;
  }
  ++picture_serial_;
  taken_.push_back({picture_serial_, whole, std::move(damage)});
  if (taken_.size() > kMaxTaken) taken_.pop_front();
  return true;
}

bool MainRenderHost::DamageSince(uint64_t serial, std::vector<DamageRect>* damage) const {
  damage->clear();
  if (serial == picture_serial_) return true;
  // Every picture taken after `serial` must be known, and none of them whole.
  if (serial == 0 || serial > picture_serial_ || taken_.empty() ||
      taken_.front().serial > serial + 1) {
    return false;
  }
  for (const Taken& taken : taken_) {
    if (taken.serial <= serial) continue;
    if (taken.whole) return false;
    damage->insert(damage->end(), taken.damage.begin(), taken.damage.end());
  }
  return true;
}

void MainRenderHost::ClearPicture() {
  shown_.clear();
  shown_width_ = 0;
  shown_height_ = 0;
  ++picture_serial_;
  taken_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  has_pending_ = false;
  pending_.clear();
  pending_width_ = 0;
  pending_height_ = 0;
  latest_width_ = 0;
  latest_height_ = 0;
  pending_damage_.clear();
  pending_whole_ = false;
  stale_.clear();
  stale_whole_ = true;
}

bool MainRenderHost::PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back({message, wparam, lparam});
  }
  return ui::PostMessage(window_, WM_APP_RENDER_MESSAGE);
}

void MainRenderHost::DeliverMessages() {
  for (;;) {
    Posted posted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) return;
      posted = posted_.front();
      posted_.pop_front();
    }
    RenderWindow::WndProc(this, posted.message, posted.wparam, posted.lparam);
  }
}

void MainRenderHost::SetFullScreenStyle(bool on) {
  if (callbacks_.full_screen) callbacks_.full_screen(on);
}

void MainRenderHost::ShowError(const char* text, const char* caption) {
  if (callbacks_.error) callbacks_.error(text, caption);
}
