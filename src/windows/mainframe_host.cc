/*
 * Hands the render engine's pictures and messages over to the main toolkit window. The compositor
 * draws between BeginPicture and EndPicture in a buffer owned here, holding `picture_mutex_`
 * throughout; EndPicture records what changed and posts at most one WM_APP_SCENE_PICTURE until the
 * window calls TakePicture or HoldPicture. Each take moves the pending change into `taken_` under
 * a new serial, so DamageSince can add up the changes since a serial the window shows. Sizes,
 * refresh rate, colour key and queued render messages are guarded by `mutex_`, and queued messages
 * reach RenderWindow::WndProc in order through DeliverMessages.
 */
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

bool MainRenderHost::GetColorKey(uint32_t* rgb) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!color_key_) return false;
  *rgb = *color_key_;
  return true;
}

void MainRenderHost::SetColorKey(std::optional<uint32_t> rgb) {
  std::lock_guard<std::mutex> lock(mutex_);
  color_key_ = rgb;
}

// The window is checked first; once it is gone this returns false and leaves the outputs
// unwritten.
bool MainRenderHost::GetClientSize(int* width, int* height) {
  if (!ui::IsWindow(window_)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  *width = client_width_;
  *height = client_height_;
  return true;
}

// Zero sizes, as before the first SetSizes, count as unknown.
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

// `r` must already lie inside the picture. Example: width 100 and r {x 10, y 2, width 5, height 2}
// copy 5 pixels at offsets 210 and 310.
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
  bool kept = false;
  uint32_t* buffer = BeginPicture(width, height, &kept);
  if (!buffer) return false;
  // Without damage, or when the buffer was just made for a new size, the old contents say nothing
  // about this picture, so all of it is copied.
  if (!damage || !kept) {
    std::memcpy(buffer, pixels,
                static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t));
    return EndPicture(nullptr);
  }
  // The rest of the buffer already holds these pixels.
  const std::vector<DamageRect> clipped = Clipped(*damage, width, height);
  for (const DamageRect& r : clipped) CopyRect(pixels, buffer, width, r);
  return EndPicture(&clipped);
}

uint32_t* MainRenderHost::BeginPicture(int width, int height, bool* kept) {
  *kept = false;
  if (width <= 0 || height <= 0) return nullptr;
  // Left locked on return; the matching EndPicture unlocks it. When the size is invalid, nullptr
  // is returned and no lock is taken.
  picture_mutex_.lock();
  *kept = composed_ && width == composed_->width() && height == composed_->height();
  if (!*kept) {
    // Drawn whole, and so taken whole, whatever the compositor names.
    pending_whole_ = true;
    pending_damage_.clear();
    // Memory the display can read straight from, so that the window shows it without a copy.
    composed_.reset();
    composed_ = std::make_unique<ui::SharedPixels>(width, height);
  }
  return composed_->data();
}

bool MainRenderHost::EndPicture(const std::vector<DamageRect>* damage) {
  // No damage means that the whole picture changed.
  if (!damage) {
    pending_whole_ = true;
    pending_damage_.clear();
  } else if (!pending_whole_) {
    const std::vector<DamageRect> clipped =
        Clipped(*damage, composed_->width(), composed_->height());
    pending_damage_.insert(pending_damage_.end(), clipped.begin(), clipped.end());
    // Example: 14 rectangles pending plus 3 new ones make 17, over 16, so the change becomes
    // whole.
    if (pending_damage_.size() > kMaxDamageRects) {
      pending_whole_ = true;
      pending_damage_.clear();
    }
  }
  has_pending_ = true;
  // One wake-up for any number of pictures: the window shows only the newest.
  const bool post = !picture_posted_;
  picture_posted_ = true;
  // Unlocked before posting, so the window's thread never waits on the post.
  picture_mutex_.unlock();
  // When the wake-up cannot be posted, the flag is cleared so the next picture tries again; the
  // pending change stays for that take.
  if (post && !ui::PostMessage(window_, WM_APP_SCENE_PICTURE)) {
    std::lock_guard<std::mutex> lock(picture_mutex_);
    picture_posted_ = false;
    return false;
  }
  return true;
}

std::vector<DamageRect> MainRenderHost::Clipped(const std::vector<DamageRect>& damage, int width,
                                                int height) {
  std::vector<DamageRect> clipped;
  for (const DamageRect& given : damage) {
    // Example: x -5 and width 20 in a picture 10 wide give x0 0 and x1 10, so width 10. Rectangles
    // left with no area are dropped.
    const int x0 = std::max(given.x, 0), x1 = std::min(given.x + given.width, width);
    const int y0 = std::max(given.y, 0), y1 = std::min(given.y + given.height, height);
    if (x1 > x0 && y1 > y0) clipped.push_back({x0, y0, x1 - x0, y1 - y0, given.unkeyed});
  }
  return clipped;
}

bool MainRenderHost::TakePicture() {
  std::lock_guard<std::mutex> lock(picture_mutex_);
  // Clearing the flag lets the next EndPicture post a fresh wake-up.
  picture_posted_ = false;
  return TakePending();
}

bool MainRenderHost::TakePending() {
  if (!has_pending_) return false;
  // A buffer of a new size was drawn whole (BeginPicture marked it so).
  const bool whole = pending_whole_;
  std::vector<DamageRect> damage;
  if (!whole) damage = std::move(pending_damage_);
  has_pending_ = false;
  pending_damage_.clear();
  pending_whole_ = false;
  // Serials start at 1 and only grow, so the first take is 2.
  ++picture_serial_;
  taken_.push_back({picture_serial_, whole, std::move(damage)});
  // Only the last kMaxTaken (8) takes are kept; older ones can no longer be added up.
  if (taken_.size() > kMaxTaken) taken_.pop_front();
  return true;
}

bool MainRenderHost::HoldPicture(const uint32_t** pixels, int* width, int* height) {
  // Left locked when a picture is returned, so the compositor's BeginPicture waits until
  // ReleasePicture.
  picture_mutex_.lock();
  // What was drawn since the last take is taken now, so that the serial and the damage describe
  // exactly the pixels handed out.
  TakePending();
  if (!composed_) {
    picture_mutex_.unlock();
    return false;
  }
  *pixels = composed_->data();
  *width = composed_->width();
  *height = composed_->height();
  return true;
}

void MainRenderHost::ReleasePicture() { picture_mutex_.unlock(); }

int MainRenderHost::HeldPictureSegment() const { return composed_ ? composed_->segment() : -1; }

bool MainRenderHost::DamageSince(uint64_t serial, std::vector<DamageRect>* damage) const {
  damage->clear();
  // Same picture: nothing changed.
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
  std::lock_guard<std::mutex> lock(picture_mutex_);
  // The new serial matches no earlier one, and with `taken_` empty every older serial asks for the
  // whole picture.
  ++picture_serial_;
  taken_.clear();
  has_pending_ = false;
  composed_.reset();
  pending_damage_.clear();
  pending_whole_ = false;
}

// Each message is queued, and one wake-up is posted for it; DeliverMessages drains them all.
bool MainRenderHost::PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back({message, wparam, lparam});
  }
  return ui::PostMessage(window_, WM_APP_RENDER_MESSAGE);
}

// The lock is dropped before each delivery, so a handler can post again; those messages are
// delivered in the same loop.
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
  // Without a callback, full screen is not changed.
  if (callbacks_.full_screen) callbacks_.full_screen(on);
}

void MainRenderHost::ShowError(const char* text, const char* caption) {
  // Without a callback, the error is not shown.
  if (callbacks_.error) callbacks_.error(text, caption);
}
