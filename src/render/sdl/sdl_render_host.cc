/*
 * Hosts the render window on an SDL2 window and keeps every SDL call on the thread that runs the
 * loop. Other threads call Present and PostMessage, which store a picture or a message under
 * mutex_ and push a registered user event only when no wake is already pending. The loop's
 * HandleEvent clears that flag, shows the newest picture and replays the posted messages. SDL
 * window, mouse and key events become render_message codes passed through Dispatch to
 * RenderWindow::WndProc. A close from any source dispatches kClose then kDestroy and marks the
 * host destroyed, after which Present, PostMessage and GetClientSize refuse and the loop ends.
 */
#include "src/render/sdl/sdl_render_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
// After SDL's headers, which bring Xlib in with the X11 subsystem's window information.
#include <X11/Xutil.h>

#include <utility>

#include "platform/present/sdl_present.h"
#include "rtc/base/logging.h"
#include "src/render/render_element.h"

namespace {

// wParam of a size message when the window was minimised.
constexpr uintptr_t kSizeMinimized = 1;
// wParam bits of mouse messages.
constexpr uintptr_t kRightButton = 0x0002;

// The window class, which window managers and desktop tools read from WM_CLASS. SDL names every
// window of the process after the program; it is set here before the window is first mapped, as
// a window manager reads it then.
void SetWindowClass(SDL_Window* window) {
  // Only an X11 window gets the hint; on another subsystem, or when SDL cannot report the window's
  // information, the class stays as SDL set it.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XClassHint hint;
  hint.res_name = const_cast<char*>(SdlRenderHost::kClassName);
  hint.res_class = const_cast<char*>(SdlRenderHost::kClassName);
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
}

// The error box, owned by no window.
void ShowErrorBox(const char* text, const char* caption) {
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) != 0) {
    LOG(LS_ERROR) << "the error box cannot be shown: " << SDL_GetError();
  }
}

}  // namespace

std::unique_ptr<SdlRenderHost> SdlRenderHost::Create() {
  // SDL would turn SIGINT and SIGTERM into a quit event that no window acts on, leaving a program
  // that a terminate signal cannot stop. Leave the signals their default: the process ends.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The destructor's SDL_QuitSubSystem balances this init once a window exists; the window-failure
  // branch below balances it itself.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LOG(LS_ERROR) << "SDL video cannot start: " << SDL_GetError();
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<SdlRenderHost> host(new SdlRenderHost());
  // Hidden until its class is set.
  host->window_ =
      SDL_CreateWindow(kTitle, kLeft, kTop, RenderWindow::kDefaultSceneWidth,
                       RenderWindow::kDefaultSceneHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!host->window_) {
    LOG(LS_ERROR) << "SDL window cannot be made: " << SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SetWindowClass(host->window_);
  host->window_id_ = SDL_GetWindowID(host->window_);
  // On failure, returning drops host, whose destructor destroys the window and quits the video
  // subsystem.
  host->renderer_ = present::CreateRenderer(host->window_);
  if (!host->renderer_) {
    LOG(LS_ERROR) << "SDL renderer cannot be made: " << SDL_GetError();
    return nullptr;
  }
  // One user event type reserved for waking the loop; Wake pushes events of this type.
  host->wake_event_ = SDL_RegisterEvents(1);
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(host->window_);
  // When no desktop mode can be read, screen size and refresh rate stay 0, and GetScreenSize then
  // answers false.
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0) {
    host->screen_width_ = mode.w;
    host->screen_height_ = mode.h;
    host->refresh_rate_ = mode.refresh_rate;
  }
  // Shown only after the class hint is set; the client size is read after showing, so
  // GetClientSize has a value before the first size event.
  SDL_ShowWindow(host->window_);
  host->UpdateClientSize();
  return host;
}

SdlRenderHost::~SdlRenderHost() {
  // Child objects first: the texture belongs to the renderer, the renderer to the window.
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void SdlRenderHost::UpdateClientSize() {
  int w = 0, h = 0;
  // SDL is queried outside the lock; only the stored pair is guarded, so readers on other threads
  // see width and height together.
  SDL_GetWindowSize(window_, &w, &h);
  std::lock_guard<std::mutex> lock(mutex_);
  client_width_ = w;
  client_height_ = h;
}

bool SdlRenderHost::GetClientSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once destroyed, the outputs are left untouched and false is returned.
  if (destroyed_) return false;
  *width = client_width_;
  *height = client_height_;
  return true;
}

bool SdlRenderHost::GetScreenSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (screen_width_ <= 0 || screen_height_ <= 0) return false;
  *width = screen_width_;
  *height = screen_height_;
  return true;
}

int SdlRenderHost::RefreshRate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refresh_rate_;
}

void SdlRenderHost::Wake() {
  SDL_Event event;
  // Cleared so that only the type carries meaning.
  SDL_zero(event);
  event.type = wake_event_;
  SDL_PushEvent(&event);
}

bool SdlRenderHost::Present(const uint32_t* pixels, int width, int height) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroyed_) return false;
    // Only the newest picture is kept: a second Present before the loop wakes overwrites the
    // first. pixels must hold width*height values; 640x360 copies 230400 of them.
    pending_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    pending_width_ = width;
    pending_height_ = height;
    has_pending_ = true;
    // Only the caller that finds no wake pending pushes one; the loop clears the flag when it
    // takes the work.
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  // Pushed outside the lock, so mutex_ is never held while calling into SDL.
  if (wake) Wake();
  return true;
}

bool SdlRenderHost::PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (destroyed_) return false;
    // Shares the wake flag with Present; messages are replayed in the order posted.
    posted_.push_back({message, wparam, lparam});
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) Wake();
  return true;
}

void SdlRenderHost::RestoreWindow() {
  if (window_) SDL_SetWindowFullscreen(window_, 0);
}

void SdlRenderHost::SetFullScreenStyle(bool on) {
  // Desktop full screen covers the display without changing the video mode.
  if (window_) SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void SdlRenderHost::ShowError(const char* text, const char* caption) {
  ShowErrorBox(text, caption);
}

void SdlRenderHost::Dispatch(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Kept so RunMessageLoop can return the wParam of the last dispatched message.
  last_wparam_ = wparam;
  RenderWindow::WndProc(this, message, wparam, lparam);
}

uintptr_t SdlRenderHost::RunMessageLoop() {
  SDL_Event event;
  // Ends when CloseAndDestroy makes a handler return false, or when SDL_WaitEvent fails.
  while (!destroyed_ && SDL_WaitEvent(&event)) {
    if (!HandleEvent(event)) break;
  }
  return last_wparam_;
}

void SdlRenderHost::ShowPending() {
  int width, height;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A wake that carried only posted messages has no picture to show.
    if (!has_pending_) return;
    // The swap hands the new picture to showing_ and the old buffer back to pending_ for reuse, so
    // nothing is copied under the lock.
    showing_.swap(pending_);
    width = pending_width_;
    height = pending_height_;
    has_pending_ = false;
  }
  // The texture is remade only on a size change; if creation fails, its size resets to 0 so the
  // next picture retries, and this picture is dropped.
  if (!texture_ || texture_width_ != width || texture_height_ != height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    texture_width_ = texture_ ? width : 0;
    texture_height_ = texture_ ? height : 0;
    if (!texture_) return;
  }
  // Pitch is width*4 bytes; 640 pixels wide gives 2560.
  SDL_UpdateTexture(texture_, nullptr, showing_.data(), width * 4);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  // Null rectangles stretch the whole texture over the whole output.
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  std::vector<uint32_t> shown;
  int out_w = 0, out_h = 0;
  // Read back only when tests asked for it, and before presenting, as the buffer's content after
  // presenting is not defined.
  if (keep_shown_ && SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) == 0 && out_w > 0 &&
      out_h > 0) {
    shown.resize(static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(),
                             out_w * 4) != 0) {
      // A failed read-back keeps the previous last_shown_.
      shown.clear();
    }
  }
  SDL_RenderPresent(renderer_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted and signalled under the lock so WaitForShown cannot miss the increment.
  ++shown_;
  if (!shown.empty()) {
    last_shown_ = std::move(shown);
    last_shown_width_ = out_w;
    last_shown_height_ = out_h;
  }
  shown_cv_.notify_all();
}

bool SdlRenderHost::CloseAndDestroy() {
  // Close first, then destroy; both handlers run before destroyed_ is set.
  Dispatch(render_message::kClose, 0, 0);
  Dispatch(render_message::kDestroy, 0, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
  }
  SDL_HideWindow(window_);
  // False makes HandleEvent's caller leave the loop.
  return false;
}

bool SdlRenderHost::HandleWindowEvent(const SDL_Event& event) {
  // Events for other windows are skipped, but the loop goes on.
  if (event.window.windowID != window_id_) return true;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      return CloseAndDestroy();
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      UpdateClientSize();
      int w = 0, h = 0;
      GetClientSize(&w, &h);
      // Width in the low 16 bits, height above: 1920x1080 gives lParam 0x04380780.
      Dispatch(render_message::kSize, render_message::kSizeRestored,
               render_message::SizeParam(w, h));
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      Dispatch(render_message::kSize, kSizeMinimized, 0);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      // Repaints the last uploaded texture without waiting for a new picture; before the first
      // picture nothing is drawn.
      if (texture_) {
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Losing focus drops the capture and reports it as a capture change.
      if (capture_) {
        capture_ = false;
        SDL_CaptureMouse(SDL_FALSE);
        Dispatch(render_message::kCaptureChanged, 0, 0);
      }
      break;
    default:
      break;
  }
  return true;
}

bool SdlRenderHost::HandleEvent(const SDL_Event& event) {
  // wake_event_ is only known at run time, so it cannot be a case label below.
  if (event.type == wake_event_) {
    std::deque<Posted> posted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared under the lock before taking the queue, so a Present after this point pushes a new
      // wake.
      wake_pending_ = false;
      posted.swap(posted_);
    }
    // The picture is shown before the messages are replayed, in posting order.
    ShowPending();
    for (const Posted& p : posted) {
      // A posted close goes through the full close path; messages queued after it are dropped.
      if (p.message == render_message::kClose) return CloseAndDestroy();
      Dispatch(p.message, p.wparam, p.lparam);
    }
    return true;
  }

  switch (event.type) {
    case SDL_QUIT:
      return CloseAndDestroy();
    case SDL_WINDOWEVENT:
      return HandleWindowEvent(event);
    case SDL_MOUSEMOTION:
      if (event.motion.windowID != window_id_) break;
      Dispatch(render_message::kMouseMove,
               (event.motion.state & SDL_BUTTON_LMASK) ? kMouseLeftButton : 0,
               MousePointParam(event.motion.x, event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.windowID != window_id_) break;
      if (event.button.button == SDL_BUTTON_LEFT) {
        // A left press captures the mouse so motion and release keep arriving outside the window;
        // two or more clicks become a double-click message instead of a press.
        capture_ = true;
        SDL_CaptureMouse(SDL_TRUE);
        Dispatch(event.button.clicks >= 2 ? render_message::kLButtonDblClk
                                          : render_message::kLButtonDown,
                 kMouseLeftButton, MousePointParam(event.button.x, event.button.y));
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        Dispatch(render_message::kRButtonDown, kRightButton,
                 MousePointParam(event.button.x, event.button.y));
      }
      break;
    case SDL_MOUSEBUTTONUP:
      // Only a left release is reported, before the capture change it causes.
      if (event.button.windowID != window_id_ || event.button.button != SDL_BUTTON_LEFT) break;
      Dispatch(render_message::kLButtonUp, 0, MousePointParam(event.button.x, event.button.y));
      if (capture_) {
        capture_ = false;
        SDL_CaptureMouse(SDL_FALSE);
        Dispatch(render_message::kCaptureChanged, 0, 0);
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (event.key.windowID != window_id_) break;
      // wParam is SDL's key code; lParam is SDL's repeat flag, non-zero for auto-repeat.
      Dispatch(event.type == SDL_KEYDOWN ? render_message::kKeyDown : render_message::kKeyUp,
               static_cast<uintptr_t>(event.key.keysym.sym), event.key.repeat);
      break;
    default:
      break;
  }
  return true;
}

bool SdlRenderHost::WaitForShown(int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // False on timeout; count is compared against all pictures shown since creation.
  return shown_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return shown_ >= count; });
}

std::vector<uint32_t> SdlRenderHost::LastShown(int* width, int* height) {
  std::lock_guard<std::mutex> lock(mutex_);
  *width = last_shown_width_;
  *height = last_shown_height_;
  // A copy; empty and 0x0 unless KeepShownPictures(true) was set and a read-back succeeded.
  return last_shown_;
}

void SdlRenderWindow::ShowWindowError(const char* text, const char* caption) {
  // Uses the same ownerless SDL error box as the host.
  ShowErrorBox(text, caption);
}
