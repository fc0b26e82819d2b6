// The SDL2 backend: one SDL window and renderer per toolkit window, images through SDL2_image,
// text through SDL2_ttf with a font that fontconfig picks for Chinese (lang=zh-cn), text input
// through SDL's text input (so input methods work). On X11 the loop waits on the display's
// connection and an event counter of its own, which Wake counts up; elsewhere Wake sends an SDL
// user event. Every call runs on the user-interface thread except Wake.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/color_key_shape.h"
#include "platform/ui/window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Cursor;
union SDL_Event;

struct _XDisplay;  // Xlib's Display

namespace ui {

class X11ErrorGuard;

class SdlBackend : public Backend {
 public:
  SdlBackend();
  ~SdlBackend() override;
  // False when SDL video, SDL_image or SDL_ttf could not start; error() says why.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  bool CreateNativeWindow(Window* window) override;
  void DestroyNativeWindow(Window* window) override;
  void UpdateNativeWindow(Window* window) override;
  void Minimize(Window* window) override;
  void SetModal(Window* window, bool modal) override;
  void Raise(Window* window) override;
  void Reown(Window* window) override;
  void Paint(Window* window) override;
  void WaitForEvents(int timeout_ms) override;
  void PollEvents() override;
  void Wake() override;
  void SetTextInput(Window* window, bool on, const Rect& caret) override;
  Size GetScreenSize() override;
  int GetRefreshRate() override;

  SDL_Window* GetSdlWindow(Window* window) const;
  SDL_Renderer* GetSdlRenderer(Window* window) const;
  // Draws the window and reads its pixels back as 0xAARRGGBB, row by row.
  bool Capture(Window* window, std::vector<uint32_t>* pixels, Size* size);
  static bool SavePng(const std::vector<uint32_t>& pixels, Size size, const std::string& path);
  // The font file that fontconfig gives a family name for Chinese text, or "" when none.
  static std::string FindFontFile(std::string_view family, int* face_index);
  // Open fonts by family, size and weight.
  class Fonts;

 private:
  struct Native;
  void Translate(const SDL_Event& e);
  // Reads the wake counter back to zero.
  void TakeWakes();
  // Whether SDL should read the display before handing out events (see display_touched_).
  bool PumpDue();
  // The next of SDL's events, reading the display only when PumpDue says so.
  bool NextEvent(SDL_Event* e);
  Native* NativeOf(Window* window) const;
  // Shows (maps) the window, waiting a short while at most for the window manager to map it.
  void ShowNative(Native* n);
  // Puts the window below the window of another program that has the keyboard.
  void GiveWay(Native* n);
  void Render(Window* window, bool present);
  // Uploads the picture (only the `damage` rectangles of it when given) and draws it: on the
  // software renderer only what changed since the picture its window surface holds.
  void DrawPicture(Native* n, Window* window, const uint32_t* pixels, int width, int height,
                   uint64_t serial, const std::vector<ShapeRect>* damage);
  // The software renderer's window surface takes a picture of its size straight, with no texture
  // between: only what changed since the picture it holds is copied, and `shown` says what to send
  // to the display (all of it when nothing changed: the window is painted again). False when the
  // surface cannot take it (another size or pixel format); then DrawPicture.
  bool DrawOnSurface(Native* n, Window* window, const uint32_t* pixels, int width, int height,
                     uint64_t serial, std::vector<ShapeRect>* shown);
  // The display puts a picture of the window's size on it straight from the shared memory segment
  // `segment` its pixels lie in (-1: plain memory), with no copy into the window surface: the
  // segment is attached on the display once per picture buffer. False where that cannot be (not
  // X11, no shared memory extension or not the display's machine, another pixel layout, a window
  // of another size); then the surface.
  bool AttachShared(Native* n, int segment, const uint32_t* pixels, int width, int height);
  // Puts what changed since the picture the window shows from the segment (all of it when that is
  // not known, or when nothing changed: the window is painted again), and waits until the display
  // has read it.
  void PutShared(Native* n, Window* window, int width, int height, uint64_t serial);
  // Pixels of the window's colour key (red, green, blue) become see-through on X11; `damage`
  // names the rectangles changed since the picture keyed before (null: all of it).
  void ApplyColorKey(Native* n, const uint32_t* pixels, int width, int height, uint32_t key,
                     const std::vector<ShapeRect>* damage);
  // The pointer's picture for the window under it.
  void UpdateCursor(WindowHandle handle);

  bool ok_ = false;
  std::string error_;
  std::unique_ptr<X11ErrorGuard> x11_errors_;
  uint32_t wake_event_ = 0;
  // Wake counts this eventfd up. The display connection's descriptor once a window shows SDL is
  // on X11 (-1 before, and elsewhere): from then on the loop waits on both with poll, and Wake
  // sends SDL no event. Set only on the user-interface thread, outside any wait.
  int wake_fd_ = -1;
  std::atomic<int> display_fd_{-1};
  // With display_fd_: the connection. What we asked of it since SDL last read it (requests that
  // may still wait in Xlib's buffer, replies that may have brought events along).
  ::_XDisplay* display_ = nullptr;
  bool display_touched_ = true;
  // Inside one sweep of SDL's events, which began with SDL reading the display.
  bool pumping_ = false;
  // SDL keeps some state of its own by time (a focus change settles after a while): read at
  // least this often while the loop turns.
  static constexpr int kPumpAtLeastEveryMs = 100;
  // How long a showing waits for the window manager to map the window.
  static constexpr int kMapWaitMs = 250;
  int64_t last_pump_ms_ = 0;
  Dispatcher* dispatcher_ = nullptr;
  std::map<uint32_t, WindowHandle> by_sdl_id_;
  std::unique_ptr<Fonts> fonts_;
  std::string cursor_image_;
  SDL_Cursor* cursor_ = nullptr;
};

}  // namespace ui
