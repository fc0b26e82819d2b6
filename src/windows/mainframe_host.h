// The render engine's window in the main window: the engine's finished pictures are shown by the
// main toolkit window itself, and the render window's own messages travel through its queue.
//
// Present runs on the engine's screen-update thread and only hands the picture over; everything
// else runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/shared_pixels.h"
#include "platform/ui/types.h"
#include "src/render/render_window.h"

// The render engine's finished picture waits, and messages posted to the render window wait.
inline constexpr uint32_t WM_APP_SCENE_PICTURE = ui::WM_APP + 4;
inline constexpr uint32_t WM_APP_RENDER_MESSAGE = ui::WM_APP + 5;

class MainRenderHost : public RenderHostWindow {
 public:
  struct Callbacks {
    // Full screen on or off for the toolkit window.
    std::function<void(bool)> full_screen;
    // The error box.
    std::function<void(const char*, const char*)> error;
  };
  MainRenderHost(ui::WindowHandle window, Callbacks callbacks);

  // User-interface thread: the window's client and screen sizes as they change.
  void SetSizes(int client_width, int client_height, int screen_width, int screen_height);

  bool GetClientSize(int* width, int* height) override;
  bool GetScreenSize(int* width, int* height) override;
  // The display's refresh rate, as the window last read it (0: unknown).
  int RefreshRate() override;
  void SetRefreshRate(int hz);
  // The window's colour key (0xRRGGBB), as the window last set it (none: no key).
  bool GetColorKey(uint32_t* rgb) override;
  void SetColorKey(std::optional<uint32_t> rgb);
  bool Present(const uint32_t* pixels, int width, int height) override;
  bool PresentDamaged(const uint32_t* pixels, int width, int height,
                      const std::vector<Vxwebrtc::DamageRect>* damage) override;
  // The compositor draws in the host's own buffer, which keeps the last picture; the window
  // takes what changed from it.
  uint32_t* BeginPicture(int width, int height, bool* kept) override;
  bool EndPicture(const std::vector<Vxwebrtc::DamageRect>* damage) override;

  bool PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void SetFullScreenStyle(bool on) override;
  // The toolkit's loop runs the window; nothing to run here.
  uintptr_t RunMessageLoop() override { return 0; }
  bool HasCapture() override { return false; }
  void ShowError(const char* text, const char* caption) override;

  // User-interface thread: the posted render messages, in order, to the render window.
  void DeliverMessages();
  // User-interface thread: takes what was drawn since the last take as the shown picture's
  // change; false when nothing waits.
  bool TakePicture();
  // User-interface thread: the shown picture, in the buffer the compositor draws in, held (the
  // compositor waits) until ReleasePicture; what was drawn since the last take is taken first.
  // False, holding nothing, when there is no picture.
  bool HoldPicture(const uint32_t** pixels, int* width, int* height);
  void ReleasePicture();
  // While the picture is held: the shared memory segment its pixels are in, which the display
  // can read itself; -1 when they are in plain memory.
  int HeldPictureSegment() const;
  // Changes with every picture taken or cleared; never 0.
  uint64_t picture_serial() const { return picture_serial_; }
  // Forgets the shown picture (the scene is gone).
  void ClearPicture();
  // User-interface thread: the rectangles of the shown picture that changed since the picture of
  // serial `serial` (empty: none); false when that is not known (the whole picture).
  bool DamageSince(uint64_t serial, std::vector<Vxwebrtc::DamageRect>* damage) const;

 private:
  // Under `picture_mutex_`: what was drawn since the last take becomes the shown picture's change.
  bool TakePending();
  // `damage` clipped to a picture of that size.
  static std::vector<Vxwebrtc::DamageRect> Clipped(const std::vector<Vxwebrtc::DamageRect>& damage,
                                                   int width, int height);
  struct Posted {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };
  ui::WindowHandle window_;
  Callbacks callbacks_;
  // The serial of the picture taken last (user-interface thread, under `picture_mutex_` but for
  // its reads).
  uint64_t picture_serial_ = 1;
  // What each of the last pictures taken changed from the one before.
  struct Taken {
    uint64_t serial;
    bool whole;
    std::vector<Vxwebrtc::DamageRect> damage;
  };
  static constexpr size_t kMaxTaken = 8;
  std::deque<Taken> taken_;

  std::mutex mutex_;
  int client_width_ = 0;
  int client_height_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
  int refresh_rate_ = 0;
  std::optional<uint32_t> color_key_;
  std::deque<Posted> posted_;
  // The picture the compositor draws in (null: none), and what changed in it since the window
  // took it last: held by the compositor from BeginPicture to EndPicture.
  std::mutex picture_mutex_;
  std::unique_ptr<ui::SharedPixels> composed_;
  bool has_pending_ = false;
  std::vector<Vxwebrtc::DamageRect> pending_damage_;
  bool pending_whole_ = false;
  bool picture_posted_ = false;
};
