// The render window's services for the scene, and the engine it owns.
//
// Exactly one render window is current in the process. Layers and elements never hold the window
// or the video render module: they reach the engine, the scene size and the element notifications
// through CurrentRenderWindow(). The forwarders answer as if refused while no engine runs, so the
// scene can be built, changed and kept across engine restarts without one.
//
// All of it runs on the user-interface thread; Init and the destructor run on the main thread
// before that thread starts and after it has ended.
#pragma once

#include <cstdint>
#include <memory>

#include "src/render/render_bitmap.h"
#include "src/render/render_target.h"
#include "src/render/video_render_module.h"

class RenderElement;

// The window messages a render window handles, numbered as the window toolkit numbers them.
namespace render_message {
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kSize = 0x0005;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLButtonDown = 0x0201;
inline constexpr uint32_t kLButtonUp = 0x0202;
inline constexpr uint32_t kLButtonDblClk = 0x0203;
inline constexpr uint32_t kRButtonDown = 0x0204;
inline constexpr uint32_t kCaptureChanged = 0x0215;
// wParam of kSize.
inline constexpr uintptr_t kSizeRestored = 0;
inline constexpr uintptr_t kSizeMaximized = 2;
// lParam of kSize: the width in the low 16 bits, the height in the next 16.
constexpr intptr_t SizeParam(int width, int height) {
  return static_cast<intptr_t>((static_cast<uint32_t>(height) & 0xFFFFu) << 16 |
                               (static_cast<uint32_t>(width) & 0xFFFFu));
}
}  // namespace render_message

// The native window under a render window: the compositor draws on it (RenderTarget), and the
// render window moves it in and out of full screen and runs its loop.
class RenderHostWindow : public Vxwebrtc::RenderTarget {
 public:
  // Any thread: queues a message for the window's own loop, which hands it to
  // RenderWindow::WndProc. False when the window is gone.
  virtual bool PostMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  // Borderless over the whole screen, or back to the frame the window had before. The window is
  // neither moved nor resized here: the size message the render window posts rescales the scene.
  virtual void SetFullScreenStyle(bool on) = 0;
  // Runs the window's message loop until it ends; the last message's wParam.
  virtual uintptr_t RunMessageLoop() = 0;
  // Whether the window holds the mouse capture.
  virtual bool HasCapture() = 0;
  // The error box (no owner).
  virtual void ShowError(const char* text, const char* caption) = 0;
};

// A point in element-local pixels.
struct ElementPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ElementPoint&) const = default;
};

class RenderWindow {
 public:
  static constexpr int kDefaultSceneWidth = 640;
  static constexpr int kDefaultSceneHeight = 360;

  RenderWindow();
  // Clears the current render window, whichever window it is.
  virtual ~RenderWindow();
  RenderWindow(const RenderWindow&) = delete;
  RenderWindow& operator=(const RenderWindow&) = delete;

  // Makes this window the current render window.
  virtual bool Init();
  // The scene and, with it, the engine go; then Close. Without a scene the engine is left alone.
  virtual bool Destroy();
  // Creates the window, takes its size as the scene size and runs its loop.
  virtual void Run();
  // Full screen on or off: the engine is made anew for the new mode and a size message rescales
  // the scene.
  virtual void SetFullScreen(bool on);
  // The window's loop; the last message's wParam. Returns at once once the loop has ended before.
  virtual uintptr_t MessageLoop();
  // The window is going: so does the scene (the engine stays), and the loop ends.
  virtual void OnDestroy(uintptr_t wparam, intptr_t lparam);
  virtual void OnKeyDown(uintptr_t /*wparam*/, intptr_t /*lparam*/) {}
  virtual void OnKeyUp(uintptr_t /*wparam*/, intptr_t /*lparam*/) {}
  // Scales the scene by the ratio of the new client size to the last non-zero one.
  virtual void OnSize(uintptr_t wparam, intptr_t lparam);
  // The client size becomes the scene size.
  virtual void OnCreated();
  // The base's own window; null when none can be made (the error box has been shown).
  virtual RenderHostWindow* CreateRenderWindow();
  // Asks the window to close; true.
  virtual bool Close();

  // The window procedure of the base's own window: hands the message to the current render
  // window's handler. Unhandled messages are ignored; the result is 0.
  static intptr_t WndProc(RenderHostWindow* window, uint32_t message, uintptr_t wparam,
                          intptr_t lparam);

  // The size that all fractions of the scene are measured against: the root's size when a root
  // exists, else the stored scene size.
  void GetSceneSize(int* width, int* height) const;

  // Forwarders to the engine; without one the adds answer null and the others -1.
  Vxwebrtc::VideoRenderSink* AddRenderBitmap(int32_t id, int32_t z_order, float left, float top,
                                             float right, float bottom);
  Vxwebrtc::VideoRenderSink* AddIncomingRenderStream(int32_t id, int32_t z_order, float left,
                                                     float top, float right, float bottom);
  int32_t DeleteRenderBitmap(int32_t id);
  int32_t DeleteIncomingRenderStream(int32_t id);
  int32_t StartRender(int32_t id);
  int32_t StopRender(int32_t id);
  // Also refused while the engine restarts, so that the scene is not moved against a module that
  // is being replaced.
  int32_t ConfigureRenderer(int32_t id, int32_t z_order, float left, float top, float right,
                            float bottom);

  // Element notifications; the base does nothing.
  virtual void OnElementClick(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementDblClick(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementRButtonDown(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementMouseMove(uint16_t /*id*/, const ElementPoint& /*point*/) {}
  virtual void OnElementMouseLeave(uint16_t /*id*/) {}

  // Window mouse messages go to the scene root's dispatch; without a root they are ignored.
  virtual void OnLButtonDown(uintptr_t wparam, intptr_t lparam);
  virtual void OnLButtonUp(uintptr_t wparam, intptr_t lparam);
  virtual void OnLButtonDblClk(uintptr_t wparam, intptr_t lparam);
  virtual void OnRButtonDown(uintptr_t wparam, intptr_t lparam);
  virtual void OnMouseMove(uintptr_t wparam, intptr_t lparam);
  virtual void OnMouseLeave();
  virtual void OnCaptureChanged(uintptr_t wparam, intptr_t lparam);

  // The scene a derived window builds when the engine starts; none in the base.
  virtual RenderElement* CreateScene() { return nullptr; }
  // The scene goes (its layers leave the engine), the engine stays.
  virtual bool DestroyScene();

  // Creates the engine and shows the scene, building it first when there is none. Refused while
  // an engine exists.
  void StartRenderEngine();
  // The scene goes, then the engine; an engine without a scene goes too.
  void CloseRenderEngine();
  // Replaces the engine by a fresh one, keeping the scene: every layer leaves the old module and
  // joins the new one with its id, rectangle and z-order.
  void RestartRenderEngine();

  RenderHostWindow* window() const { return window_; }
  bool full_screen() const { return full_screen_; }
  bool quit() const { return quit_; }
  RenderElement* root() const { return root_.get(); }
  bool has_engine() const { return engine_ != nullptr; }
  bool engine_restarting() const { return engine_restart_; }

  // The text rasteriser that text elements draw with; not owned. None: text is not drawn.
  void SetTextRasterizer(TextRasterizer* rasterizer) { text_rasterizer_ = rasterizer; }
  TextRasterizer* text_rasterizer() const { return text_rasterizer_; }

 protected:
  // Makes the engine for this window: the video render module bound to the window, in the current
  // full-screen mode; null when none can be made.
  virtual std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule();
  // Makes the base's own native window; none in the base (a platform layer provides it).
  virtual std::unique_ptr<RenderHostWindow> MakeHostWindow() { return nullptr; }
  // The error box when there is no window to own it; the base only logs (a platform layer shows
  // it).
  virtual void ShowWindowError(const char* /*text*/, const char* /*caption*/) {}
  // The window the engine draws on and the scene follows (not owned).
  void SetWindow(RenderHostWindow* window) { window_ = window; }

  void SetSceneSize(int width, int height) {
    scene_width_ = width;
    scene_height_ = height;
  }

 private:
  RenderHostWindow* window_ = nullptr;
  std::unique_ptr<RenderHostWindow> own_window_;
  int scene_width_ = kDefaultSceneWidth;
  int scene_height_ = kDefaultSceneHeight;
  bool full_screen_ = false;
  std::unique_ptr<RenderElement> root_;
  bool quit_ = false;
  bool engine_restart_ = false;
  // The client size and style saved when full screen went on.
  bool saved_style_ = false;
  uint16_t saved_client_width_ = 0;
  uint16_t saved_client_height_ = 0;
  std::unique_ptr<Vxwebrtc::VideoRenderModule> engine_;
  TextRasterizer* text_rasterizer_ = nullptr;
};

// The current render window, or null.
RenderWindow* CurrentRenderWindow();
