// The render window's own native window on SDL2, for a render window used on its own (a window
// that brings its own, as the main window does, never makes one).
//
// Everything SDL runs on the thread that made the window: the compositor's screen-update thread
// only hands a finished picture over and wakes the loop with an SDL user event; the loop uploads
// it to a texture and shows it scaled to the window. Posted messages travel the same way. SDL's
// input becomes the render window's messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "src/render/render_window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

class SdlRenderHost : public RenderHostWindow {
 public:
  static constexpr const char* kClassName = "Mardolex Render";
  static constexpr const char* kTitle = "Mardolex Video Render Window";
  static constexpr int kLeft = 100;
  static constexpr int kTop = 50;

  // Makes the window (kTitle, of the window class kClassName where the window system has
  // classes, the default scene size at kLeft, kTop, resizable) and shows it; null when SDL's
  // video cannot start or the window cannot be made (the reason is logged).
  static std::unique_ptr<SdlRenderHost> Create();
  ~SdlRenderHost() override;

  bool GetClientSize(int* width, int* height) override;
  bool GetScreenSize(int* width, int* height) override;
  int RefreshRate() override;
  bool Present(const uint32_t* pixels, int width, int height) override;
  void RestoreWindow() override;

  bool PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void SetFullScreenStyle(bool on) override;
  uintptr_t RunMessageLoop() override;
  bool HasCapture() override { return capture_; }
  void ShowError(const char* text, const char* caption) override;

  // For tests: waits (bounded) until `count` pictures have been shown; the last one shown, read
  // back from the window at its size.
  void KeepShownPictures(bool keep) { keep_shown_ = keep; }
  bool WaitForShown(int count, int timeout_ms);
  std::vector<uint32_t> LastShown(int* width, int* height);

 private:
  struct Posted {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };

  SdlRenderHost() = default;
  void Wake();
  // One SDL event; false once the window is destroyed.
  bool HandleEvent(const SDL_Event& event);
  bool HandleWindowEvent(const SDL_Event& event);
  // Closing destroys the window, as the window system does for an unhandled close; false.
  bool CloseAndDestroy();
  // Shows the picture that waits, if any.
  void ShowPending();
  void UpdateClientSize();
  void Dispatch(uint32_t message, uintptr_t wparam, intptr_t lparam);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  uint32_t wake_event_ = 0;
  uint32_t window_id_ = 0;
  bool capture_ = false;
  bool keep_shown_ = false;
  uintptr_t last_wparam_ = 0;
  std::vector<uint32_t> showing_;

  std::mutex mutex_;
  std::condition_variable shown_cv_;
  bool destroyed_ = false;
  int client_width_ = 0;
  int client_height_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
  int refresh_rate_ = 0;
  std::vector<uint32_t> pending_;
  int pending_width_ = 0;
  int pending_height_ = 0;
  bool has_pending_ = false;
  bool wake_pending_ = false;
  std::deque<Posted> posted_;
  int shown_ = 0;
  std::vector<uint32_t> last_shown_;
  int last_shown_width_ = 0;
  int last_shown_height_ = 0;
};

// A render window with its own SDL window: Run opens it, shows the engine's pictures in it and
// runs its loop until it is closed. Where no window can be made, the error box says so.
class SdlRenderWindow : public RenderWindow {
 protected:
  std::unique_ptr<RenderHostWindow> MakeHostWindow() override { return SdlRenderHost::Create(); }
  void ShowWindowError(const char* text, const char* caption) override;
};
