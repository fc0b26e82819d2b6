#include "src/windows/mainframe_host.h"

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

bool MainRenderHost::Present(const uint32_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    pending_width_ = width;
    pending_height_ = height;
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

bool MainRenderHost::TakePicture() {
  std::lock_guard<std::mutex> lock(mutex_);
  picture_posted_ = false;
  if (!has_pending_) return false;
  shown_.swap(pending_);
  shown_width_ = pending_width_;
  shown_height_ = pending_height_;
  has_pending_ = false;
  ++picture_serial_;
  return true;
}

void MainRenderHost::ClearPicture() {
  shown_.clear();
  shown_width_ = 0;
  shown_height_ = 0;
  ++picture_serial_;
  std::lock_guard<std::mutex> lock(mutex_);
  has_pending_ = false;
  pending_.clear();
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
